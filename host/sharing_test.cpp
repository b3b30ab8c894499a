// Sharing sessions among windows and clients, and what a departing window, pane, client or paired
// machine leaves behind: real bash in real pseudo terminals, two or three real clients of a
// started host over loopback, and paired machines' clients over socket pairs.
#include "host/sharing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "host/host_test_support.h"
#include "host/server.h"
#include "host/sessions.h"
#include "host/shell_discovery.h"
#include "host/shell_spawner.h"
#include "host/shell_start.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::bash_path;
using testing::plain_bash;
using testing::RecordingClient;
using testing::StartedHost;
using testing::TestClient;

SpawnOptions spawn_options(const std::string& id, ShellProfile profile) {
  SpawnOptions o;
  o.terminal_id = id;
  o.size = TerminalSize{80, 24};
  o.profile = std::move(profile);
  o.integration_version = "1.0.0";
  return o;
}

req::PtySpawn spawn_request(const std::string& id, const std::string& window, std::uint64_t stream,
                            ShellProfile profile = plain_bash()) {
  req::PtySpawn r;
  r.options = spawn_options(id, std::move(profile));
  r.window = window;
  r.stream = stream;
  return r;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// One client and everything it has been sent so far.
struct Peer : RecordingClient {
  std::thread served;  // a paired machine's service of this client's stream
  std::uint64_t next_request = 100;

  std::map<std::uint64_t, std::string> live;      // live output per stream
  std::map<std::uint64_t, std::string> replayed;  // replayed output per stream
  std::vector<OutputChunk> replay_chunks;
  std::map<std::uint64_t, std::uint32_t> last_seq;

  Peer() = default;
  Peer(Peer&&) = default;
  ~Peer() override {
    client.socket.close();
    if (served.joinable()) served.join();
  }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return RecordingClient::until(done, limit, 100ms);
  }
  // Reads whatever arrives until `quiet` passes without a message, or at most `longest` (a
  // session under heavy output is never quiet).
  void drain(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds longest = 3s) {
    const auto end = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < end && pump(quiet)) {
    }
  }
  // Sends the request; false when no reply came.
  bool answered(const Request& r, std::uint64_t& id) {
    id = next_request++;
    client.request(r, id);
    return until([&] { return replies.contains(id); });
  }
  Reply call(const Request& r) {
    std::uint64_t id = 0;
    const bool got = answered(r, id);
    EXPECT_TRUE(got) << "no reply to " << request_kind_name(r);
    return got ? replies.at(id) : Reply{std::unexpected(HostError{})};
  }
  HostError refusal(const Request& r) {
    Reply got = call(r);
    EXPECT_FALSE(got) << request_kind_name(r) << " was not refused";
    return got ? HostError{} : got.error();
  }

  bool stream_ended(std::uint64_t stream) const {
    for (const auto& e : events_of<ev::PtyStreamEnded>()) {
      if (e.stream == stream) return true;
    }
    return false;
  }
  std::vector<SessionView> views(const std::string& window) const {
    std::vector<SessionView> out;
    for (const auto& s : events_of<ev::PtySessionState>()) {
      if (s.view.window == window) out.push_back(s.view);
    }
    return out;
  }
  std::optional<SessionView> last_view(const std::string& window) const {
    auto all = views(window);
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  std::size_t count_sessions_changed() const { return events_of<ev::SessionsChanged>().size(); }
  void forget_seen() {
    events.clear();
    live.clear();
    replayed.clear();
    replay_chunks.clear();
  }

 protected:
  void take_output(const OutputChunk& chunk) override {
    (chunk.last ? replayed : live)[chunk.stream] += chunk.bytes;
    if (chunk.last) replay_chunks.push_back(chunk);
    last_seq[chunk.stream] = chunk.seq;
  }
};

SessionInfo info_of(const Reply& r) {
  EXPECT_TRUE(r && std::holds_alternative<resp::Attached>(*r))
      << (r ? "another response" : r.error().message);
  if (!r || !std::holds_alternative<resp::Attached>(*r)) return {};
  return std::get<resp::Attached>(*r).session;
}

bool shows_you(const std::optional<SessionView>& v) {
  return v && std::holds_alternative<shown::You>(v->shown);
}
std::optional<shown::Other> shows_other(const std::optional<SessionView>& v) {
  if (!v || !std::holds_alternative<shown::Other>(v->shown)) return std::nullopt;
  return std::get<shown::Other>(v->shown);
}
std::optional<shown::Nobody> shows_nobody(const std::optional<SessionView>& v) {
  if (!v || !std::holds_alternative<shown::Nobody>(v->shown)) return std::nullopt;
  return std::get<shown::Nobody>(v->shown);
}

struct ShareTest : ::testing::Test {
  StartedHost started = testing::start_host();
  HostShared& host() { return *started.host.shared; }

  ~ShareTest() override {
    wait_for_window_cleanups(host());
    end_all_sessions(host());
  }

  std::unique_ptr<Peer> local(const std::string& id, std::optional<std::string> name = "desk") {
    auto p = std::make_unique<Peer>();
    p->client = TestClient::open(started.endpoint(), true, std::move(name));
    p->terminal_id = id;
    return p;
  }

