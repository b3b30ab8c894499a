// The host-level and process commands through the dispatcher of a real application (browser
// backend): this machine's real host with real bash, a paired machine as a second connection to
// that host over a socket pair, and hosts played by the test where one must be late or record.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "host/host_test_support.h"
#include "host/server.h"
#include "host/wire.h"
#include "platform/socket.h"
#include "src/commands/command_list.h"
#include "src/commands/pty.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/host_client/events.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/paired_dial.h"

namespace zelto::commands {
namespace {

using namespace std::chrono_literals;
using app::Json;
using app::testing::Answer;
using hosts::ConnectionParts;
using hosts::HostConnection;
using hosts::RemoteEntry;
using hosts::TerminalRoute;
using hosts::testing::RecordedEvent;
using hosts::testing::RecordingChannel;
using hosts::testing::RecordingWindows;
using platform::Socket;
namespace zw = zelto::window;

// Written into the endpoint file of the host that a test plays itself; the client has to send it
// as the first line of its connection.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// One call from the window `label`, answered through the real dispatcher.
Answer call(zw::App& app, const std::string& label, const std::string& command,
            Json args = Json::object()) {
  // The answer may come from another thread after dispatch_command has returned, so the promise is
  // shared with the reply slot and the future blocks until it is there. A command that never
  // answers therefore hangs the test, and a promise takes only one value, so a second answer would
  // throw.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto slot = std::make_shared<zw::Reply::Slot>();
  slot->send = [promise](bool ok, Json value) { promise->set_value({ok, std::move(value)}); };
  zw::Invoke invoke{.command = command,
                    .args = std::move(args),
                    .window = {label, 1},
                    .reply = zw::Reply(std::move(slot))};
  EXPECT_TRUE(app::dispatch_command(app::command_registry(), app, invoke)) << command;
  return future.get();
}

// Reads the `code` of an error object, or gives its whole JSON when it has none. "(ok)" equals
// none of the expected codes, so a call that succeeds against expectation fails the comparison
// with a readable text.
std::string code_of(const Answer& a) {
  return a.ok ? "(ok)" : a.value.value("code", a.value.dump());
}

// Asks up to 400 times with pauses of 25 ms, about ten seconds in all, and then once more so that
// a change during the last pause still counts. It stops at the first true, so a predicate may keep
// what it found in its captures.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return pred();
}

// Copies the matching events in the order they were recorded. The name must match as a whole; exit
// events carry the terminal's id in it, as in "pty-exit:ghost".
std::vector<RecordedEvent> events_named(const RecordingWindows& windows, const std::string& name) {
  std::vector<RecordedEvent> out;
  for (auto& e : windows.events())
    if (e.event == name) out.push_back(e);
  return out;
}

// The client end of a connection whose host side speaks on `socket`'s peer: the opening read,
// then the connection built as the dial of a paired machine builds it and kept in its entry.
std::shared_ptr<HostConnection> connect_over(hosts::HostState& state, Socket socket,
                                             const std::optional<std::string>& machine) {
  // Reading, writing and cutting off each need a handle of their own on the same connection. The
  // duplicates have to be taken here because `socket` itself is moved into the reader next.
  auto writer = socket.duplicate();
  auto closer = socket.duplicate();
  EXPECT_TRUE(writer && closer);
  auto reader =
      std::make_unique<platform::BufferedStream>(std::make_unique<Socket>(std::move(socket)));
  // Sends our hello and waits for the host's, so the other end must already have written its
  // opening or be served by another thread. Otherwise this call would not return.
  auto hello =
      hosts::open_host_connection(*reader, *writer, host::ClientHello{3, 3, "me", true}, machine);
  EXPECT_TRUE(hello) << (hello ? "" : hello.error().message());
  if (!hello) return nullptr;
  const auto identity = hosts::next_connection_identity();
  // Shutting down works on the connection and not just on this handle, so it also ends a read that
  // is blocked on the reader's handle. The pointer is captured by value, which keeps the handle
  // open as long as the closer exists.
  auto closing = std::make_shared<Socket>(std::move(*closer));
  ConnectionParts parts;
  parts.reader = std::move(reader);
  parts.writer = std::make_unique<Socket>(std::move(*writer));
  parts.closer = [closing] { closing->shutdown(); };
  parts.os = hello->os;
  parts.identity = identity;
  parts.sink = state.new_connection_sink(machine);
  // Carries the same identity as the connection, so that a loss names this very connection and not
  // merely the machine, which may have been connected again since.
  parts.lost_callback = state.new_lost_callback(machine, identity);
  return HostConnection::start(std::move(parts));
}

// The host's side of a connection played by the test.
struct ScriptedSide {
  Socket socket;

