/*
 * Queues waiting tasks and decides under a plain mutex who goes on next. A wait pairs a start
 * step, which takes its turn at once or queues a waiter, with a cancel step that succeeds only
 * while the waiter is still queued. Whoever grants a lock updates its state on the waiter's behalf
 * before waking it, so the resumed task only has to make its guard. Wake-ups run after the mutex
 * is released, because a resumed task may come straight back to the same object.
 */
#include "src/pairing/sync.h"

namespace zelto::pairing {

namespace {

// Waits in `list` until woken; `try_now` (under `mutex`) lets the waiter go on at once. The waiter
// is added under the same lock, so no wake-up can slip between the check and the queueing.
template <class TryNow>
Task<void> wait_in(std::mutex& mutex, detail::WaiterList& list, TryNow try_now) {
  auto waiter = std::make_shared<detail::Waiter>();
  // The mutex and list are held by reference, so their owner must outlive the wait.
  auto start = [&mutex, &list, try_now, waiter](auto done) {
    {
      std::lock_guard lock(mutex);
      if (!try_now()) {
        waiter->wake = std::move(done);
        list.push_back(waiter);
        return;
      }
      waiter->queued = false;
    }
    done();
  };
  auto cancel = [&mutex, &list, waiter] {
    std::lock_guard lock(mutex);
    // No longer queued means the turn is already granted, and refusing the cancel keeps it from
    // being lost.
    if (!waiter->queued) return false;
    waiter->queued = false;
    list.remove(waiter);
    return true;
  };
  return detail::await_signal(std::move(start), std::move(cancel));
}

// Under the owner's lock: takes the first waiter out of the queue.
std::function<void()> take_first(detail::WaiterList& list) {
  // `list` must not be empty. Clearing `queued` here is what makes a later cancel fail.
  auto w = list.front();
  list.pop_front();
  w->queued = false;
  return std::move(w->wake);
}

}  // namespace

AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return Guard();
  held_ = true;
  return Guard(this);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto wait = wait_in(mutex_, waiters_, [this] {
    if (held_) return false;
    held_ = true;
    return true;
  });
  co_await std::move(wait);
  // held_ is already true on either path: set by the check above, or left set by unlock().
  co_return Guard(this);
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = take_first(waiters_);  // the mutex passes to it, still held
  }
  next();
}

Task<AsyncRwLock::Guard> AsyncRwLock::read() {
  auto wait = wait_in(mutex_, waiting_readers_, [this] {
    if (writer_ || !waiting_writers_.empty()) return false;
    ++readers_;
    return true;
  });
  co_await std::move(wait);
  co_return Guard(this, false);
}

Task<AsyncRwLock::Guard> AsyncRwLock::write() {
  auto waiter = std::make_shared<detail::Waiter>();
  auto start = [this, waiter](auto done) {
    {
      std::lock_guard lock(mutex_);
      // Queued writers need no check: grant() leaves one waiting only while a writer or reader
      // holds the lock.
      if (writer_ || readers_ > 0) {
        waiter->wake = std::move(done);
        waiting_writers_.push_back(waiter);
        return;
      }
      writer_ = true;
      waiter->queued = false;
    }
    done();
  };
  // A writer that gives up may be what held readers back.
  auto cancel = [this, waiter] {
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(mutex_);
      if (!waiter->queued) return false;
      waiter->queued = false;
      waiting_writers_.remove(waiter);
      // With one reader in, only this writer queued and one reader behind it, removing the writer
      // lets grant() raise readers_ from 1 to 2.
      wakes = grant();
    }
    for (auto& w : wakes) w();
    return true;
  };
  auto wait = detail::await_signal(std::move(start), std::move(cancel));
  co_await std::move(wait);
  co_return Guard(this, true);
}

std::vector<std::function<void()>> AsyncRwLock::grant() {
  std::vector<std::function<void()>> wakes;
  if (writer_) return wakes;
  if (!waiting_writers_.empty()) {
    if (readers_ == 0) {
      writer_ = true;
      wakes.push_back(take_first(waiting_writers_));
    }
    return wakes;
  }
  while (!waiting_readers_.empty()) {
    ++readers_;
    wakes.push_back(take_first(waiting_readers_));
  }
  return wakes;
}

void AsyncRwLock::unlock(bool writer) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    if (writer) {
      writer_ = false;
    } else {
      --readers_;
    }
    wakes = grant();
  }
  for (auto& w : wakes) w();
}

Task<void> WakeSignal::wait() {
  return wait_in(mutex_, waiters_, [] { return false; });
}

Task<void> WakeSignal::wait_past(std::uint64_t seen) {
  // If `seen` is 0 and one notify_all() has run, generation_ is 1 and the wait ends at once.
  return wait_in(mutex_, waiters_, [this, seen] { return generation_ != seen; });
}

std::uint64_t WakeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WakeSignal::notify_all() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    // Counted under the same lock that empties the queue, so wait_past() either sees the new count
    // or is in the queue to be woken.
    ++generation_;
    while (!waiters_.empty()) wakes.push_back(take_first(waiters_));
  }
  for (auto& w : wakes) w();
}

std::size_t WakeSignal::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace zelto::pairing