  // A paired machine's client, served over a socket pair as its peer-to-peer stream would be.
  std::unique_ptr<Peer> paired(const std::string& id, const std::string& machine,
                               std::optional<std::string> name) {
    auto p = std::make_unique<Peer>();
    p->terminal_id = id;
    auto pair = platform::socket_pair();
    EXPECT_TRUE(pair);
    if (!pair) return p;
    auto& [ours, theirs] = *pair;
    p->served = std::thread([h = started.host.shared, s = std::move(ours), machine]() mutable {
      auto cut = std::make_shared<platform::Socket>(std::move(*s.duplicate()));
      serve_remote_client(h, s, std::make_unique<platform::Socket>(std::move(*s.duplicate())),
                          machine, [cut] { cut->shutdown(); });
    });
    auto opened = open_client_side(theirs, ClientHello{3, 3, std::move(name), true});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().error.message);
    p->client = TestClient{std::move(theirs)};
    return p;
  }

  // The host's own view of a connected client, as its requests arrive with it.
  std::optional<ClientRef> client_named(const std::string& name) {
    std::lock_guard lock(host().clients.mutex);
    for (const auto& [id, c] : host().clients.clients) {
      if (c.name == name) return c;
    }
    return std::nullopt;
  }

  void spawn(Peer& p, const std::string& window, std::uint64_t stream,
             ShellProfile profile = plain_bash()) {
    Reply r = p.call(spawn_request(p.terminal_id, window, stream, std::move(profile)));
    ASSERT_TRUE(r && std::holds_alternative<resp::Spawned>(*r))
        << (r ? "another response" : r.error().message);
  }

  bool running(const std::string& id) { return find_session(host().sessions, id).has_value(); }

  std::string new_id() { return random::uuid_v4(); }
};

// ---------------------------------------------------------------------------------------------------
// Taking a session over

TEST_F(ShareTest, AnotherClientTakesOverWithTheReplayAndTheFirstLearnsWhoShowsIt) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto b = local(id, "laptop");
  auto watcher = local(id, "tv");
  spawn(*a, "a", 1);
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo before-$((6*7))\n"}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "before-42"); })) << a->live[1];
  ASSERT_TRUE(a->call(req::ListSessions{}));

  SessionInfo info = info_of(b->call(req::PtyAttach{id, "b", 7}));
  EXPECT_TRUE(std::holds_alternative<attached::ThisClient>(info.attached));
  // The kept output arrives on the new stream, as replayed chunks that end with the last flag.
  EXPECT_TRUE(contains(b->replayed[7], "before-42")) << b->replayed[7];
  ASSERT_FALSE(b->replay_chunks.empty());
  EXPECT_TRUE(*b->replay_chunks.back().last);
  EXPECT_EQ(b->replay_chunks.back().size, (TerminalSize{80, 24}));
  EXPECT_TRUE(shows_you(b->last_view("b")));

  // A's stream ends and its view says another window owns the session, one of the home side.
  ASSERT_TRUE(a->until([&] { return a->stream_ended(1) && shows_other(a->last_view("a")); }));
  auto other = shows_other(a->last_view("a"));
  EXPECT_TRUE(other->owner);
  EXPECT_EQ(other->by.name, "laptop");
  EXPECT_EQ(other->by.machine, std::nullopt);
  EXPECT_TRUE(a->until([&] { return a->count_sessions_changed() == 1; }));

  // Only the new owner types; the output now reaches it live.
  EXPECT_EQ(a->refusal(req::PtyWrite{id, "echo no\n"}).code, HostErrorCode::attachedElsewhere);
  ASSERT_TRUE(b->call(req::PtyWrite{id, "echo after-$((7*7))\n"}));
  EXPECT_TRUE(b->until([&] { return contains(b->live[7], "after-49"); })) << b->live[7];
  a->drain(200ms);
  EXPECT_FALSE(contains(a->live[1], "after-49"));

  // Each client sees the session from its own side.
  auto listed = a->call(req::ListSessions{});
  ASSERT_TRUE(listed);
  const auto& sessions = std::get<resp::Sessions>(*listed).sessions;
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<attached::OtherClient>(sessions[0].attached));
  EXPECT_TRUE(std::get<attached::OtherClient>(sessions[0].attached).owner);

  // The session's home moved with it: the first window no longer places it.
  SessionPlacement placement;
  placement.title = "build";
  auto refused = a->refusal(req::PtyPlace{id, "a", placement});
  EXPECT_EQ(refused.code, HostErrorCode::attachedElsewhere);
  EXPECT_EQ(refused.message, "The session " + id + " belongs to somebody else");
  ASSERT_TRUE(a->call(req::ListSessions{}));
  ASSERT_TRUE(watcher->call(req::ListSessions{}));
  ASSERT_TRUE(b->call(req::PtyPlace{id, "b", placement}));
  EXPECT_TRUE(a->until([&] { return a->count_sessions_changed() == 2; }));
  EXPECT_TRUE(watcher->until([&] { return watcher->count_sessions_changed() == 1; }));
  // The same placement again changes nothing, so nobody is told.
  ASSERT_TRUE(a->call(req::ListSessions{}));
  ASSERT_TRUE(b->call(req::PtyPlace{id, "b", placement}));
  a->drain(300ms);
  EXPECT_EQ(a->count_sessions_changed(), 2u);
  auto got = a->call(req::GetSession{id});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<resp::Session>(*got).session.placement.title, "build");
}