  // Greeting and hello leave in one write and wait in the socket's buffer, so a test can call this
  // before the client's end starts reading and needs no second thread for it.
  void open() {
    std::string opening(host::kGreeting.data(), host::kGreeting.size());
    ASSERT_TRUE(
        host::write_host_json_frame(opening, host::HostJson{host::HostHello{3, 3, "linux"}}));
    ASSERT_TRUE(socket.write_all(opening));
  }
  std::optional<host::ClientJson> next() {
    (void)socket.set_read_timeout(10s);
    // A closed connection, a failed read, ten seconds without a message and a message that is not
    // JSON all end in "nothing", so a test whose client stays silent fails instead of hanging.
    auto read = host::read_client_message(socket);
    if (!read || !*read) return std::nullopt;
    if (auto* json = std::get_if<host::ClientJson>(&**read)) return std::move(*json);
    return std::nullopt;
  }
  // The next request (posts skipped): its id and request.
  std::optional<host::RequestMessage> request() {
    // The loop ends at the latest when next() gives nothing, so an unexpected silence comes back
    // as an empty optional.
    for (;;) {
      auto m = next();
      if (!m) return std::nullopt;
      if (auto* r = std::get_if<host::RequestMessage>(&*m)) return std::move(*r);
    }
  }
  // The id has to be that of the request being answered, which lets a test answer out of order or
  // too late. A reply may also be an error, passed as std::unexpected.
  void reply(std::uint64_t id, host::Reply reply) {
    std::string frame;
    ASSERT_TRUE(host::write_reply_frame(frame, id, reply));
    ASSERT_TRUE(socket.write_all(frame));
  }
};

// In the commands' JSON this shows as empty records with running and quiet both true, as the
// expected texts further down spell out.
host::ProgramStatus status_of(std::string terminal_id) {
  return host::ProgramStatus{std::move(terminal_id), {}, true};
}

// What the pairing module lends host_connect, for the tests: a "dial" that connects to this
// machine's host as a paired machine over a socket pair, keeping the entry as the real dial does.
class SocketPairDial final : public hosts::PairedHostDial {
 public:
  SocketPairDial(std::shared_ptr<hosts::HostState> state, std::shared_ptr<host::HostShared> host)
      : state_(std::move(state)), host_(std::move(host)) {}
  // A serving thread ends only when its connection does, so the connections must be closed before
  // the dial is destroyed, or the join would block. HostCommands::run sees to that by closing them
  // all before its lambda ends.
  ~SocketPairDial() override {
    for (auto& t : served_) t.join();
  }

  std::expected<std::string, hosts::HostCommandError> connect_paired_host(
      const std::string& machine_id) override {
    std::uint64_t generation = 0;
    // Counts the dial and notes the generation in a single update. Hanging up raises the
    // generation, so the noted number tells at the end whether this attempt still stands.
    state_->update_remote(machine_id, [&](RemoteEntry& e) {
      ++e.dials_in_progress;
      generation = e.attempt_generation;
    });
    auto pair = platform::socket_pair();
    if (!pair) return std::unexpected(hosts::internal_error_from(pair.error().message));
    auto ours = std::make_shared<Socket>(std::move(pair->first));
    // The host's end needs its own thread because connect_over waits for the hello that this
    // thread sends. The socket is shared with the lambda and so lives as long as the thread uses
    // it.
    served_.emplace_back([host = host_, ours, machine_id] {
      auto writing = ours->duplicate();
      auto cutting = ours->duplicate();
      if (!writing || !cutting) return;
      auto cut_handle = std::make_shared<Socket>(std::move(*cutting));
      host::serve_remote_client(host, *ours, std::make_unique<Socket>(std::move(*writing)),
                                machine_id, [cut_handle] { cut_handle->shutdown(); });
    });
    auto connection = connect_over(*state_, std::move(pair->second), machine_id);
    if (!connection) return std::unexpected(hosts::connection_lost_error());
    bool stored = false;
    state_->update_remote(machine_id, [&](RemoteEntry& e) {
      // After a hang-up the counter has already been set back to 0, so it must not be lowered here
      // again: being unsigned, it would wrap round to its largest value. `stored` then stays
      // false.
      if (e.attempt_generation != generation) return;
      --e.dials_in_progress;
      e.connection = connection;
      stored = true;
    });
    if (!stored) {
      // The entry did not take this connection over, so it has to be closed here; otherwise the
      // serving thread would go on waiting for messages.
      connection->close();
      return std::unexpected(
          hosts::HostCommandError(hosts::OwnCode::hungUp, "The connection was hung up"));
    }
    return connection->os();
  }

