#include "platform/p2p/discovery.h"

#include <algorithm>

namespace zelto::p2p {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= text.size()) return false;
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

std::optional<DiscoveryEvent> DiscoveryEvents::next(
    std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return !pending_.empty() || ended_; };
  if (limit) {
    if (!cv_.wait_for(lock, *limit, ready)) return std::nullopt;
  } else {
    cv_.wait(lock, ready);
  }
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
    if (!waiters_.empty()) {
      waiter = std::move(waiters_.front());
      waiters_.pop_front();
    } else {
      auto same =
          std::find_if(pending_.begin(), pending_.end(), [&](auto& p) { return p.id == event.id; });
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
