#pragma once
// Test helpers for the host suites: a temporary data folder, a started host, and a client that
// speaks the protocol over a real loopback socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/local_host.h"
#include "host/shell_profile.h"
#include "host/wire.h"
#include "platform/platform_test_support.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace zelto::host::testing {

// The whole of a /proc file, or nothing when its process ended meanwhile: the read then fails with
// ESRCH, which the stream library raises as an exception.
inline std::string read_proc_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

inline std::string bash_path() {
  for (const char* p : {"/bin/bash", "/usr/bin/bash"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "bash";
}

// Plain bash without the user's start-up files or the shell integration.
inline ShellProfile plain_bash(std::vector<std::string> args = {}) {
  ShellProfile p;
  p.shell_type = ShellType::Bash;
  p.path = bash_path();
  p.args = std::move(args);
  p.enable_shell_integration = false;
  p.load_user_rc = false;
  p.inject_zelto_cli = false;
  return p;
}

// A new folder of its own for each call, inside one folder of this test process that is removed
// when the process exits (threads of started hosts may use theirs until then).
inline std::filesystem::path fresh_dir() {
  auto dir = test_support::process_temp_folder("host") / random::uuid_v4_simple();
  std::filesystem::create_directories(dir);
  return dir;
}

struct StartedHost {
  std::filesystem::path dir;
  LocalHost host;
  std::filesystem::path endpoint() const { return host.endpoint_file; }
};

inline StartedHost start_host() {
  StartedHost s{fresh_dir(), {}};
  auto host = start_local_host(s.dir / "host.json", std::nullopt);
  EXPECT_TRUE(host) << (host ? "" : host.error().message);
  if (host) s.host = std::move(*host);
  return s;
}

// One client connection after its opening.
struct TestClient {
  platform::Socket socket;

  static TestClient open(const std::filesystem::path& endpoint, bool zelto = false,
                         std::optional<std::string> name = std::nullopt) {
    TestClient c;
    auto s = dial_local_host(endpoint);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    if (!s) return c;
    c.socket = std::move(*s);
    auto opened = open_client_side(c.socket, ClientHello{3, 3, std::move(name), zelto});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().error.message);
    return c;
  }

  void request(const Request& r, std::uint64_t id) {
    ASSERT_TRUE(write_client_request(socket, r, id));
  }
  void post(const Request& r) { ASSERT_TRUE(write_client_request(socket, r, std::nullopt)); }

  // The next message, or none at end of stream or when nothing came within `limit`.
  std::optional<HostRead> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    (void)socket.set_read_timeout(limit);
    auto m = read_host_message(socket);
    if (!m || !*m) return std::nullopt;
    return std::move(**m);
  }

  // The next reply, skipping events and output.
  std::optional<ReplyMessage> reply(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (auto* json = std::get_if<HostJson>(&*m)) {
        if (auto* r = std::get_if<ReplyMessage>(json)) return std::move(*r);
      }
    }
  }

  // The next event, skipping replies and output.
  std::optional<Event> event(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (auto* json = std::get_if<HostJson>(&*m)) {
        if (auto* e = std::get_if<EventMessage>(json)) return std::move(e->event);
      }
    }
  }
};

// A client that keeps what it is sent: replies by request id and events in order; each output
// chunk goes to `take_output` and is acknowledged when `ack` is on.
struct RecordingClient {
  TestClient client;
  std::string terminal_id;
  bool ack = true;
  std::vector<Event> events;
  std::map<std::uint64_t, Reply> replies;

  RecordingClient() = default;
  RecordingClient(RecordingClient&&) = default;
  RecordingClient& operator=(RecordingClient&&) = default;
  virtual ~RecordingClient() = default;

  // Reads one message; false when nothing came within `limit`.
  bool pump(std::chrono::milliseconds limit) {
    auto m = client.next(limit);
    if (!m) return false;
    if (auto* chunk = std::get_if<OutputChunk>(&*m)) {
      take_output(*chunk);
      if (ack) client.post(req::PtyAck{terminal_id, chunk->stream, chunk->seq});
    } else if (auto* json = std::get_if<HostJson>(&*m)) {
      if (auto* r = std::get_if<ReplyMessage>(json)) replies.emplace(r->id, r->reply);
      if (auto* e = std::get_if<EventMessage>(json)) events.push_back(e->event);
    }
    return true;
  }
  // Reads in steps of at most `step` until `done` holds; false when `limit` passed first.
  bool until(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(200)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(std::min(left, step));
    }
    return true;
  }
  template <class E>
  std::vector<E> events_of() const {
    std::vector<E> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    }
    return out;
  }

 protected:
  virtual void take_output(const OutputChunk&) {}
};

inline HostError error_of(const ReplyMessage& r) {
  EXPECT_FALSE(r.reply.has_value());
  return r.reply ? HostError{} : r.reply.error();
}

}  // namespace zelto::host::testing