 private:
  std::shared_ptr<hosts::HostState> state_;
  std::shared_ptr<host::HostShared> host_;
  std::vector<std::thread> served_;
};

// The two flags keep bash from reading the start-up files of whoever runs the tests, which could
// change its output or start processes that show up in the process tree.
host::SpawnOptions bash_options(const std::string& terminal_id) {
  host::SpawnOptions options;
  options.terminal_id = terminal_id;
  options.size = {80, 24};
  options.profile = host::testing::plain_bash({"--norc", "--noprofile"});
  options.integration_version = "1";
  return options;
}

// Starts a real host for each test; the client's side is built inside run(), since it needs a
// running application. Tests look at the results through windows_, which records the events sent
// to windows, and through state_, which is null until run() has set it.
class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host::testing::start_host();
    endpoint_ = host_.endpoint();
  }
  void TearDown() override {
    // The error code is there only to keep remove_all from throwing; a folder that cannot be
    // removed does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(host_.dir, ec);
  }

  // Runs `body` in a real application that manages the host state (and, with `dial`, the
  // pairing module's dial).
  void run(const std::function<void(zw::App&)>& body, bool dial = false) {
    app::testing::in_app([&](zw::App& app) {
      hosts::HostStateConfig config;
      config.windows = windows_;
      // Reads endpoint_ through `this` when it is called and not when it is made. A test can
      // therefore put another path there before run() and have the client connect to a host of its
      // own.
      config.endpoint_file = [this]() -> std::expected<std::filesystem::path, std::string> {
        return endpoint_;
      };
      config.event_relay = hosts::make_event_relay({});
      state_ = hosts::HostState::create(std::move(config));
      app.manage(state_);
      std::shared_ptr<SocketPairDial> pairing;
      if (dial) {
        // The dial gets the shared state of the same host that serves as this machine's, so the
        // "paired machine" is one more connection to it, told apart only by the machine id.
        pairing = std::make_shared<SocketPairDial>(state_, host_.host.shared);
        // Managed under the interface's type, because that is the type host_connect asks for.
        // Without this line the command is refused as having no managed state.
        app.manage<hosts::PairedHostDial>(pairing);
      }
      body(app);
      // Runs also after a failed ASSERT in the body, since that leaves only the body. It has to
      // come before the lambda ends, as the dial's destructor waits for threads that stop only
      // with their connections.
      state_->close_all_host_connections();
    });
  }

  // Starts a real terminal owned by the window `label`. The returned channel collects its output,
  // so a caller who only needs the session can drop it.
  std::shared_ptr<RecordingChannel> spawn(const std::string& label, const std::string& id) {
    auto channel = std::make_shared<RecordingChannel>(next_channel_++);
    auto spawned = spawn_terminal(*state_, label, bash_options(id), channel);
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message());
    return channel;
  }
  // A committed route, as a spawn or attach leaves it, without asking a host.
  std::uint64_t route(const std::string& terminal, const std::string& label,
                      const std::optional<std::string>& machine, std::uint64_t identity) {
    // The stream comes first because the route holds its number. The callers pass the identity of
    // the connection that is open to the machine at that moment, which makes the route look like
    // one of that connection's own.
    auto stream = state_->relay().output_streams.register_output_stream(
        machine, std::make_shared<RecordingChannel>(next_channel_++));
    auto claim = state_->tables().claim_terminal_route(
        terminal, TerminalRoute{label, machine, identity, stream});
    EXPECT_TRUE(claim);
    if (claim) claim->commit();
    return stream;
  }

  host::testing::StartedHost host_;
  std::filesystem::path endpoint_;
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  std::shared_ptr<hosts::HostState> state_;
  std::uint32_t next_channel_ = 1;
};

// --- Connections to paired machines ------------------------------------------------------------

