#pragma once
// Test doubles of the host client's surroundings: recorded events and data channels of the windows,
// and a host that follows the test's script over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/host_test_support.h"
#include "host/wire.h"
#include "platform/socket.h"
#include "src/host_client/windows.h"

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
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // True once `count` events have arrived.
  bool wait_for_count(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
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
  explicit RecordingChannel(std::uint32_t id, std::size_t accept = SIZE_MAX)
      : id_(id), accept_(accept) {}
  std::uint32_t id() const override { return id_; }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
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
  std::size_t total_ = 0;
};

// Listens on loopback and names itself in an endpoint file; each client is handed to the test after
// the opening, and the test reads its requests and answers them.
class ScriptedHost {
 public:
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

  ScriptedHost() : dir_(host::testing::fresh_dir()) {
    auto listener = platform::Listener::bind_loopback();
    EXPECT_TRUE(listener);
    listener_ = std::move(*listener);
    endpoint_ = dir_ / "host.json";
    std::ofstream(endpoint_) << R"({"port":)" << listener_.port() << R"(,"token":")" << kToken
                             << R"("})";
  }
  ~ScriptedHost() {
    listener_.close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& endpoint() const { return endpoint_; }

  // Accepts one client and reads its token line; then the greeting and `hello` go out (the host's
  // hello as raw JSON, so a script can send what no host of ours would).
  platform::Socket accept(
      std::string hello_json = R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})",
      std::string before_hello = {}) {
    auto s = listener_.accept();
    EXPECT_TRUE(s);
    platform::Socket socket = std::move(*s);
    std::string line;
    char c = 0;
    while (socket.read_some(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') line += c;
    EXPECT_EQ(line, kToken);
    EXPECT_TRUE(socket.write_all(std::string_view(host::kGreeting.data(), host::kGreeting.size())));
    EXPECT_TRUE(socket.write_all(before_hello));
    std::string frame;
    EXPECT_TRUE(host::write_frame(frame, host::kJsonFrame, {hello_json}));
    EXPECT_TRUE(socket.write_all(frame));
    return socket;
  }

  // Accepts and completes the opening: the client's hello and its followStatus post are read. With
  // `machine_name`, the hello must be an application's under that name and the post followStatus.
  platform::Socket accept_opened(std::optional<std::string> machine_name = std::nullopt) {
    platform::Socket s = accept();
    auto hello = next_client(s);
    auto follow = next_client(s);
    if (!machine_name) return s;
    EXPECT_TRUE(hello && std::holds_alternative<host::ClientHello>(*hello));
    if (hello && std::holds_alternative<host::ClientHello>(*hello)) {
      auto& h = std::get<host::ClientHello>(*hello);
      EXPECT_TRUE(h.zelto);
      EXPECT_EQ(h.name, machine_name);
    }
    EXPECT_TRUE(follow && std::holds_alternative<host::PostMessage>(*follow));
    if (follow && std::holds_alternative<host::PostMessage>(*follow)) {
      EXPECT_TRUE(std::holds_alternative<host::req::FollowStatus>(
          std::get<host::PostMessage>(*follow).request));
    }
    return s;
  }

  // The next request or post of the client; none at the end of its stream or after `limit`.
  static std::optional<host::ClientJson> next_client(
      platform::Socket& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    (void)s.set_read_timeout(limit);
    auto read = host::read_client_message(s);
    if (!read || !*read) return std::nullopt;
    if (auto* json = std::get_if<host::ClientJson>(&**read)) return std::move(*json);
    return std::nullopt;
  }
  static std::optional<host::ClientJson> next(
      platform::Socket& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return next_client(s, limit);
  }

  static void reply(platform::Socket& s, std::uint64_t id, host::Reply reply) {
    std::string frame;
    ASSERT_TRUE(host::write_reply_frame(frame, id, reply));
    ASSERT_TRUE(s.write_all(frame));
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path endpoint_;
  platform::Listener listener_;
};

}  // namespace zelto::hosts::testing