TEST_F(ShareTest, TakingOverFromAStalledOwnerReleasesTheOutput) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto b = local(id, "laptop");
  a->ack = false;
  spawn(*a, "a", 1, plain_bash({"-c", "yes 0123456789abcdefghijklmnopqrstuvwxyz"}));
  // The owner acknowledges nothing: output stops a little past its 1 MiB window.
  ASSERT_TRUE(a->until([&] { return a->live[1].size() > ReaderCredit::window; }, 20s));
  a->drain(500ms);
  const std::size_t stalled_at = a->live[1].size();
  EXPECT_LT(stalled_at, ReaderCredit::window + 4 * kOutputReadSize);

  info_of(b->call(req::PtyAttach{id, "b", 2}));
  EXPECT_TRUE(b->until([&] { return b->live[2].size() > 2 * ReaderCredit::window; }, 20s));
  EXPECT_LE(a->live[1].size(), stalled_at + kOutputReadSize);
}

TEST_F(ShareTest, ATakeOverReplaysTheProgramStatus) {
  const auto id = new_id();
  auto a = local(id);
  auto b = local(id, "laptop");
  const std::string script = R"(printf '\033]7501;state=working:id=job:app=make\007'; sleep 30)";
  spawn(*a, "a", 1, plain_bash({"-c", script}));
  ASSERT_TRUE(a->until([&] { return !a->events_of<ev::ProgramStatusChanged>().empty(); }));

  info_of(b->call(req::PtyAttach{id, "b", 2}));
  ASSERT_TRUE(b->until([&] { return !b->events_of<ev::ProgramStatusChanged>().empty(); }));
  const auto status = b->events_of<ev::ProgramStatusChanged>()[0];
  EXPECT_TRUE(status.replayed);
  EXPECT_EQ(status.status.terminal_id, id);
  ASSERT_EQ(status.status.records.size(), 1u);
  EXPECT_EQ(status.status.records[0].id, "job");
}

TEST_F(ShareTest, StatusesListTheSessionsWithRecordsThatTheAskerMaySee) {
  const auto reporting = new_id();
  auto a = local(reporting);
  const std::string script =
      R"(printf '\033]7501;state=blocked:kind=question:id=agent:app=claude\007'; sleep 30)";
  spawn(*a, "a", 1, plain_bash({"-c", script}));
  ASSERT_TRUE(a->until([&] { return !a->events_of<ev::ProgramStatusChanged>().empty(); }));
  auto q = local(new_id(), "laptop");
  spawn(*q, "q", 1);  // a session without records is not listed
  const auto statuses_of = [](Peer& p) {
    Reply r = p.call(req::Statuses{});
    EXPECT_TRUE(r && std::holds_alternative<resp::Statuses>(*r))
        << (r ? "another response" : r.error().message);
    return r && std::holds_alternative<resp::Statuses>(*r) ? std::get<resp::Statuses>(*r).statuses
                                                           : std::vector<ProgramStatus>{};
  };
  const auto only_the_agent = [&](const std::vector<ProgramStatus>& got) {
    return got.size() == 1 && got[0].terminal_id == reporting && got[0].running &&
           got[0].records.size() == 1 && got[0].records[0].id == "agent" &&
           got[0].records[0].state == RecordState::blocked;
  };
  // The owner, and another client of this machine, which sees every session.
  EXPECT_TRUE(only_the_agent(statuses_of(*a)));
  EXPECT_TRUE(only_the_agent(statuses_of(*q)));

  // A paired machine sees a session it does not own only while sharing is on.
  auto p = paired(new_id(), std::string(64, 'c'), "phone");
  EXPECT_TRUE(statuses_of(*p).empty());
  ASSERT_TRUE(a->call(req::ShareStatus{true}));
  EXPECT_TRUE(only_the_agent(statuses_of(*p)));
  ASSERT_TRUE(a->call(req::ShareStatus{false}));
  EXPECT_TRUE(statuses_of(*p).empty());
  // Once it shows the session, the status is its own.
  info_of(p->call(req::PtyAttach{reporting, "p", 1}));
  EXPECT_TRUE(only_the_agent(statuses_of(*p)));
}

TEST_F(ShareTest, ReplayEndsWithTheModesTheProgramSet) {
  const auto id = new_id();
  auto a = local(id);
  auto b = local(id);
  spawn(*a, "a", 1);
  ASSERT_TRUE(a->call(req::PtyWrite{id, "printf '\\e[?25l\\e[?2004h'; echo set-$((1+1))\n"}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "set-2"); }));
  a->drain(200ms);  // the prompt after the command

  info_of(b->call(req::PtyAttach{id, "b", 3}));
  const std::string& replay = b->replayed[3];
  const std::string modes = "\x1b[?25l\x1b[?2004h";
  ASSERT_GE(replay.size(), modes.size());
  EXPECT_EQ(replay.substr(replay.size() - modes.size()), modes)
      << fmt::format("{:?}", replay.substr(replay.size() > 40 ? replay.size() - 40 : 0));
}

