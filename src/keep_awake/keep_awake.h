#pragma once
// Keep-awake: while the front end asks for it, the machine must not fall asleep, so paired
// machines can still reach it. One thread owns the system's sleep lock; the front end's switch
// only sends it booleans.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop/sleep_inhibitor.h"
#include "platform/window/app.h"

namespace zelto::keep_awake {

// An unbounded channel of booleans; closed when its sending end goes.
class KeepAwakeChannel {
 public:
  void send(bool on);
  void close();
  // The next value; none once the channel is closed and drained.
  std::optional<bool> receive();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<bool> values_;
  bool closed_ = false;
};

// Managed state: the sending end. Dropping it ends the thread, which releases its lock first.
class KeepAwakeControl {
 public:
  explicit KeepAwakeControl(std::shared_ptr<KeepAwakeChannel> channel)
      : channel_(std::move(channel)) {}
  ~KeepAwakeControl() { channel_->close(); }
  KeepAwakeControl(const KeepAwakeControl&) = delete;
  KeepAwakeControl& operator=(const KeepAwakeControl&) = delete;
  void send(bool on) const { channel_->send(on); }

 private:
  std::shared_ptr<KeepAwakeChannel> channel_;
};

using TakeSleepLock = std::function<std::expected<desktop::InhibitorLock, std::string>()>;

// The thread's body: true without a lock takes one (logging "Sleep prevention active", or the
// warning "Sleep prevention failed: system: {}"); false lets it go; the end of the channel lets it
// go and returns.
void run_keep_awake(KeepAwakeChannel& channel, const TakeSleepLock& take);

// Starts the thread on a new channel and returns the sending end.
std::unique_ptr<KeepAwakeControl> start_keep_awake(TakeSleepLock take = desktop::inhibit_sleep);

// Starts the thread and registers its control; a control already managed stays, and the new
// sending end is dropped (its thread ends at once).
void manage_keep_awake(window::App& app);

}  // namespace zelto::keep_awake