TEST_F(HostCommands, ConnectNeedsThePairingModuleAndArgumentsComeFirst) {
  // Runs without a dial, which makes the order visible: a missing id is reported even though the
  // pairing state is missing too, and only the complete call gets as far as that second error.
  run([&](zw::App& app) {
    auto missing = call(app, "w1", "host_connect");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `id` for command `host_connect`: command host_connect missing "
              "required key id");
    auto refused = call(app, "w1", "host_connect", {{"id", "m1"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value,
              "state not managed for field `pairing` on command `host_connect`. You must call "
              "`.manage()` before using this command");
    EXPECT_EQ(call(app, "w1", "host_connections").value, Json::object());
    // Neither refused call may leave a trace, so no window has been told anything.
    EXPECT_TRUE(windows_->events().empty());
  });
}

TEST_F(HostCommands, AConnectedMachineIsListedUsedByNameAndDisconnectedWithHungUpExits) {
  run(
      [&](zw::App& app) {
        auto connected = call(app, "w1", "host_connect", {{"id", "m1"}});
        ASSERT_TRUE(connected.ok) << connected.value.dump();
        EXPECT_EQ(connected.value, (Json{{"os", "linux"}}));
        EXPECT_EQ(call(app, "w1", "host_connections").value,
                  Json::parse(R"({"m1":{"status":"connected","statusShared":null,
                                        "profiles":[],"way":null}})"));

        // The machine's host is reached by its id; another id is not connected and never dialed.
        auto sessions = call(app, "w1", "host_sessions", {{"host", "m1"}});
        ASSERT_TRUE(sessions.ok) << sessions.value.dump();
        EXPECT_EQ(sessions.value, Json::array());
        auto other = call(app, "w1", "host_sessions", {{"host", "m2"}});
        EXPECT_EQ(other.value, Json::parse(R"({"code":"notConnected",
                                               "message":"Not connected to that machine"})"));
        EXPECT_FALSE(state_->remote_state("m2"));

        auto identity = (*state_->connection_for_host(std::string("m1")))->identity();
        // A route on the paired connection that belongs to w2, while the calls come from w1. No
        // session stands behind it, so the exit checked below can only come from the disconnect.
        route("remote-1", "w2", std::string("m1"), identity);
        const auto changes_before = events_named(*windows_, "host-connections-changed").size();

        ASSERT_TRUE(call(app, "w1", "host_disconnect", {{"id", "m1"}}).ok);
        // One disconnect gives exactly one change notice, however many routes it ends.
        EXPECT_EQ(events_named(*windows_, "host-connections-changed").size(), changes_before + 1);
        EXPECT_EQ(call(app, "w1", "host_connections").value, Json::object());
        // Waited for, because the exit may reach the window only after the command has answered.
        ASSERT_TRUE(
            eventually([&] { return !events_named(*windows_, "pty-exit:remote-1").empty(); }));
        auto exit = events_named(*windows_, "pty-exit:remote-1").front();
        // The exit goes to the window that owns the route and not to the one that hung up.
        EXPECT_EQ(exit.label, "w2");
        EXPECT_EQ(exit.payload["reason"]["kind"], "hungUp");
        EXPECT_FALSE(state_->tables().find_route("remote-1"));

        // Again, and an id never seen: nothing to say.
        const auto events_before = windows_->events().size();
        EXPECT_EQ(call(app, "w1", "host_disconnect", {{"id", "m1"}}).value, nullptr);
        EXPECT_EQ(call(app, "w1", "host_disconnect", {{"id", "never"}}).value, nullptr);
        // Comparing the number of all events shows that neither call announced a change or an exit
        // a second time.
        EXPECT_EQ(windows_->events().size(), events_before);
        EXPECT_FALSE(call(app, "w1", "host_disconnect").ok);
      },
      true);
}

TEST_F(HostCommands, TheExitEndsEveryMachineAndDialRaisesEveryGenerationAndAnnouncesOnce) {
  run([&](zw::App&) {
    auto pair = platform::socket_pair();
    ASSERT_TRUE(pair);
    ScriptedSide m1{std::move(pair->first)};
    // The opening is written before the client's end is built, so connect_over finds it waiting
    // and one thread is enough for both sides.
    m1.open();
    auto connection = connect_over(*state_, std::move(pair->second), std::string("m1"));
    ASSERT_TRUE(connection);
    bool dial_cancelled = false;
    state_->update_remote("m1", [&](RemoteEntry& e) { e.connection = connection; });
    // A dial in progress made by hand: the counter says one is running, and pending_dial is what
    // the hang-up has to call to stop it.
    state_->update_remote("m2", [&](RemoteEntry& e) {
      e.dials_in_progress = 1;
      e.pending_dial = [&] { dial_cancelled = true; };
    });
    state_->update_remote("m3", [](RemoteEntry&) {});  // known, neither connected nor dialing
    ASSERT_TRUE(state_->connect_local_host());
    const auto changes_before = events_named(*windows_, "host-connections-changed").size();

    // Called directly to look at the entries afterwards; run() calls it again when the body is
    // done, so a second call has to be harmless.
    state_->close_all_host_connections();
    EXPECT_EQ(events_named(*windows_, "host-connections-changed").size(), changes_before + 1);
    EXPECT_TRUE(dial_cancelled);
    for (const char* machine : {"m1", "m2", "m3"}) {
      // update_remote serves here as a way to look into the entries. Each generation went from 0
      // to 1, also for m3, which had nothing open, so any dial that noted 0 finds itself outdated.
      // The counter of m2 is back at 0 although no dial ever finished.
      state_->update_remote(machine, [&](RemoteEntry& e) {
        EXPECT_EQ(e.attempt_generation, 1u) << machine;
        EXPECT_EQ(e.dials_in_progress, 0u) << machine;
        EXPECT_FALSE(e.connection) << machine;
      });
    }
    // Waits for the reader to end, so that whatever it still does on its way out has happened
    // before the last check.
    connection->reader_ended()->wait();
    EXPECT_TRUE(state_->remote_states().empty());
  });
}