TEST_F(ShareTest, ReattachFromTheSameWindowGetsAFreshStream) {
  const auto id = new_id();
  auto a = local(id);
  spawn(*a, "a", 1);
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo one-$((2+3))\n"}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "one-5"); }));
  a->drain(200ms);

  info_of(a->call(req::PtyAttach{id, "a", 2}));
  EXPECT_TRUE(a->until([&] { return a->stream_ended(1); }));
  EXPECT_TRUE(contains(a->replayed[2], "one-5"));
  ASSERT_FALSE(a->replay_chunks.empty());
  EXPECT_EQ(a->replay_chunks.front().seq, 0u);  // a new stream counts from 0
  EXPECT_TRUE(shows_you(a->last_view("a")));

  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo two-$((3+4))\n"}));
  EXPECT_TRUE(a->until([&] { return contains(a->live[2], "two-7"); }));
  // Replayed and live chunks count from one number.
  EXPECT_GT(a->last_seq[2], a->replay_chunks.back().seq);
  EXPECT_FALSE(contains(a->live[1], "two-7"));
}

// ---------------------------------------------------------------------------------------------------
// Reading along and following

TEST_F(ShareTest, WatchersReadAlongUntilTheOwnerStopsThem) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto b = local(id, "laptop");
  auto c = local(id, "tv");
  spawn(*a, "a", 1);
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo early-$((1+2))\n"}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "early-3"); }));

  // The owner's own window does not read along.
  auto self = a->refusal(req::PtyWatch{id, "a", 9});
  EXPECT_EQ(self.code, HostErrorCode::attachedElsewhere);
  EXPECT_EQ(self.message, "The window shows " + id + " itself");

  SessionInfo info = info_of(b->call(req::PtyWatch{id, "b", 5}));
  ASSERT_TRUE(std::holds_alternative<attached::OtherClient>(info.attached));
  EXPECT_TRUE(contains(b->replayed[5], "early-3"));
  ASSERT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return shows_you(v) && v->readers.size() == 1;
  }));
  EXPECT_EQ(a->last_view("a")->readers[0].name, "laptop");

  // Live output reaches the owner and the watcher; the watcher is told of resizes.
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo live-$((2+2))\n"}));
  EXPECT_TRUE(b->until([&] { return contains(b->live[5], "live-4"); })) << b->live[5];
  EXPECT_TRUE(a->until([&] { return contains(a->live[1], "live-4"); }));
  ASSERT_TRUE(a->call(req::PtyResize{id, TerminalSize{100, 30}}));
  EXPECT_TRUE(b->until([&] { return !b->events_of<ev::PtyWatchedResized>().empty(); }));
  EXPECT_EQ(b->events_of<ev::PtyWatchedResized>()[0],
            (ev::PtyWatchedResized{5, TerminalSize{100, 30}}));

  // Only the owner's window stops read-along.
  auto not_owner = b->refusal(req::PtyStopReadAlong{id, "b"});
  EXPECT_EQ(not_owner.code, HostErrorCode::attachedElsewhere);
  EXPECT_EQ(not_owner.message, "The window does not show " + id);
  ASSERT_TRUE(a->call(req::PtyStopReadAlong{id, "a"}));
  EXPECT_TRUE(b->until([&] { return b->stream_ended(5); }));
  EXPECT_TRUE(b->until([&] {
    auto v = b->last_view("b");
    return v && v->stopped;
  }));
  auto again = b->refusal(req::PtyWatch{id, "b", 6});
  EXPECT_EQ(again.code, HostErrorCode::readAlongStopped);
  EXPECT_EQ(again.message, "Reading " + id + " along was stopped");

  // A window that was not watching still may; unwatching takes it off the owner's readers.
  info_of(c->call(req::PtyWatch{id, "c", 4}));
  ASSERT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->readers.size() == 1 && v->readers[0].name == "tv";
  }));
  ASSERT_TRUE(c->call(req::PtyUnwatch{id, "c"}));
  EXPECT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->readers.empty();
  }));
  c->drain(200ms);
  EXPECT_FALSE(c->stream_ended(4));  // the window asked for it: no notice
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo gone-$((5+5))\n"}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "gone-10"); }));
  c->drain(300ms);
  EXPECT_FALSE(contains(c->live[4], "gone-10"));
  // Unwatching what is not there is no error.
  EXPECT_TRUE(c->call(req::PtyUnwatch{"no-such-session", "c"}));
  EXPECT_TRUE(c->call(req::PtyUnwatch{id, "never-watched"}));

  // A new owner empties the stopped windows.
  info_of(c->call(req::PtyAttach{id, "c", 8}));
  info_of(b->call(req::PtyWatch{id, "b", 10}));
}

