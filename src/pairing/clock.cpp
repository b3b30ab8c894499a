#include "src/pairing/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace zelto::pairing {

Clock::time_point deadline_after(const Clock& clock, std::chrono::nanoseconds limit) {
  const auto now = clock.now();
  const auto room =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  if (limit >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

namespace {

class SteadyClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  Task<void> wait_until(time_point deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
  }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

// Starts far from zero so that deadlines before the start are representable.
ManualClock::ManualClock() : now_(std::chrono::hours(24 * 365)) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Task<void> ManualClock::wait_until(time_point deadline) {
  // Each wait has its own entry, found again through `entry` to take it out when cancelled.
  auto entry = std::make_shared<std::list<Waiter>::iterator>();
  auto placed = std::make_shared<bool>(false);
  auto start = [this, deadline, entry, placed](auto done) {
    {
      std::lock_guard lock(mutex_);
      if (deadline > now_) {
        *entry = waiters_.insert(waiters_.end(), Waiter{deadline, done, placed});
        *placed = true;
        return;
      }
    }
    done();
  };
  auto cancel = [this, entry, placed] {
    std::lock_guard lock(mutex_);
    if (!*placed) return false;  // already woken: the wake-up is on its way
    waiters_.erase(*entry);
    *placed = false;
    return true;
  };
  return detail::await_signal(std::move(start), std::move(cancel));
}

void ManualClock::advance(duration by) {
  std::list<Waiter> due;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      auto next = std::next(it);
      if (it->deadline <= now_) {
        *it->placed = false;
        due.splice(due.end(), waiters_, it);
      }
      it = next;
    }
  }
  for (auto& w : due) w.wake();
}

std::size_t ManualClock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace zelto::pairing
