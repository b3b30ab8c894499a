#pragma once
// Test helper: a host of our own making on 127.0.0.1 that takes one asker's connection, speaks the
// host protocol's opening, takes its question and then does what the test scripted: answer with a
// text, refuse with a host error, keep silent until the asker goes, or hang up. It writes its own
// endpoint file, so an asker finds it the way it finds a real host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "host/wire.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace zelto::relayed::testing {

struct AnswerWith {
  std::string text;
};
struct RefuseWith {
  host::HostError error;
};
struct KeepSilent {};
struct HangUp {};
using HostScript = std::variant<AnswerWith, RefuseWith, KeepSilent, HangUp>;

inline std::filesystem::path fresh_test_dir(const std::string& what) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zelto-" + what + "-" + random::uuid_v4_simple());
  std::filesystem::create_directories(dir);
  return dir;
}

class ScriptedRelayHost {
 public:
  // `hello` is what the host says it speaks.
  explicit ScriptedRelayHost(HostScript script, host::HostHello hello = host::this_host_hello()) {
    auto listener = platform::Listener::bind_loopback();
    EXPECT_TRUE(listener) << (listener ? "" : listener.error().message);
    if (!listener) return;
    listener_ = std::move(*listener);
    dir_ = fresh_test_dir("relay-host");
    endpoint_ = dir_ / "host.json";
    std::ofstream(endpoint_) << R"({"port":)" << listener_.port() << R"(,"token":")" << kToken
                             << R"("})";
    thread_ = std::thread(
        [this, script = std::move(script), hello = std::move(hello)] { serve(script, hello); });
  }
  ~ScriptedRelayHost() {
    listener_.close();  // wakes an accept that no asker came to
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScriptedRelayHost(const ScriptedRelayHost&) = delete;
  ScriptedRelayHost& operator=(const ScriptedRelayHost&) = delete;

  const std::filesystem::path& endpoint() const { return endpoint_; }

  // The question taken, once the connection is over; none when nobody asked.
  std::optional<host::req::Ask> ask() {
    listener_.close();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return ask_;
  }

 private:
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

  void serve(const HostScript& script, const host::HostHello& hello) {
    auto accepted = listener_.accept();
    if (!accepted) return;
    platform::Socket& s = *accepted;
    (void)s.set_read_timeout(std::chrono::seconds(5));
    std::string token;
    char c = 0;
    while (s.read_some(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') token += c;
    if (token != kToken) return;  // not our asker: the connection just closes

    std::string out(host::kGreeting.data(), host::kGreeting.size());
    if (!host::write_host_json_frame(out, host::HostJson{hello})) return;
    if (!s.write_all(out)) return;
    auto client_hello = host::next_json_frame(s);
    auto request = host::next_json_frame(s);
    if (!client_hello || !*client_hello || !request || !*request) return;
    auto message = host::parse_client_json_frame(**request);
    if (!message) return;
    auto* r = std::get_if<host::RequestMessage>(&*message);
    if (!r) return;
    auto* ask = std::get_if<host::req::Ask>(&r->request);
    if (!ask) return;
    {
      std::lock_guard lock(mutex_);
      ask_ = *ask;
    }
    const std::uint64_t id = r->id;

    std::visit(
        [&](const auto& step) {
          using Step = std::decay_t<decltype(step)>;
          std::string frame;
          if constexpr (std::is_same_v<Step, AnswerWith>) {
            (void)host::write_host_json_frame(
                frame, host::ReplyMessage{id, host::Response{host::resp::Answered{step.text}}});
          } else if constexpr (std::is_same_v<Step, RefuseWith>) {
            (void)host::write_host_json_frame(frame,
                                              host::ReplyMessage{id, std::unexpected(step.error)});
          }
          if constexpr (std::is_same_v<Step, HangUp>) {
            s.close();
            return;
          }
          if (!frame.empty() && !s.write_all(frame)) return;
          // Until the asker goes; silence is held longer than any asker here waits.
          (void)s.set_read_timeout(std::chrono::seconds(30));
          char buf[256];
          while (s.read_some(buf).value_or(0) > 0) {
          }
        },
        script);
  }

  platform::Listener listener_;
  std::filesystem::path dir_;
  std::filesystem::path endpoint_;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<host::req::Ask> ask_;
};

}  // namespace zelto::relayed::testing