TEST_F(ShareTest, AWatcherThatNeverAcknowledgesIsDroppedWhileTheOwnerGoesOn) {
  const auto id = new_id();
  auto a = local(id);
  auto b = local(id, "laptop");
  spawn(*a, "a", 1);
  b->ack = false;
  info_of(b->call(req::PtyWatch{id, "b", 5}));

  // Well past the watcher's 1 MiB window; the owner acknowledges and receives all of it.
  ASSERT_TRUE(a->call(
      req::PtyWrite{id, "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo end-$((8*8))\n"}));
  std::atomic<bool> stop{false};
  std::thread reader_b([&] {
    while (!stop.load()) b->pump(50ms);
  });
  EXPECT_TRUE(a->until([&] { return contains(a->live[1], "end-64"); }, 30s));
  stop.store(true);
  reader_b.join();
  EXPECT_TRUE(b->stream_ended(5));
  EXPECT_LT(b->live[5].size(), 2'000'000u);
  // The session lives on, with its owner.
  EXPECT_TRUE(running(id));
  EXPECT_EQ(find_session(host().sessions, id).value()->session->owner_client_id.load(),
            client_named("desk")->client_id);
}

TEST_F(ShareTest, FollowersReceiveViewsWithoutAStream) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto c = local(id, "tv");
  spawn(*a, "a", 1);

  Reply followed = c->call(req::PtyFollow{id, "c"});
  ASSERT_TRUE(followed && std::holds_alternative<resp::Following>(*followed));
  const SessionView view = std::get<resp::Following>(*followed).view;
  EXPECT_EQ(view.window, "c");
  EXPECT_EQ(view.terminal_id, id);
  auto other = shows_other(view);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->by.name, "desk");
  // Following takes no version and tells nobody else.
  a->drain(200ms);
  EXPECT_TRUE(a->views("a").empty());

  auto b = local(id, "laptop");
  info_of(b->call(req::PtyWatch{id, "b", 2}));
  ASSERT_TRUE(c->until([&] { return !c->views("c").empty(); }));
  EXPECT_GT(c->views("c").back().version, view.version);
  EXPECT_TRUE(c->live.empty() && c->replayed.empty());

  EXPECT_EQ(c->refusal(req::PtyFollow{"no-such-session", "c"}).code,
            HostErrorCode::sessionNotFound);
}

// ---------------------------------------------------------------------------------------------------
// The nudge after a replay

// Prints the terminal's size each time it changes, so each resize the program sees shows.
constexpr const char* kSizeWatcher =
    "perl -e '$|=1; $SIG{WINCH}=sub{my $s=`stty size`; chomp $s; print \"WINCH $s\\n\"}; "
    "print \"re\",\"ady\\n\"; sleep 1 while 1'\n";

// How many size reports the program printed (its command line, echoed, holds the word too).
std::size_t size_reports(const std::string& output) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = output.find("WINCH ", at)) != std::string::npos; at += 6) {
    if (at + 6 < output.size() && std::isdigit(static_cast<unsigned char>(output[at + 6]))) ++n;
  }
  return n;
}

TEST_F(ShareTest, ReplayedNudgesTheProgramOnlyAfterAReplay) {
  const auto id = new_id();
  auto a = local(id);
  auto b = local(id);
  spawn(*a, "a", 1);
  ASSERT_TRUE(a->call(req::PtyWrite{id, kSizeWatcher}));
  ASSERT_TRUE(a->until([&] { return contains(a->live[1], "ready\r\n"); })) << a->live[1];

  // The spawn sent no replay: nothing to redraw.
  ASSERT_TRUE(a->call(req::PtyReplayed{id, 1, std::nullopt}));
  a->drain(400ms);
  EXPECT_EQ(size_reports(a->live[1]), 0u) << a->live[1];

  // After a take-over the program sees one row fewer, then its size again.
  info_of(b->call(req::PtyAttach{id, "b", 2}));
  ASSERT_TRUE(b->call(req::PtyReplayed{id, 2, std::nullopt}));
  ASSERT_TRUE(b->until([&] { return contains(b->live[2], "WINCH 24 80\r\n"); })) << b->live[2];
  EXPECT_TRUE(contains(b->live[2], "WINCH 23 80\r\nWINCH 24 80\r\n")) << b->live[2];

  // Once per replay: a second acknowledgement does nothing, nor does one for another stream.
  ASSERT_TRUE(b->call(req::PtyReplayed{id, 2, std::nullopt}));
  ASSERT_TRUE(a->call(req::PtyReplayed{id, 1, std::nullopt}));
  b->drain(400ms);
  EXPECT_EQ(size_reports(b->live[2]), 2u) << b->live[2];

  // With one row the nudge goes to two rows and back. (The size given comes first, so close to
  // the nudge that the program may see the two as one.)
  info_of(b->call(req::PtyAttach{id, "b", 3}));
  ASSERT_TRUE(b->call(req::PtyReplayed{id, 3, TerminalSize{80, 1}}));
  ASSERT_TRUE(b->until([&] { return contains(b->live[3], "WINCH 2 80\r\nWINCH 1 80\r\n"); }))
      << b->live[3];
  // The nudge left the recorded size alone.
  auto got = b->call(req::GetSession{id});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<resp::Session>(*got).session.size, (TerminalSize{80, 1}));
}

// ---------------------------------------------------------------------------------------------------
// Paired machines borrowing a session

