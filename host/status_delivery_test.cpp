// Program statuses from real bash in a started host: delivery to the owner and to followers, the
// query answer's rate limit, and the refresh that notices the program has ended.
#include "host/status_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/host_test_support.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;

ShellProfile plain_bash(std::vector<std::string> args) {
  ShellProfile p;
  p.shell_type = ShellType::Bash;
  p.path = std::filesystem::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
  p.args = std::move(args);
  p.enable_shell_integration = false;
  p.load_user_rc = false;
  p.inject_zelto_cli = false;
  return p;
}

req::PtySpawn spawn_request(const std::string& id, ShellProfile profile) {
  req::PtySpawn r;
  r.options.terminal_id = id;
  r.options.size = TerminalSize{80, 24};
  r.options.profile = std::move(profile);
  r.options.integration_version = "1.0.0";
  r.window = "main";
  r.stream = 1;
  return r;
}

// A client and everything it was sent.
struct Seen {
  TestClient client;
  std::string terminal_id;
  std::string output;
  std::vector<ev::ProgramStatusChanged> statuses;
  std::map<std::uint64_t, Reply> replies;

  void pump(std::chrono::milliseconds limit) {
    auto m = client.next(limit);
    if (!m) return;
    if (auto* chunk = std::get_if<OutputChunk>(&*m)) {
      output += chunk->bytes;
      client.post(req::PtyAck{terminal_id, chunk->stream, chunk->seq});
    } else if (auto* json = std::get_if<HostJson>(&*m)) {
      if (auto* r = std::get_if<ReplyMessage>(json)) replies.emplace(r->id, r->reply);
      if (auto* e = std::get_if<EventMessage>(json)) {
        if (auto* s = std::get_if<ev::ProgramStatusChanged>(&e->event)) statuses.push_back(*s);
      }
    }
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pump(100ms);
    }
    return true;
  }
  Reply call(const Request& r, std::uint64_t id) {
    client.request(r, id);
    EXPECT_TRUE(until([&] { return replies.contains(id); }, 10s)) << "no reply to " << id;
    return replies.contains(id) ? replies.at(id) : Reply{std::unexpected(HostError{})};
  }
};

struct StatusDelivery : ::testing::Test {
  testing::StartedHost started = testing::start_host();
  Seen connect(const std::string& id) {
    Seen s;
    s.client = TestClient::open(started.endpoint(), true, "test");
    s.terminal_id = id;
    return s;
  }
};

TEST_F(StatusDelivery, OwnerAndFollowerSeeTheRecordAndTheRefreshEndsIt) {
  const auto id = random::uuid_v4();
  Seen owner = connect(id);
  Seen follower = connect(id);
  ASSERT_TRUE(follower.call(req::FollowStatus{}, 1));

  // A busy record and a finished one; the program runs a second, then bash waits in a builtin
  // with nothing under it.
  const std::string script =
      R"(printf '\033]7501;state=working:id=job:app=make\007\033]7501;state=done:id=old\007'; )"
      R"(sleep 1; read -r line)";
  auto spawned = owner.call(spawn_request(id, plain_bash({"-c", script})), 1);
  ASSERT_TRUE(spawned && std::holds_alternative<resp::Spawned>(*spawned));

  ASSERT_TRUE(owner.until([&] { return !owner.statuses.empty(); }, 10s));
  const auto first = owner.statuses.back();
  EXPECT_FALSE(first.replayed);
  EXPECT_TRUE(first.status.running);
  EXPECT_EQ(first.status.records.size(), 2u);
  ASSERT_TRUE(follower.until([&] { return !follower.statuses.empty(); }, 5s));
  EXPECT_EQ(follower.statuses.back().status, first.status);

  // One refresh (every 3 s) after the sleep has ended, the busy record is gone.
  const auto ended = [](const Seen& s) {
    return !s.statuses.empty() && !s.statuses.back().status.running;
  };
  ASSERT_TRUE(owner.until([&] { return ended(owner); }, 8s));
  const auto last = owner.statuses.back().status;
  ASSERT_EQ(last.records.size(), 1u);
  EXPECT_EQ(last.records[0].id, "old");
  EXPECT_EQ(last.records[0].state, RecordState::done);
  ASSERT_TRUE(follower.until([&] { return ended(follower); }, 5s));
  EXPECT_EQ(follower.statuses.back().status, last);

  // A client following later is replayed the status of the session it does not own.
  Seen late = connect(id);
  ASSERT_TRUE(late.call(req::FollowStatus{}, 1));
  ASSERT_TRUE(late.until([&] { return !late.statuses.empty(); }, 5s));
  EXPECT_TRUE(late.statuses[0].replayed);
  EXPECT_EQ(late.statuses[0].status, last);

  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
}

TEST_F(StatusDelivery, TwoQueriesWithinHalfASecondGetOneAnswer) {
  const auto id = random::uuid_v4();
  Seen owner = connect(id);
  const std::string script =
      R"(printf '\033]7501;?\007'; sleep 0.2; printf '\033]7501;?\007'; sleep 0.8; )"
      R"(printf '\033]7501;?\007'; sleep 30)";
  auto spawned = owner.call(spawn_request(id, plain_bash({"-c", script})), 1);
  ASSERT_TRUE(spawned && std::holds_alternative<resp::Spawned>(*spawned));
  // The answers are typed into the terminal, whose echo shows each one (ESC as ^[).
  const std::string echo = "^[]7501;?^[\\";
  const auto answers = [&] {
    std::size_t n = 0;
    for (auto at = owner.output.find(echo); at != std::string::npos;
         at = owner.output.find(echo, at + 1)) {
      ++n;
    }
    return n;
  };
  owner.until([&] { return answers() >= 2; }, 5s);
  owner.until([] { return false; }, 500ms);  // room for a wrong third answer
  EXPECT_EQ(answers(), 2u) << owner.output;
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
}

}  // namespace
}  // namespace zelto::host
