#pragma once
// What pairing tasks wait on beside the transport: a mutex, a read-write lock that prefers writers,
// a signal that wakes every waiter, and a channel for one value. Waiting never blocks a thread of
// the runtime: the task is resumed on its own executor once it may go on. A waiting task that is
// cancelled (aborted, or lost a race with a timer) leaves the queue at once; a grant that is
// already on its way when the cancellation comes is taken anyway, so nothing is ever lost.
//
// Guards release in their destructor; a task that ends with an exception releases what it holds.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "src/pairing/async.h"

namespace zelto::pairing {

namespace detail {

// One waiter of a queue: the function that resumes it, and whether it is still queued.
struct Waiter {
  std::function<void()> wake;
  bool queued = true;
};
using WaiterList = std::list<std::shared_ptr<Waiter>>;

}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* m = std::exchange(m_, nullptr)) m->unlock();
    }
    explicit operator bool() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // Takes the mutex when it is free; an empty guard otherwise.
  Guard try_lock();
  // Waits for the mutex, first come first served.
  Task<Guard> lock();
  bool locked() const;
  // How many tasks wait for it.
  std::size_t waiting() const;

 private:
  void unlock();
  mutable std::mutex mutex_;
  bool held_ = false;
  detail::WaiterList waiters_;
};

// Readers share it; a writer has it alone. A waiting writer holds back new readers, so a stream of
// readers cannot keep a writer out.
class AsyncRwLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(AsyncRwLock* l, bool writer) : l_(l), writer_(writer) {}
    Guard(Guard&& o) noexcept : l_(std::exchange(o.l_, nullptr)), writer_(o.writer_) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        l_ = std::exchange(o.l_, nullptr);
        writer_ = o.writer_;
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (auto* l = std::exchange(l_, nullptr)) l->unlock(writer_);
    }
    explicit operator bool() const { return l_ != nullptr; }

   private:
    AsyncRwLock* l_ = nullptr;
    bool writer_ = false;
  };

  Task<Guard> read();
  Task<Guard> write();

 private:
  void unlock(bool writer);
  // Under mutex_: who may go on now. Returns the wake-ups to run after the lock is released.
  std::vector<std::function<void()>> grant();
  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  detail::WaiterList waiting_readers_;
  detail::WaiterList waiting_writers_;
};

// Every task waiting when notify_all() is called goes on; a later wait waits for the next call.
// Each call is also counted, so that a task can note the count when it starts and later wait for
// any call made since (wait_past), without missing one that came in between.
class WakeSignal {
 public:
  Task<void> wait();
  // Completes at once when notify_all() has been called since generation() read `seen`.
  Task<void> wait_past(std::uint64_t seen);
  void notify_all();
  std::uint64_t generation() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  detail::WaiterList waiters_;
  std::uint64_t generation_ = 0;
};

// A channel for one value. The receiver gets the value, or none once the sender is gone without
// sending; send() is false when the receiver is gone.
template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::function<void(std::optional<T>)> waiter;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { drop(); }

  bool send(T value) {
    if (!s_) return false;
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->receiver_gone) {
        s_->sender_gone = true;
        s_.reset();
        return false;
      }
      s_->sender_gone = true;
      if (s_->waiter) {
        waiter = std::move(s_->waiter);
        s_->waiter = nullptr;
      } else {
        s_->value.emplace(std::move(value));
      }
    }
    s_.reset();
    if (waiter) waiter(std::optional<T>(std::move(value)));
    return true;
  }

 private:
  void drop() {
    if (!s_) return;
    std::function<void(std::optional<T>)> waiter;
    {
      std::lock_guard lock(s_->mutex);
      s_->sender_gone = true;
      waiter = std::move(s_->waiter);
      s_->waiter = nullptr;
    }
    s_.reset();
    if (waiter) waiter(std::nullopt);
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_gone = true;
    s_->waiter = nullptr;
  }

  // The value, or none when the sender went without sending. One receive per channel.
  Task<std::optional<T>> receive() {
    auto s = s_;
    auto start = [s](auto done) {
      std::optional<T> ready;
      bool now = false;
      {
        std::lock_guard lock(s->mutex);
        if (s->value) {
          ready = std::move(s->value);
          s->value.reset();
          now = true;
        } else if (s->sender_gone) {
          now = true;
        } else {
          s->waiter = std::move(done);
          return;
        }
      }
      if (now) done(std::move(ready));
    };
    auto cancel = [s] {
      std::lock_guard lock(s->mutex);
      if (!s->waiter) return false;
      s->waiter = nullptr;
      return true;
    };
    return detail::await_callback<std::optional<T>>(std::move(start), std::move(cancel));
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

}  // namespace zelto::pairing