TEST_F(ShareTest, APairedMachineBorrowsASessionThatOnlyItsHomeTakesBack) {
  const auto id = new_id();
  auto a = local(id, "desk");
  spawn(*a, "a", 1);
  const std::string m1(64, 'a');
  const std::string m2(64, 'b');
  auto p = paired(id, m1, "laptop");
  auto q = paired(id, m2, "phone");

  // The home side owned it: a paired machine may take it.
  SessionInfo info = info_of(p->call(req::PtyAttach{id, "p", 1}));
  EXPECT_TRUE(std::holds_alternative<attached::ThisClient>(info.attached));
  ASSERT_TRUE(a->until([&] { return a->stream_ended(1) && shows_other(a->last_view("a")); }));
  EXPECT_FALSE(shows_other(a->last_view("a"))->owner);
  EXPECT_EQ(shows_other(a->last_view("a"))->by.machine, m1);

  // Neither another machine nor another window of the borrower takes it from there.
  for (auto [peer, window] :
       std::vector<std::pair<Peer*, std::string>>{{q.get(), "q"}, {p.get(), "p2"}}) {
    auto refused = peer->refusal(req::PtyAttach{id, window, 5});
    EXPECT_EQ(refused.code, HostErrorCode::borrowed) << window;
    EXPECT_EQ(refused.message,
              "laptop shows this shell now. Only the machine it belongs to can take it back.");
  }
  // A paired machine may not place it either.
  EXPECT_EQ(p->refusal(req::PtyPlace{id, "p", SessionPlacement{}}).code,
            HostErrorCode::attachedElsewhere);

  // The borrower's connection drops: nobody shows it, and the window that lost it knows it was
  // its own.
  p.reset();
  ASSERT_TRUE(a->until([&] {
    auto v = shows_nobody(a->last_view("a"));
    return v && v->yours;
  }));
  EXPECT_TRUE(running(id));

  // Borrowed once more, and a window of the home side takes it back.
  auto p2 = paired(id, m1, "laptop");
  info_of(p2->call(req::PtyAttach{id, "p", 2}));
  auto b = local(id, "tower");
  info_of(b->call(req::PtyAttach{id, "b", 3}));
  EXPECT_TRUE(p2->until([&] { return p2->stream_ended(2); }));
  EXPECT_EQ(find_session(host().sessions, id).value()->session->owner_client_id.load(),
            client_named("tower")->client_id);
}

TEST_F(ShareTest, ABorrowerWithoutANameIsCalledAnotherZelto) {
  const auto id = new_id();
  auto a = local(id);
  spawn(*a, "a", 1);
  auto p = paired(id, std::string(64, 'c'), std::nullopt);
  auto q = paired(id, std::string(64, 'd'), "phone");
  info_of(p->call(req::PtyAttach{id, "p", 1}));
  EXPECT_EQ(q->refusal(req::PtyAttach{id, "q", 1}).message,
            "Another Zelto shows this shell now. Only the machine it belongs to can take it back.");
}

// ---------------------------------------------------------------------------------------------------
// Departures

TEST_F(ShareTest, ClosingTheHomeWindowEndsTheSessionForItsBorrower) {
  const auto id = new_id();
  auto a = local(id);
  auto c = local(id, "tv");
  spawn(*a, "a", 1);
  auto p = paired(id, std::string(64, 'e'), "laptop");
  info_of(p->call(req::PtyAttach{id, "p", 4}));
  ASSERT_TRUE(c->call(req::PtyFollow{id, "c"}));
  ASSERT_TRUE(c->call(req::ListSessions{}));

  ASSERT_TRUE(a->call(req::WindowClosed{"a"}));
  wait_for_window_cleanups(host());
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(p->until([&] { return p->stream_ended(4); }));
  ASSERT_TRUE(p->until([&] {
    auto v = p->last_view("p");
    return v && v->ended;
  }));
  EXPECT_EQ(*p->last_view("p")->ended, ExitReason{exit_reason::KilledByAnotherClient{}});
  EXPECT_TRUE(c->until([&] {
    auto v = c->last_view("c");
    return v && v->ended;
  }));
  EXPECT_TRUE(c->until([&] { return c->count_sessions_changed() == 1; }));
  // The closed window is given no final view.
  a->drain(300ms);
  for (const auto& v : a->views("a")) EXPECT_FALSE(v.ended);

  // A closed window can no longer take part.
  const auto other = new_id();
  auto b = local(other);
  spawn(*b, "b", 1);
  for (const Request& r :
       {Request{req::PtyAttach{other, "a", 2}}, Request{req::PtyWatch{other, "a", 2}},
        Request{req::PtyFollow{other, "a"}}}) {
    auto refused = a->refusal(r);
    EXPECT_EQ(refused.code, HostErrorCode::windowClosed) << request_kind_name(r);
    EXPECT_EQ(refused.message, "The window closed meanwhile");
  }
  // Another window of the same client still may.
  info_of(a->call(req::PtyWatch{other, "a2", 2}));
}