// --- Sessions and killing them -------------------------------------------------------------------

TEST_F(HostCommands, SessionsSayWhetherTheCallingWindowShowsThem) {
  run([&](zw::App& app) {
    spawn("w1", "shown-1");
    // The two answers differ in scope: `attached` speaks of the client as a whole and says
    // thisClient to both windows, while shownInThisWindow depends on the window that asks. So w2
    // hears thisClient together with false.
    for (auto [label, shown] : {std::pair{"w1", true}, std::pair{"w2", false}}) {
      auto sessions = call(app, label, "host_sessions", {{"host", nullptr}});
      ASSERT_TRUE(sessions.ok) << sessions.value.dump();
      ASSERT_EQ(sessions.value.size(), 1u);
      EXPECT_EQ(sessions.value[0]["terminalId"], "shown-1");
      EXPECT_EQ(sessions.value[0]["attached"]["to"], "thisClient");
      EXPECT_EQ(sessions.value[0]["shownInThisWindow"], shown) << label;
      auto one = call(app, label, "host_session", {{"terminalId", "shown-1"}});
      ASSERT_TRUE(one.ok) << one.value.dump();
      EXPECT_EQ(one.value["shownInThisWindow"], shown) << label;
      EXPECT_EQ(one.value["profile"]["path"], sessions.value[0]["profile"]["path"]);
    }
    auto unknown = call(app, "w1", "host_session", {{"terminalId", "no-such"}});
    EXPECT_EQ(code_of(unknown), "sessionNotFound");
    auto bad = call(app, "w1", "host_session", {{"terminalId", 5}});
    EXPECT_EQ(bad.value,
              "invalid args `terminalId` for command `host_session`: invalid type: integer `5`, "
              "expected a string");
  });
}

TEST_F(HostCommands, AKilledSessionLosesItsRouteOnThatHostOnlyEvenWhenTheHostNoLongerKnewIt) {
  run(
      [&](zw::App& app) {
        ASSERT_TRUE(call(app, "w1", "host_connect", {{"id", "m1"}}).ok);
        auto local = (*state_->connect_local_host())->identity();
        auto channel = spawn("w1", "kill-1");
        // Only a route, with no session behind it on any host. It stands for a terminal whose host
        // has already forgotten it.
        auto ghost_stream = route("ghost", "w2", std::nullopt, local);

        // Asked of the paired machine's host, which knows no "ghost": its error, and our route to
        // this machine's host stays.
        auto elsewhere =
            call(app, "w1", "host_kill_session", {{"host", "m1"}, {"terminalId", "ghost"}});
        EXPECT_EQ(code_of(elsewhere), "sessionNotFound");
        EXPECT_TRUE(state_->tables().find_route("ghost"));
        EXPECT_TRUE(events_named(*windows_, "pty-exit:ghost").empty());

        // This machine's host no longer knows it either: the route goes all the same.
        auto gone = call(app, "w1", "host_kill_session", {{"terminalId", "ghost"}});
        EXPECT_EQ(code_of(gone), "sessionNotFound");
        EXPECT_FALSE(state_->tables().find_route("ghost"));
        // The output stream has to go together with the route, or it would stay registered with
        // nothing left to feed it.
        EXPECT_FALSE(state_->relay().output_streams.snapshot(ghost_stream));
        auto exits = events_named(*windows_, "pty-exit:ghost");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].label, "w2");
        // The reason is that of a kill although the host reported an error: for the owner the
        // terminal is gone either way.
        EXPECT_EQ(exits[0].payload["reason"]["kind"], "killedByAnotherClient");

        // A live session: killed, route gone, its owner told.
        auto killed = call(app, "w2", "host_kill_session", {{"terminalId", "kill-1"}});
        ASSERT_TRUE(killed.ok) << killed.value.dump();
        EXPECT_EQ(killed.value, nullptr);
        EXPECT_FALSE(state_->tables().find_route("kill-1"));
        exits = events_named(*windows_, "pty-exit:kill-1");
        ASSERT_FALSE(exits.empty());
        // The kill came from w2, but the exit is told to w1, whose route it was.
        EXPECT_EQ(exits[0].label, "w1");
        EXPECT_EQ(exits[0].payload["reason"]["kind"], "killedByAnotherClient");
        // Leaving out `host` means this machine, the same as passing null.
        EXPECT_EQ(call(app, "w1", "host_sessions").value, Json::array());

        // A machine not connected: its error, and nothing local changes.
        route("kept", "w1", std::nullopt, local);
        auto not_connected =
            call(app, "w1", "host_kill_session", {{"host", "m9"}, {"terminalId", "kept"}});
        EXPECT_EQ(code_of(not_connected), "notConnected");
        // The request never reached a host, so nothing is known about the session and its route
        // has to stay.
        EXPECT_TRUE(state_->tables().find_route("kept"));
      },
      true);
}

