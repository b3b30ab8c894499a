#include "src/keep_awake/keep_awake.h"

#include <thread>

#include "platform/log.h"

namespace zelto::keep_awake {

void KeepAwakeChannel::send(bool on) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    values_.push_back(on);
  }
  ready_.notify_one();
}

void KeepAwakeChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

std::optional<bool> KeepAwakeChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !values_.empty() || closed_; });
  if (values_.empty()) return std::nullopt;
  bool value = values_.front();
  values_.pop_front();
  return value;
}

void run_keep_awake(KeepAwakeChannel& channel, const TakeSleepLock& take) {
  auto logger = log::target("keep_awake");
  desktop::InhibitorLock hold;
  while (auto on = channel.receive()) {
    if (!*on) {
      hold.release();
      continue;
    }
    if (hold.held()) continue;
    auto taken = take();
    if (!taken) {
      logger->warn("Sleep prevention failed: system: {}", taken.error());
      continue;
    }
    hold = std::move(*taken);
    logger->info("Sleep prevention active");
  }
  hold.release();
}

std::unique_ptr<KeepAwakeControl> start_keep_awake(TakeSleepLock take) {
  auto channel = std::make_shared<KeepAwakeChannel>();
  // Detached: it ends when the channel closes, and a lock it holds goes with the process anyway.
  std::thread([channel, take = std::move(take)] { run_keep_awake(*channel, take); }).detach();
  return std::make_unique<KeepAwakeControl>(channel);
}

void manage_keep_awake(window::App& app) {
  // Already managed: the new sending end is dropped, and its thread ends at once.
  app.manage(std::shared_ptr<KeepAwakeControl>(start_keep_awake()));
}

}  // namespace zelto::keep_awake