TEST_F(ShareTest, ClosingAWatchingWindowOnlyEndsItsStream) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto b = local(id, "laptop");
  spawn(*a, "a", 1);
  info_of(b->call(req::PtyWatch{id, "b", 5}));
  ASSERT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->readers.size() == 1;
  }));

  ASSERT_TRUE(b->call(req::WindowClosed{"b"}));
  EXPECT_TRUE(b->until([&] { return b->stream_ended(5); }));
  EXPECT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return shows_you(v) && v->readers.empty();
  }));
  EXPECT_TRUE(running(id));
  ASSERT_TRUE(a->call(req::PtyWrite{id, "echo still-$((9+9))\n"}));
  EXPECT_TRUE(a->until([&] { return contains(a->live[1], "still-18"); }));
}

TEST_F(ShareTest, ALostClientEndsItsWindowsSessionsAndReleasesWhatItOnlyHeld) {
  const auto home = new_id();
  const auto borrowed_id = new_id();
  auto a = local(home, "desk");
  auto c = local(home, "tv");
  spawn(*a, "a", 1);
  // Another client's session, held by a paired machine's window.
  auto b = local(borrowed_id, "tower");
  spawn(*b, "b", 1);
  auto p = paired(borrowed_id, std::string(64, 'f'), "laptop");
  info_of(p->call(req::PtyAttach{borrowed_id, "p", 3}));
  info_of(p->call(req::PtyWatch{home, "p", 4}));
  ASSERT_TRUE(c->call(req::PtyFollow{home, "c"}));
  ASSERT_TRUE(c->call(req::ListSessions{}));
  ASSERT_TRUE(b->call(req::ListSessions{}));
  c->drain(200ms);
  c->events.clear();
  const std::uint64_t a_id = client_named("desk")->client_id;

  // The first client's connection drops: its session ends for everyone left.
  a->client.socket.close();
  ASSERT_TRUE(eventually([&] { return !running(home); }));
  wait_for_window_cleanups(host());
  EXPECT_TRUE(p->until([&] { return p->stream_ended(4); }));
  EXPECT_TRUE(c->until([&] {
    auto v = c->last_view("c");
    return v && v->ended;
  }));
  EXPECT_TRUE(running(borrowed_id));

  // The paired machine's connection drops: the session it held shows nobody, and one
  // sessionsChanged reaches each subscriber.
  p.reset();
  ASSERT_TRUE(b->until([&] {
    auto v = shows_nobody(b->last_view("b"));
    return v && v->yours;
  }));
  EXPECT_TRUE(running(borrowed_id));
  for (Peer* subscriber : {b.get(), c.get()}) {
    EXPECT_TRUE(subscriber->until([&] { return subscriber->count_sessions_changed() >= 1; }));
    subscriber->drain(300ms);
    EXPECT_EQ(subscriber->count_sessions_changed(), 1u);
  }
  auto got = b->call(req::GetSession{borrowed_id});
  ASSERT_TRUE(got);
  EXPECT_TRUE(
      std::holds_alternative<attached::Nowhere>(std::get<resp::Session>(*got).session.attached));
  std::lock_guard lock(host().sessions.mutex);
  EXPECT_TRUE(host().sessions.departed_clients.contains(a_id));
}

TEST_F(ShareTest, ClosingAPaneEndsTheSessionOnlyFromItsHome) {
  const auto id = new_id();
  auto a = local(id, "desk");
  auto b = local(id, "laptop");
  auto c = local(id, "tv");
  spawn(*a, "a", 1);
  info_of(b->call(req::PtyWatch{id, "b", 5}));
  ASSERT_TRUE(c->call(req::PtyFollow{id, "c"}));
  ASSERT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->readers.size() == 1;
  }));

  // A window that is neither home nor owner only lets go.
  ASSERT_TRUE(b->call(req::PaneClosed{id, "b"}));
  EXPECT_TRUE(b->until([&] { return b->stream_ended(5); }));
  EXPECT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->readers.empty();
  }));
  EXPECT_TRUE(running(id));
  const std::size_t b_views = b->views("b").size();

  // From the home window it ends the session: the others get the final view, the closing window
  // only its stream's end.
  ASSERT_TRUE(a->call(req::PaneClosed{id, "a"}));
  EXPECT_FALSE(running(id));
  EXPECT_TRUE(a->until([&] { return a->stream_ended(1); }));
  EXPECT_TRUE(c->until([&] {
    auto v = c->last_view("c");
    return v && v->ended == ExitReason{exit_reason::KilledByAnotherClient{}};
  }));
  a->drain(300ms);
  for (const auto& v : a->views("a")) EXPECT_FALSE(v.ended);
  EXPECT_EQ(b->views("b").size(), b_views);  // no longer a follower
  // An unknown session is no error.
  EXPECT_TRUE(a->call(req::PaneClosed{id, "a"}));
}

