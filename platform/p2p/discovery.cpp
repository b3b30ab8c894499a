/*
 * Holds one subscriber's events between the discovery that pushes them and the reader, who either
 * blocks in next or leaves a handler with next_async. Handlers run after the mutex is released, so
 * they may ask for the next event themselves.
 */
#include "platform/p2p/discovery.h"

#include <algorithm>

namespace zelto::p2p {

std::optional<DiscoveryEvent> DiscoveryEvents::next(
    std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !pending_.empty() || ended_; };
  if (limit) {
    if (!cv_.wait_for(lock, *limit, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
  // Events still pending are handed out even after end(); nothing is returned only when none is
  // left.
  if (pending_.empty()) return std::nullopt;
  auto e = std::move(pending_.front());
  pending_.pop_front();
  return e;
}

void DiscoveryEvents::next_async(std::function<void(std::optional<DiscoveryEvent>)> done) {
  std::optional<DiscoveryEvent> e;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty() && !ended_) {
      waiters_.push_back(std::move(done));
      return;
    }
    if (!pending_.empty()) {
      e = std::move(pending_.front());
      pending_.pop_front();
    }
  }
  done(std::move(e));
}

void DiscoveryEvents::push(DiscoveryEvent event) {
  std::function<void(std::optional<DiscoveryEvent>)> waiter;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // Handlers queue up only while pending_ is empty, so giving them the event first skips no
    // older one.
    if (!waiters_.empty()) {
      waiter = std::move(waiters_.front());
      waiters_.pop_front();
    } else {
      auto same =
          std::find_if(pending_.begin(), pending_.end(), [&](auto& p) { return p.id == event.id; });
      // With A and B pending as discovered, an expiry of A gives A expired, B discovered: A keeps
      // its place.
      if (same != pending_.end()) {
        *same = std::move(event);
      } else {
        pending_.push_back(std::move(event));
      }
      cv_.notify_all();
      return;
    }
  }
  waiter(std::move(event));
}

void DiscoveryEvents::end() {
  std::deque<std::function<void(std::optional<DiscoveryEvent>)>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiters.swap(waiters_);
    cv_.notify_all();
  }
  for (auto& w : waiters) w(std::nullopt);
}

}  // namespace zelto::p2p
