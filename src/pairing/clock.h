#pragma once
// The one clock that every pairing timer reads: the steady clock in the application, a manual
// clock in tests, so that limits of minutes run in no time and always in the same order.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "src/pairing/async.h"

namespace zelto::pairing {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Completes once the clock has reached `deadline` (at once when it has); a cancelled wait throws
  // operation_aborted, as Asio's timers do.
  virtual Task<void> wait_until(time_point deadline) = 0;
};

// Now plus `limit`; a limit too large to add gives a deadline that never comes.
Clock::time_point deadline_after(const Clock& clock, std::chrono::nanoseconds limit);

// The application's clock: std::chrono::steady_clock with Asio's steady timers.
Clock& steady_clock();

// Time moves only when the test says so. Waits whose deadline has come are resumed by advance(),
// each on its task's executor.
class ManualClock : public Clock {
 public:
  ManualClock();
  time_point now() const override;
  Task<void> wait_until(time_point deadline) override;
  void advance(duration by);
  // How many waits have not yet come due (and were not cancelled).
  std::size_t waiting() const;

 private:
  struct Waiter {
    time_point deadline;
    std::function<void()> wake;
    std::shared_ptr<bool> placed;  // true while the entry is in `waiters_`
  };
  mutable std::mutex mutex_;
  time_point now_;
  std::list<Waiter> waiters_;
};

}  // namespace zelto::pairing