TEST_F(ShareTest, AMachinesShellsOutliveItsConnectionAndEndWhenItIsUnpaired) {
  const auto id = new_id();
  const std::string machine(64, '9');
  auto p = paired(id, machine, "laptop");
  auto a = local(id, "desk");
  ASSERT_TRUE(p->call(req::ListSessions{}));  // the client is registered by now
  auto from_machine = client_named("laptop");
  ASSERT_TRUE(from_machine);
  auto folder = check_integration_version(host().data_dir, "1.0.0");
  ASSERT_TRUE(folder);
  // What a shell started from the machine is: its home is the machine, nobody owns it yet.
  auto spawned = spawn_shell(host(), spawn_options(id, plain_bash()), *folder,
                             SpawnRequester{*from_machine, std::nullopt}, host().endpoint_file);
  ASSERT_TRUE(spawned && std::holds_alternative<SpawnStarted>(*spawned));
  info_of(p->call(req::PtyAttach{id, "p", 1}));

  // Only a window of the machine places it; a local window may take it over and leaves it
  // belonging to the machine.
  EXPECT_TRUE(p->call(req::PtyPlace{id, "p", SessionPlacement{}}));
  EXPECT_EQ(a->refusal(req::PtyPlace{id, "a", SessionPlacement{}}).code,
            HostErrorCode::attachedElsewhere);
  SessionInfo info = info_of(a->call(req::PtyAttach{id, "a", 2}));
  ASSERT_TRUE(info.opened_by);
  EXPECT_EQ(info.opened_by->machine, machine);
  EXPECT_FALSE(info.opened_by->by_you);
  EXPECT_TRUE(p->until([&] { return p->stream_ended(1); }));
  // The machine takes it back, its window of home side needs no permission.
  info_of(p->call(req::PtyAttach{id, "p", 3}));

  // A pane closed on the machine's side by a window that does not own it leaves it running.
  ASSERT_TRUE(p->call(req::PaneClosed{id, "p-other"}));
  EXPECT_TRUE(running(id));

  // The connection drops while the machine stays paired: the shell keeps running, shown by nobody.
  p.reset();
  ASSERT_TRUE(eventually([&] {
    auto e = find_session(host().sessions, id);
    return e && (*e)->session->owner_client_id.load() == 0;
  }));
  EXPECT_TRUE(running(id));

  // Unpaired: the shell ends.
  ASSERT_TRUE(a->call(req::PtyFollow{id, "a"}));
  forget_remote_machine(host(), machine);
  EXPECT_FALSE(running(id));
  wait_for_window_cleanups(host());
  EXPECT_TRUE(a->until([&] {
    auto v = a->last_view("a");
    return v && v->ended == ExitReason{exit_reason::KilledByAnotherClient{}};
  }));
}

// ---------------------------------------------------------------------------------------------------
// Attaches racing with heavy output

TEST_F(ShareTest, AttachesWatchesAndDeparturesRaceWithHeavyOutput) {
  const auto id = new_id();
  auto a = local(id, "desk");
  spawn(*a, "a", 1, plain_bash({"-c", "yes 0123456789abcdefghijklmnopqrstuvwxyz"}));
  std::atomic<bool> stop{false};
  std::thread owner_reader([&] {
    while (!stop.load()) a->pump(20ms);
  });

  // Three clients take the session over, read along, follow, unwatch and stop read-along in
  // turn (one never acknowledges, so it stalls the output as owner and is dropped as watcher);
  // windows that only watch close, and whole clients that only watch come and go.
  constexpr int kRounds = 15;
  constexpr int kTakers = 3;
  std::vector<std::unique_ptr<Peer>> takers;
  for (int i = 0; i < kTakers; ++i) takers.push_back(local(id, fmt::format("c{}", i)));
  auto closer = local(id, "closer");
  std::atomic<int> unanswered{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kTakers; ++i) {
    racers.emplace_back([&, i] {
      Peer& p = *takers[i];
      p.ack = i != 0;
      for (int round = 0; round < kRounds; ++round) {
        const std::string window = fmt::format("w{}", round % 2);
        const std::uint64_t stream = 100 * i + round;
        const Request requests[] = {req::PtyWatch{id, window, stream},
                                    req::PtyAttach{id, window, stream}, req::PtyFollow{id, window},
                                    req::PtyUnwatch{id, window}, req::PtyStopReadAlong{id, window}};
        std::uint64_t rid = 0;
        if (!p.answered(requests[round % 5], rid)) unanswered.fetch_add(1);
        p.drain(5ms, 200ms);
      }
    });
  }
  racers.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      const std::string window = fmt::format("r{}", round);
      std::uint64_t rid = 0;
      if (!closer->answered(req::PtyWatch{id, window, 1000u + round}, rid)) unanswered.fetch_add(1);
      closer->drain(5ms, 200ms);
      if (!closer->answered(req::WindowClosed{window}, rid)) unanswered.fetch_add(1);
    }
  });
  racers.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      auto passer = local(id, "passer");
      std::uint64_t rid = 0;
      if (!passer->answered(req::PtyWatch{id, "p", 1}, rid)) unanswered.fetch_add(1);
      passer->drain(5ms, 200ms);
    }  // each one's connection ends here
  });
  for (auto& t : racers) t.join();
  EXPECT_EQ(unanswered.load(), 0);

  // No window of the session's home closed, so it lives, and a fresh owner gets its output.
  EXPECT_TRUE(running(id));
  auto last = local(id, "last");
  info_of(last->call(req::PtyAttach{id, "final", 9}));
  EXPECT_TRUE(last->until([&] { return last->live[9].size() > 100'000; }, 20s));
  stop.store(true);
  owner_reader.join();
}

}  // namespace
}  // namespace zelto::host
