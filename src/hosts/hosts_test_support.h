/*
 * Stands in for windows and data channels by storing what is sent to them, so a test can read it
 * back or wait for it. Senders and the waiting test may be on different threads: each recorder
 * changes its list under its own mutex, then wakes the waiters. Nothing recorded is ever removed.
 */
#pragma once
// Test doubles for the windows side of the host client: recorded events and data channels.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/hosts/windows.h"

namespace zelto::hosts::testing {

struct RecordedEvent {
  std::string label;  // empty: every window
  std::string event;
  Json payload;
};

class RecordingWindows final : public WindowEvents {
 public:
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    push({std::string(label), std::string(event), payload});
  }
  void emit_all(std::string_view event, const Json& payload) override {
    push({"", std::string(event), payload});
  }
  // A copy made under the lock, so later events do not disturb a test that is reading it.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True once `count` events have arrived.
  bool wait_for_count(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    // The count runs from construction, so events that came before the call satisfy it too; false
    // when the limit passes first.
    return cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  void push(RecordedEvent e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

class RecordingChannel final : public OutputChannel {
 public:
  // `accept` is how many messages go through before the channel acts as gone: with 2, the third
  // send returns false. The inherited send_each sends one by one, so a batch of three then leaves
  // two recorded.
  explicit RecordingChannel(std::uint32_t id, std::size_t accept = SIZE_MAX)
      : id_(id), accept_(accept) {}
  std::uint32_t id() const override { return id_; }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      // A refused message is neither stored nor counted, and wakes no one.
      if (messages_.size() >= accept_) return false;
      messages_.emplace_back(bytes.begin(), bytes.end());
      total_ += bytes.size();
    }
    cv_.notify_all();
    return true;
  }
  std::vector<std::vector<std::uint8_t>> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool wait_for_bytes(std::size_t total,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return total_ >= total; });
  }

 private:
  std::uint32_t id_;
  std::size_t accept_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::vector<std::uint8_t>> messages_;
  // Bytes over all stored messages, changed together with them under the lock.
  std::size_t total_ = 0;
};

}  // namespace zelto::hosts::testing