TEST_F(HostCommands, TheOwnerOfAKilledSessionHearsItsExitWhenAnotherWindowFollowsIt) {
  run([&](zw::App& app) {
    spawn("w1", "kill-2");
    // w2 follows the session: the host's last state for w2, before its reply to the kill, removes
    // the route that names w1.
    auto followed = call(app, "w2", "pty_follow", {{"terminalId", "kill-2"}});
    ASSERT_TRUE(followed.ok) << followed.value.dump();
    auto killed = call(app, "w2", "host_kill_session", {{"terminalId", "kill-2"}});
    ASSERT_TRUE(killed.ok) << killed.value.dump();
    EXPECT_FALSE(state_->tables().find_route("kill-2"));
    auto exits = events_named(*windows_, "pty-exit:kill-2");
    // Exactly one exit: it must not get lost because the route was already gone when the kill was
    // answered, nor be sent once for the last state and once more for the reply.
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].label, "w1");
    EXPECT_EQ(exits[0].payload["reason"]["kind"], "killedByAnotherClient");
  });
}

// --- Program statuses and sharing
// -----------------------------------------------------------------

TEST_F(HostCommands, StatusesComeFromEveryOpenHostWithoutWaitingForALateOne) {
  // This machine's host is played by the test too: it names itself in an endpoint file.
  auto listener = platform::Listener::bind_loopback();
  ASSERT_TRUE(listener);
  endpoint_ = host_.dir / "scripted-host.json";
  // The client learns port and token from this file. The stream is closed at the end of the
  // statement, so the file is complete before run() makes the first connection.
  std::ofstream(endpoint_) << R"({"port":)" << listener->port() << R"(,"token":")" << kToken
                           << R"("})";
  run([&](zw::App& app) {
    // No connection at all: nothing, at once, and no host is asked.
    auto none = call(app, "w1", "host_program_statuses");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.value, Json::array());

    // connect_local_host waits for the host's hello, which this thread sends only after it has
    // accepted and read the token. Called directly, it would wait for itself.
    auto connecting = std::async(std::launch::async, [&] { return state_->connect_local_host(); });
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted);
    ScriptedSide local{std::move(*accepted)};
    std::string line;
    // Read byte by byte up to the line's end, so that nothing of the messages following the token
    // is taken from the socket by accident.
    char c = 0;
    while (local.socket.read_some(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') line += c;
    ASSERT_EQ(line, kToken);
    local.open();
    ASSERT_TRUE(local.next());  // the client's hello
    auto local_connection = connecting.get();
    ASSERT_TRUE(local_connection);

    std::map<std::string, ScriptedSide> paired;
    for (const char* machine : {"fast", "late"}) {
      auto pair = platform::socket_pair();
      ASSERT_TRUE(pair);
      paired[machine] = ScriptedSide{std::move(pair->first)};
      paired[machine].open();
      auto connection = connect_over(*state_, std::move(pair->second), std::string(machine));
      ASSERT_TRUE(connection);
      ASSERT_TRUE(paired[machine].next());  // the client's hello
      state_->update_remote(machine, [&](RemoteEntry& e) { e.connection = connection; });
    }
    // Gives each window one terminal on this machine's host, so that the answers can be told apart
    // by who asks.
    route("mine", "w1", std::nullopt, (*local_connection)->identity());
    route("theirs", "w2", std::nullopt, (*local_connection)->identity());

    auto asked =
        std::async(std::launch::async, [&] { return call(app, "w1", "host_program_statuses"); });
    // The three requests are all collected before the first one is answered. That works only if
    // the command asks its hosts side by side; one that waited for each reply before asking the
    // next host would get stuck here.
    auto fast = paired["fast"].request();
    auto late = paired["late"].request();
    auto mine = local.request();
    ASSERT_TRUE(fast && late && mine);
    for (auto* r : {&*fast, &*late, &*mine})
      EXPECT_TRUE(std::holds_alternative<host::req::Statuses>(r->request));
    paired["fast"].reply(fast->id, host::resp::Statuses{{status_of("remote-t")}});
    local.reply(mine->id, host::resp::Statuses{
                              {status_of("theirs"), status_of("mine"), status_of("unrouted")}});

    // The late host answers only once the command has: the command never waited for it.
    auto answer = asked.get();
    paired["late"].reply(late->id, host::resp::Statuses{{status_of("too-late")}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Statuses of a paired host are passed on with the host's id and need no route here. Those of
    // this machine's host are limited to terminals routed to the calling window, so w1 sees "mine"
    // but neither "theirs" nor "unrouted".
    EXPECT_EQ(answer.value, Json::parse(R"([
        {"terminalId":"remote-t","host":"fast","records":[],"running":true,"quiet":true},
        {"terminalId":"mine","records":[],"running":true,"quiet":true}])"));

    // The late reply found no waiter and was dropped; the connection goes on serving.
    auto again = std::async(std::launch::async, [&] {
      return state_->request_host(std::string("late"), host::req::ListSessions{});
    });
    auto next = paired["late"].request();
    ASSERT_TRUE(next);
    // Ids keep growing on a connection, so the reply that came too late cannot be taken for the
    // answer to this request.
    EXPECT_GT(next->id, late->id);
    paired["late"].reply(next->id, host::resp::Sessions{});
    auto sessions = again.get();
    ASSERT_TRUE(sessions) << sessions.error().message();
    EXPECT_TRUE(std::holds_alternative<host::resp::Sessions>(*sessions));

    // A lost connection and an error reply only leave their statuses out.
    paired["fast"].socket.close();
    auto asked_again =
        std::async(std::launch::async, [&] { return call(app, "w2", "host_program_statuses"); });
    // Only two requests are awaited this time, since the end of "fast" has been closed.
    auto late_again = paired["late"].request();
    auto local_again = local.request();
    ASSERT_TRUE(late_again && local_again);
    paired["late"].reply(late_again->id,
                         std::unexpected(host::HostError{host::HostErrorCode::unknown, "no"}));
    local.reply(local_again->id, host::resp::Statuses{{status_of("theirs"), status_of("mine")}});
    auto second = asked_again.get();
    ASSERT_TRUE(second.ok) << second.value.dump();
    // The same two local statuses came in, but now w2 asks, so "theirs" is kept. The closed and
    // the refusing host add nothing, and the command as a whole still succeeds.
    EXPECT_EQ(second.value, Json::parse(R"([
        {"terminalId":"theirs","records":[],"running":true,"quiet":true}])"));
  });
  listener->close();
}

TEST_F(HostCommands, SharingIsSwitchedOnThisMachinesHost) {
  run([&](zw::App& app) {
    EXPECT_EQ(call(app, "w1", "host_share_status", {{"on", false}}).value, nullptr);
    EXPECT_EQ(call(app, "w1", "host_share_status", {{"on", true}}).value, nullptr);
    // A text is not read as a switch position: "yes" is refused when the arguments are read.
    EXPECT_EQ(call(app, "w1", "host_share_status", {{"on", "yes"}}).value,
              "invalid args `on` for command `host_share_status`: invalid type: string \"yes\", "
              "expected a boolean");
  });
}

// --- Processes of a terminal
// ----------------------------------------------------------------------

TEST_F(HostCommands, TheTreeShowsABackgroundJobWhichCanBeEndedButNothingOutsideTheTerminal) {
  run([&](zw::App& app) {
    auto channel = spawn("w1", "proc-1");
    // The "&" leaves the shell free for the commands that follow, while the job is still a
    // descendant of it.
    ASSERT_TRUE(state_->post_for_terminal(host::req::PtyWrite{"proc-1", "sleep 100 &\n"}, "w1"));

    std::uint32_t sleep_pid = 0;
    Json tree;
    // The input is only posted, and bash needs a moment to start the job, so the tree is asked for
    // until sleep shows up. The lambda keeps the tree and the pid outside for the checks below and
    // for the failure message.
    ASSERT_TRUE(eventually([&] {
      auto got = call(app, "w1", "pty_get_process_tree_by_terminal_id", {{"terminalId", "proc-1"}});
      if (!got.ok) return false;
      tree = got.value;
      for (const auto& p : tree["descendants"])
        if (p["name"] == "sleep") sleep_pid = p["processId"].get<std::uint32_t>();
      return sleep_pid != 0;
    })) << tree.dump();
    EXPECT_EQ(tree["rootProcessId"], tree["rootProcess"]["processId"]);
    EXPECT_EQ(tree["rootProcess"]["name"], "bash");

    // Process 1 exists but does not descend from the terminal's shell, so the number alone is not
    // enough to have a process ended.
    auto outside =
        call(app, "w1", "pty_terminate_process", {{"terminalId", "proc-1"}, {"processId", 1}});
    EXPECT_EQ(code_of(outside), "notInTerminalTree");
    auto ended = call(app, "w1", "pty_terminate_process",
                      {{"terminalId", "proc-1"}, {"processId", sleep_pid}});
    ASSERT_TRUE(ended.ok) << ended.value.dump();
    EXPECT_EQ(ended.value, nullptr);
    // Counts the sleeps in a freshly read tree on each call, so it can be polled both for a job
    // appearing and for one going away.
    auto sleeps = [&] {
      auto got = call(app, "w1", "pty_get_process_tree_by_terminal_id", {{"terminalId", "proc-1"}});
      int count = 0;
      for (const auto& p : got.value["descendants"]) count += p["name"] == "sleep";
      return count;
    };
    EXPECT_TRUE(eventually([&] { return sleeps() == 0; }));

    // The foreground job: every process below the shell, the shell itself left.
    ASSERT_TRUE(state_->post_for_terminal(host::req::PtyWrite{"proc-1", "sleep 200\n"}, "w1"));
    ASSERT_TRUE(eventually([&] { return sleeps() == 1; }));
    auto stopped = call(app, "w1", "pty_terminate_foreground_job", {{"terminalId", "proc-1"}});
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    EXPECT_EQ(stopped.value, nullptr);
    EXPECT_TRUE(eventually([&] { return sleeps() == 0; }));
    // The terminal echoes the typed line, quotes included, so al""ive shows up even if nothing
    // runs it. The unbroken word "alive" can only come from the executed echo and so proves that
    // the shell survived and takes commands again.
    ASSERT_TRUE(state_->post_for_terminal(host::req::PtyWrite{"proc-1", "echo al\"\"ive\n"}, "w1"));
    EXPECT_TRUE(eventually([&] {
      std::string text;
      // Skips the first five bytes of each message and joins the rest before searching, because
      // the word may be split over two messages.
      for (const auto& m : channel->messages())
        if (m.size() > 5) text.append(m.begin() + 5, m.end());
      return text.find("alive") != std::string::npos;
    }));
  });
}

TEST_F(HostCommands, ProcessCommandsRefuseBadArgumentsAndOtherWindowsBeforeAskingTheHost) {
  run([&](zw::App& app) {
    spawn("w1", "proc-2");
    struct Case {
      std::string command;
      Json args;
      std::string label;
      Json expected;
    };
    // Another window gets the same answer as for a terminal that does not exist.
    const Json not_found = {{"code", "sessionNotFound"},
                            {"message", "No session runs under proc-2"}};
    // The calls from w1 fail while the arguments are read: -1 is outside the range of a u32, and
    // the text "12" is not converted. Those from w2 have valid arguments and fail for want of a
    // route. The one with process 1 shows the order: it answers sessionNotFound and not
    // notInTerminalTree, so the route is checked before the process tree.
    for (const auto& c : std::vector<Case>{
             {"pty_terminate_process",
              {{"terminalId", "proc-2"}, {"processId", -1}},
              "w1",
              "invalid args `processId` for command `pty_terminate_process`: invalid value: "
              "integer `-1`, expected u32"},
             {"pty_terminate_process",
              {{"terminalId", "proc-2"}, {"processId", "12"}},
              "w1",
              "invalid args `processId` for command `pty_terminate_process`: invalid type: "
              "string \"12\", expected u32"},
             {"pty_terminate_process",
              {{"terminalId", "proc-2"}},
              "w1",
              "invalid args `processId` for command `pty_terminate_process`: command "
              "pty_terminate_process missing required key processId"},
             {"pty_terminate_process",
              {{"terminalId", "proc-2"}, {"processId", 1}},
              "w2",
              not_found},
             {"pty_get_process_tree_by_terminal_id", {{"terminalId", "proc-2"}}, "w2", not_found},
             {"pty_terminate_foreground_job", {{"terminalId", "proc-2"}}, "w2", not_found},
         }) {
      auto a = call(app, c.label, c.command, c.args);
      EXPECT_FALSE(a.ok) << c.command;
      EXPECT_EQ(a.value, c.expected) << c.command << " " << c.args.dump();
    }
  });
}

}  // namespace
}  // namespace zelto::commands
