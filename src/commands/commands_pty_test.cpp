// The terminal commands' host work against the real host with a real bash, and the relay of host
// events to windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "host/host_test_support.h"
#include "host/wire.h"
#include "platform/socket.h"
#include "src/commands/pty.h"
#include "src/host_client/events.h"
#include "src/host_client/host_client_test_support.h"

namespace zelto::commands {
namespace {

using namespace std::chrono_literals;
using hosts::Json;
using hosts::OwnCode;
using hosts::TerminalRoute;
using hosts::testing::RecordedEvent;
using hosts::testing::RecordingChannel;
using hosts::testing::RecordingWindows;

// Startup files, shell integration and the injected CLI are switched off so that the output holds
// little besides the prompt, the echoed input and the results. The size is columns, then rows.
host::SpawnOptions bash_options(const std::string& terminal_id) {
  host::SpawnOptions options;
  options.terminal_id = terminal_id;
  options.size = {80, 24};
  options.profile.shell_type = host::ShellType::Bash;
  options.profile.path = "/bin/bash";
  options.profile.args = std::vector<std::string>{"--norc", "--noprofile"};
  options.profile.enable_shell_integration = false;
  options.profile.inject_zelto_cli = false;
  options.profile.load_user_rc = false;
  options.integration_version = "1";
  return options;
}

// The text of a channel's messages of the given kinds (0 live, 1 and 2 replay).
std::string text_of(const RecordingChannel& channel, std::initializer_list<int> kinds) {
  std::string text;
  for (const auto& m : channel.messages()) {
    // The kind is the byte at index 4, so a message of fewer than 5 bytes has none.
    if (m.size() < 5) continue;
    int kind = m[4];
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) continue;
    // Live text starts at byte 5; other kinds carry four more bytes before it. A replay message of
    // 12 bytes therefore yields 3 bytes of text.
    std::size_t header = kind == 0 ? 5 : 9;
    if (m.size() >= header) text.append(m.begin() + header, m.end());
  }
  return text;
}

// Looks up to 200 times, 25 ms apart, so it gives up after about 5 seconds. The text is joined
// anew on each round, which finds a needle that was split over two messages.
bool wait_for_text(const RecordingChannel& channel, const std::string& needle,
                   std::initializer_list<int> kinds = {0}) {
  for (int i = 0; i < 200; ++i) {
    if (text_of(channel, kinds).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// Has the same limit of about 5 seconds. An empty label accepts the event from any window;
// otherwise the first event with both the name and the label is returned.
std::optional<RecordedEvent> wait_for_event(const RecordingWindows& windows,
                                            const std::string& name,
                                            const std::string& label = "") {
  for (int i = 0; i < 200; ++i) {
    for (const auto& e : windows.events())
      if (e.event == name && (label.empty() || e.label == label)) return e;
    std::this_thread::sleep_for(25ms);
  }
  return std::nullopt;
}

// Connects a HostState to a freshly started host and records what reaches channels and windows.
// Terminals are real shells, so output and events arrive later and tests must wait for them.
class PtyRealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host::testing::start_host();
    windows_ = std::make_shared<RecordingWindows>();
    hosts::HostStateConfig config;
    config.windows = windows_;
    // HostState asks this function where the host listens, and it is given the endpoint of the
    // host started above.
    config.endpoint_file =
        [endpoint = host_.endpoint()]() -> std::expected<std::filesystem::path, std::string> {
      return endpoint;
    };
    config.event_relay = hosts::make_event_relay({});
    state_ = HostState::create(std::move(config));
  }
  // The connections are closed while the host and the recorded windows still exist.
  void TearDown() override { state_->close_all_host_connections(); }

  // The result has two levels: an error, or an optional that must hold a value for a new shell.
  // The channel is returned even after a failure, which the EXPECTs have recorded by then.
  std::shared_ptr<RecordingChannel> spawn(const std::string& label, const std::string& id) {
    auto channel = std::make_shared<RecordingChannel>(next_channel_++);
    auto spawned = spawn_terminal(*state_, label, bash_options(id), channel);
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message());
    if (spawned) {
      EXPECT_TRUE(spawned->has_value());
    }
    return channel;
  }
  // The post is checked against the window's route, so this helper also tests that the label may
  // type. A failed ASSERT ends the helper and not the calling test.
  void write(const std::string& label, const std::string& id, const std::string& data) {
    auto posted = state_->post_for_terminal(host::req::PtyWrite{id, data}, label);
    ASSERT_TRUE(posted) << posted.error().message();
  }
  // Counts the registered streams that lead to this channel by trying the ids 0 to 63. Ids start
  // at 0 in each run and a test opens a handful, so the range is enough; a test with more than 64
  // streams would need a wider one.
  std::size_t streams_of(const std::shared_ptr<RecordingChannel>& channel) {
    std::size_t count = 0;
    for (std::uint64_t s = 0; s < 64; ++s) {
      auto snap = state_->relay().output_streams.snapshot(s);
      if (snap && snap->channel == channel) ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order, so the host, declared first, outlives the state
  // connected to it.
  host::testing::StartedHost host_;
  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<HostState> state_;
  std::uint32_t next_channel_ = 1;
};

TEST_F(PtyRealHost, SpawnedShellEchoesAndTakesItsNewSize) {
  auto channel = spawn("w1", "pty-t1");
  auto route = state_->tables().find_route("pty-t1");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->window_label, "w1");
  EXPECT_EQ(route->stream_id, 0u);  // the run's first stream

  // The terminal echoes the typed line as h""i, and bash removes the quotes when it runs it.
  // Finding "hi" followed by a line end thus proves that the shell ran the command.
  write("w1", "pty-t1", "echo h\"\"i\n");  // the echoed input never holds "hi"
  EXPECT_TRUE(wait_for_text(*channel, "hi\r\n")) << text_of(*channel, {0, 1, 2});
  // The size is given as 120 columns by 40 rows, while stty prints rows first, hence "40 120"
  // below. The resize is posted before the command that reads it.
  ASSERT_TRUE(state_->post_for_terminal(host::req::PtyResize{"pty-t1", {120, 40}}, "w1"));
  write("w1", "pty-t1", "stty size\n");
  EXPECT_TRUE(wait_for_text(*channel, "40 120"));
  // An empty write is posted like any other.
  EXPECT_TRUE(state_->post_for_terminal(host::req::PtyWrite{"pty-t1", ""}, "w1"));
}

TEST_F(PtyRealHost, WritesOfAWindowWithoutTheRouteAreRefusedAndNothingIsSent) {
  spawn("w1", "pty-t2");
  // The first pair is a running terminal that belongs to another window, the second an id that
  // nobody spawned. Both give the same error, so a window cannot tell the two apart.
  for (auto [label, id] : {std::pair{"w2", "pty-t2"}, std::pair{"w1", "never-spawned"}}) {
    auto posted = state_->post_for_terminal(host::req::PtyWrite{id, "x"}, label);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code_name(), "sessionNotFound");
    EXPECT_EQ(posted.error().message(), std::string("No session runs under ") + id);
  }
}

TEST_F(PtyRealHost, ASecondSpawnOfTheIdLeavesTheOwnersRouteAndForgetsItsStream) {
  spawn("w1", "pty-t3");
  auto before = state_->tables().find_route("pty-t3");
  auto channel = std::make_shared<RecordingChannel>(99);
  auto again = spawn_terminal(*state_, "w2", bash_options("pty-t3"), channel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code_name(), "shellAlreadyRuns");
  EXPECT_EQ(again.error().message(), "A shell already runs under pty-t3");
  // The whole route is compared, so neither the owner's window nor its stream may have changed.
  EXPECT_EQ(state_->tables().find_route("pty-t3"), before);
  // The refused spawn had its own channel, and no registered stream may keep leading to it.
  EXPECT_EQ(streams_of(channel), 0u);
  // The helper asserts that the post is accepted, which shows that w1 can still type after the
  // refusal.
  write("w1", "pty-t3", "echo still-mine\n");
}

TEST_F(PtyRealHost, AttachReplaysTheKeptOutputAndTakesTheTerminalOver) {
  auto owner = spawn("w1", "pty-t4");
  // The echoed input shows the expression, and "before-42" appears once bash has worked it out.
  // Waiting for it before the attach makes sure the host already has that output to replay.
  write("w1", "pty-t4", "echo before-$((40+2))\n");
  ASSERT_TRUE(wait_for_text(*owner, "before-42"));

  auto channel = std::make_shared<RecordingChannel>(7);
  auto info = attach_terminal(*state_, "w2", "pty-t4", std::nullopt, channel);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->terminal_id, "pty-t4");
  // Kinds 1 and 2 are the replay, so live output cannot satisfy this check.
  EXPECT_TRUE(wait_for_text(*channel, "before-42", {1, 2}));

  // The attach moved the route to w2. The former owner now gets the same error as for an unknown
  // terminal, although the shell still runs.
  auto refused = state_->post_for_terminal(host::req::PtyWrite{"pty-t4", "x"}, "w1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "sessionNotFound");
  EXPECT_EQ(refused.error().message(), "No session runs under pty-t4");
  write("w2", "pty-t4", "echo after-$((6*7))\n");
  EXPECT_TRUE(wait_for_text(*channel, "after-42"));
}

TEST_F(PtyRealHost, FailedAttachForgetsItsStreamAndLeavesTheOwnersRoute) {
  spawn("w1", "pty-t5");
  auto before = state_->tables().find_route("pty-t5");
  struct Case {
    std::string id;
    std::optional<std::string> machine;
    std::string code;
  };
  // The first case fails because the host does not know the terminal. The other two name a
  // machine, and no paired machine is connected here, so they fail even though pty-t5 runs on this
  // machine's host.
  for (const auto& c : {Case{"no-such-terminal", std::nullopt, "sessionNotFound"},
                        Case{"pty-t5", std::string(""), "notConnected"},
                        Case{"pty-t5", std::string("m9"), "notConnected"}}) {
    auto channel = std::make_shared<RecordingChannel>(50);
    auto info = attach_terminal(*state_, "w2", c.id, c.machine, channel);
    ASSERT_FALSE(info) << c.id;
    EXPECT_EQ(info.error().code_name(), c.code) << c.id;
    // A failed attach must not leave its channel registered, whichever way it failed.
    EXPECT_EQ(streams_of(channel), 0u);
  }
  // Two of the failed attaches named this very terminal, so an unchanged route shows that a claim
  // that comes to nothing gives the owner its route back.
  EXPECT_EQ(state_->tables().find_route("pty-t5"), before);
  // The unknown id must not gain a route from the attempt either.
  EXPECT_FALSE(state_->tables().find_route("no-such-terminal"));
}

TEST_F(PtyRealHost, WatchingTwiceLeavesOneWatchAndStopReadAlongEndsIt) {
  auto owner = spawn("w1", "pty-t6");
  auto first = std::make_shared<RecordingChannel>(10);
  auto second = std::make_shared<RecordingChannel>(11);
  ASSERT_TRUE(watch_terminal(*state_, "w3", "pty-t6", std::nullopt, first));
  // A second watch from the same window replaces the first one: the old channel's stream goes, and
  // the window's one watch leads to the new channel.
  auto watched = watch_terminal(*state_, "w3", "pty-t6", std::nullopt, second);
  ASSERT_TRUE(watched) << watched.error().message();
  auto watch = state_->tables().find_watch_for_window("w3", "pty-t6");
  ASSERT_TRUE(watch);
  EXPECT_EQ(streams_of(first), 0u);
  EXPECT_EQ(streams_of(second), 1u);
  EXPECT_EQ(state_->relay().output_streams.snapshot(watch->stream_id)->channel, second);

  // A watcher reads along but cannot type, and cannot stop the read-along.
  write("w1", "pty-t6", "echo watched-$((6*7))\n");
  EXPECT_TRUE(wait_for_text(*second, "watched-42"));
  // Watching gives a window output but no route, and posting needs the route.
  auto typed = state_->post_for_terminal(host::req::PtyWrite{"pty-t6", "x"}, "w3");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().code_name(), "sessionNotFound");
  // Stopping the read-along is kept to the window that holds the route. For w3 it fails as if no
  // session ran, and the watch goes on.
  auto not_owner = stop_read_along(*state_, "w3", "pty-t6");
  ASSERT_FALSE(not_owner);
  EXPECT_EQ(not_owner.error().message(), "No session runs under pty-t6");

  ASSERT_TRUE(stop_read_along(*state_, "w1", "pty-t6"));
  // The terminal's id is part of the event's name, so the payload is null. The wait comes first
  // because the end is reported asynchronously; the checks after it rely on the watch being gone
  // by the time the event is recorded.
  auto ended = wait_for_event(*windows_, "pty-watch-ended:pty-t6");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->label, "w3");
  EXPECT_TRUE(ended->payload.is_null());
  EXPECT_FALSE(state_->tables().find_watch_for_window("w3", "pty-t6"));
  EXPECT_EQ(streams_of(second), 0u);

  // The stopped window's later watches are refused and leave nothing behind.
  auto third = std::make_shared<RecordingChannel>(12);
  // The stop outlasts the ended watch: w3 is refused when it asks again, with an error of its own
  // instead of sessionNotFound.
  auto refused = watch_terminal(*state_, "w3", "pty-t6", std::nullopt, third);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "readAlongStopped");
  EXPECT_EQ(refused.error().message(), "Reading pty-t6 along was stopped");
  EXPECT_FALSE(state_->tables().find_watch_for_window("w3", "pty-t6"));
  EXPECT_EQ(streams_of(third), 0u);
}

TEST_F(PtyRealHost, UnwatchForgetsTheWatchAndAnswersEvenWithoutOne) {
  spawn("w1", "pty-t7");
  auto channel = std::make_shared<RecordingChannel>(20);
  ASSERT_TRUE(watch_terminal(*state_, "w3", "pty-t7", std::nullopt, channel));
  EXPECT_TRUE(unwatch_terminal(*state_, "w3", "pty-t7", std::nullopt));
  EXPECT_FALSE(state_->tables().find_watch_for_window("w3", "pty-t7"));
  EXPECT_EQ(streams_of(channel), 0u);
  // Window w5 never watched, and unwatching still succeeds, so a caller need not know whether its
  // watch is still there.
  EXPECT_TRUE(unwatch_terminal(*state_, "w5", "pty-t7", std::nullopt));
  // Naming a machine that is not connected is an error even when there is no watch to remove.
  auto paired = unwatch_terminal(*state_, "w5", "pty-t7", std::string(""));
  ASSERT_FALSE(paired);
  EXPECT_EQ(paired.error().code_name(), "notConnected");
}

TEST_F(PtyRealHost, FollowGivesTheStateAndLaterChangesArriveAsEvents) {
  spawn("w1", "pty-t8");
  // The call itself returns the state as it is now; later states come as events. Nothing needs to
  // be read from the event list to know the start.
  auto view = follow_terminal(*state_, "w4", "pty-t8", std::nullopt);
  ASSERT_TRUE(view) << view.error().message();
  auto state = hosts::session_state_of_view(*view);
  EXPECT_TRUE(state["ended"].is_null());
  EXPECT_FALSE(state["stopped"].get<bool>());

  EXPECT_EQ(state["readers"], Json::array());

  // A new reader changes the state: the follower hears of it.
  auto channel = std::make_shared<RecordingChannel>(30);
  ASSERT_TRUE(watch_terminal(*state_, "w3", "pty-t8", std::nullopt, channel));
  // The label is given because other windows may get an event of the same name, and the follower's
  // is the one in question.
  auto changed = wait_for_event(*windows_, "pty-session-state:pty-t8", "w4");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->label, "w4");
  // The version grows with a change, which lets a receiver tell a newer state from an older one.
  EXPECT_GT(changed->payload["version"].get<std::uint64_t>(),
            state["version"].get<std::uint64_t>());
}

TEST(PtyGitCredentialEnv, TheProfileGetsOneMoreIncludeAfterThoseAlreadyCounted) {
  const std::filesystem::path data = "/home/u/.zelto";
  const std::filesystem::path exe = "/opt/zelto/zelto";
  ::unsetenv("GIT_CONFIG_COUNT");  // the process's own count is read when the profile has none
  // Git numbers these entries from 0, so the index of the new entry is the count before it was
  // added, and the count is one more.
  struct Case {
    std::optional<std::map<std::string, std::string>> env;
    std::string count, index;
  };
  // No environment gives index 0 and count 1. A count of "2" gives index 2 and count 3. Text that
  // is no number, and 4294967296, which is one past the largest unsigned 32-bit value, are treated
  // as no entries and start again at index 0.
  for (const auto& c :
       {Case{std::nullopt, "1", "0"},
        Case{std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "2"}, {"A", "b"}}, "3", "2"},
        Case{std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "x"}}, "1", "0"},
        Case{std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "4294967296"}}, "1", "0"}}) {
    host::ShellProfile profile;
    profile.env = c.env;
    add_git_credential_env(profile, data, exe);
    ASSERT_TRUE(profile.env);
    // The map is taken by reference and read with [], so a missing key reads as an empty string
    // and fails the comparison instead of throwing.
    auto& env = *profile.env;
    EXPECT_EQ(env["ZELTO_GIT_CREDENTIAL"], exe.string());
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], c.count);
    EXPECT_EQ(env["GIT_CONFIG_KEY_" + c.index], "include.path");
    EXPECT_EQ(env["GIT_CONFIG_VALUE_" + c.index], (data / "git-credentials.gitconfig").string());
    // Variables that have nothing to do with git must come through unchanged.
    if (c.env && c.env->contains("A")) {
      EXPECT_EQ(env["A"], "b");
    }
  }
  ::setenv("GIT_CONFIG_COUNT", "5", 1);
  // This profile has no count, so the process's own 5 applies: the new entry gets index 5 and the
  // count becomes 6. Starting at 0 would hide an entry the shell inherits.
  host::ShellProfile inherits;
  add_git_credential_env(inherits, data, exe);
  EXPECT_EQ((*inherits.env)["GIT_CONFIG_COUNT"], "6");
  EXPECT_EQ((*inherits.env)["GIT_CONFIG_KEY_5"], "include.path");
  ::unsetenv("GIT_CONFIG_COUNT");

  // Without the path of the executable no git entry is added. The environment is still set
  // afterwards, to an empty map and not to nullopt.
  host::ShellProfile unknown_exe;
  add_git_credential_env(unknown_exe, data, std::nullopt);
  EXPECT_EQ(unknown_exe.env, (std::map<std::string, std::string>{}));
}

// ---- The relay, fed with events directly

class PtyRelay : public ::testing::Test {
 protected:
  // Builds a state that cannot reach a host, because its endpoint function fails. Routes and
  // events are put in by hand, and the tests look at tables and windows right after a relayed
  // event, without waiting.
  PtyRelay() {
    windows_ = std::make_shared<RecordingWindows>();
    hosts::HostStateConfig config;
    config.windows = windows_;
    config.endpoint_file = []() -> std::expected<std::filesystem::path, std::string> {
      return std::unexpected(std::string("no host in these tests"));
    };
    state_ = HostState::create(std::move(config));
    hooks_.window_labels = [] { return std::vector<std::string>{"w1", "w2", "w3"}; };
    // The hook reads focused_ when it is called, so a test can change the focus between two
    // events.
    hooks_.last_focused_window = [this] { return focused_; };
  }
  // nullopt stands for this machine's host, a string for the paired machine of that name.
  void relay(const std::optional<std::string>& machine, const host::Event& event) {
    hosts::relay_host_event(*state_, machine, event, nullptr, hooks_);
  }
  // Claims and commits in one step, as an open claim shields the route from reports. The claim
  // must succeed, since its result is used unchecked.
  void route(const std::string& id, TerminalRoute r) {
    state_->tables().claim_terminal_route(id, std::move(r))->commit();
  }
  // The version is fixed at 3, which the payload checks count on.
  static host::SessionView view(std::string id, std::string window, host::Shown shown) {
    host::SessionView v;
    v.terminal_id = std::move(id);
    v.window = std::move(window);
    v.version = 3;
    v.shown = std::move(shown);
    return v;
  }

  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<HostState> state_;
  hosts::EventRelayHooks hooks_;
  std::optional<std::string> focused_;
};

TEST_F(PtyRelay, SessionStateOfAnotherClientGivesUpTheRouteAndIsEmitted) {
  route("t1", TerminalRoute{"w1", std::nullopt, 1, 5});
  // The view names w1, which holds the route, and says that another client shows the terminal. The
  // route is dropped, and the tables remember w1 as the window whose terminal is now shown
  // elsewhere.
  relay(std::nullopt, host::ev::PtySessionState{
                          view("t1", "w1", host::shown::Other{{std::string("laptop"), {}}, true})});
  EXPECT_FALSE(state_->tables().find_route("t1"));
  EXPECT_EQ(state_->tables().shown_elsewhere("t1"), "w1");
  auto events = windows_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "w1");
  EXPECT_EQ(events[0].event, "pty-session-state:t1");
  EXPECT_EQ(events[0].payload["version"], 3);
  EXPECT_EQ(events[0].payload["shown"]["kind"], "other");
  EXPECT_TRUE(events[0].payload["ended"].is_null());
  // The id is already in the event's name and is left out of the payload.
  EXPECT_FALSE(events[0].payload.contains("terminalId"));

  // For a route of another window nothing changes, but the event still goes out.
  route("t2", TerminalRoute{"w2", std::nullopt, 1, 6});
  // The route belongs to w2 but the view names w1, so the report is no reason to take the route
  // from w2. The event goes to the window the view names.
  relay(std::nullopt, host::ev::PtySessionState{view("t2", "w1", host::shown::Other{})});
  EXPECT_TRUE(state_->tables().find_route("t2"));
  EXPECT_EQ(windows_->events().back().label, "w1");
}

TEST_F(PtyRelay, AnEndedSessionLosesItsRouteWhateverWindowItNamesAndUnknownReadsAsPtyFailed) {
  route("t1", TerminalRoute{"w2", std::nullopt, 1, 5});
  auto v = view("t1", "w1", host::shown::Nobody{});
  // An ended session has no use for a route, so it goes even though the view names w1 and the
  // route is held by w2. A reason this program cannot read is passed on as ptyFailed, which gives
  // the page a kind it can handle.
  v.ended = host::ExitReason{json::Unknown{}};
  relay(std::nullopt, host::ev::PtySessionState{v});
  EXPECT_FALSE(state_->tables().find_route("t1"));
  EXPECT_EQ(windows_->events().back().payload["ended"]["kind"], "ptyFailed");
  // The route is already gone by now, and the event still goes out. The exit code keeps its sign.
  v.ended = host::ExitReason{host::exit_reason::Exited{-3}};
  relay(std::nullopt, host::ev::PtySessionState{v});
  EXPECT_EQ(windows_->events().back().payload["ended"], (Json{{"kind", "exited"}, {"code", -3}}));
}

TEST_F(PtyRelay, APendingClaimKeepsTheNewRoute) {
  // The claim is left uncommitted on purpose. While it is open, a report that another client shows
  // the terminal must not take away the route being set up; after a commit the same report would.
  auto claim = state_->tables().claim_terminal_route("t1", TerminalRoute{"w1", std::nullopt, 1, 9});
  ASSERT_TRUE(claim);
  relay(std::nullopt, host::ev::PtySessionState{view("t1", "w1", host::shown::Other{})});
  EXPECT_TRUE(state_->tables().find_route("t1"));
  claim->commit();
}

TEST_F(PtyRelay, TheGuardDropsReportsAboutAnotherHostsTerminal) {
  route("t1", TerminalRoute{"w1", std::nullopt, 1, 5});
  // Terminal t2 has no route and is merely remembered as shown elsewhere. The guard has to cover
  // that case as well as the routed t1, because a paired machine may use the same ids.
  state_->tables().set_shown_elsewhere("t2", "w1");
  relay(std::string("m1"), host::ev::PtySessionState{view("t1", "w1", host::shown::Nobody{})});
  relay(std::string("m1"), host::ev::PtySessionState{view("t2", "w1", host::shown::Nobody{})});
  host::ProgramStatus status;
  status.terminal_id = "t1";
  // Program states pass through the same guard, so m1 cannot report on this machine's t1.
  relay(std::string("m1"), host::ev::ProgramStatusChanged{status, false});
  EXPECT_TRUE(windows_->events().empty());
  EXPECT_TRUE(state_->tables().find_route("t1"));
}

TEST_F(PtyRelay, SessionsChangedNamesThePairedMachineOrNull) {
  // The two events differ in their origin alone: null tells a page that this machine's list
  // changed, and "m1" that the paired machine's did.
  relay(std::nullopt, host::ev::SessionsChanged{});
  relay(std::string("m1"), host::ev::SessionsChanged{});
  auto events = windows_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "host-sessions-changed");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].payload, "m1");
}

TEST_F(PtyRelay, ProgramStatusGoesToItsWindowOrToEveryWindowForAPairedMachine) {
  host::ProgramStatus status;
  status.terminal_id = "t1";
  status.running = true;
  host::ProgramRecord record;
  record.id = "r";
  record.state = host::RecordState::blocked;
  record.blocked_on = host::BlockedOn::question;
  status.records = {record};

  // A state from this machine's host is addressed through the route, and without one there is no
  // window to send it to.
  relay(std::nullopt, host::ev::ProgramStatusChanged{status, false});  // no window shows it
  EXPECT_TRUE(windows_->events().empty());

  route("t1", TerminalRoute{"w2", std::nullopt, 1, 5});
  // With the route in place w2 alone gets the event, and its quiet flag is the one the host sent.
  // The payload has no "host" key, and fields the record leaves unset do not appear in it.
  relay(std::nullopt, host::ev::ProgramStatusChanged{status, true});
  auto events = windows_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "w2");
  EXPECT_EQ(
      events[0].payload,
      (Json{{"terminalId", "t1"},
            {"records",
             Json::array({Json{{"id", "r"}, {"state", "blocked"}, {"blockedOn", "question"}}})},
            {"running", true},
            {"quiet", true}}));

  status.terminal_id = "remote-1";
  focused_ = "w3";
  relay(std::string("m1"), host::ev::ProgramStatusChanged{status, false});
  events = windows_->events();
  // One event from before plus one for each of the three windows makes four.
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(events[i].payload["host"], "m1");
    // For a paired machine the flag is worked out per window: w3 has the focus and gets quiet
    // false, while w1 and w2 get true. This keeps one report from being announced by three windows
    // at once.
    EXPECT_EQ(events[i].payload["quiet"].get<bool>(), events[i].label != "w3") << events[i].label;
  }
  // With no focused window none of the three is quieted, so the report is not lost. These are the
  // events at index 4 to 6.
  focused_.reset();
  relay(std::string("m1"), host::ev::ProgramStatusChanged{status, false});
  for (std::size_t i = 4; i < 7; ++i)
    EXPECT_FALSE(windows_->events()[i].payload["quiet"].get<bool>());
}

TEST_F(PtyRelay, OfferedProfilesPutTheDefaultFirst) {
  struct Case {
    std::optional<std::string> default_profile;
    std::vector<std::string> stored;
  };
  // A default that is in the list moves to the front and the rest keep their order: zsh, bash,
  // pwsh with the default pwsh becomes pwsh, zsh, bash. No default, or one that was not offered
  // such as fish, leaves the list as it came.
  for (const auto& c :
       {Case{"pwsh", {"pwsh", "zsh", "bash"}}, Case{std::nullopt, {"zsh", "bash", "pwsh"}},
        Case{"fish", {"zsh", "bash", "pwsh"}}}) {
    relay(std::string("m1"), host::ev::ProfilesOffered{{"zsh", "bash", "pwsh"}, c.default_profile});
    std::vector<std::string> stored;
    state_->update_remote("m1", [&](hosts::RemoteEntry& e) { stored = e.offered_profiles; });
    EXPECT_EQ(stored, c.stored);
  }
  relay(std::nullopt, host::ev::ProfilesOffered{{"zsh"}, {}});  // this machine's: dropped
  // No remote entry may come into being for this machine.
  EXPECT_FALSE(state_->remote_state("local"));
}

TEST_F(PtyRelay, StatusSharedAnnouncesOnlyAChange) {
  relay(std::string("m1"), host::ev::StatusShared{true});
  // The count is remembered instead of compared with a fixed number, as the point is that a
  // repeated value adds nothing to it. The same report from this machine's host adds nothing
  // either.
  auto after_first = windows_->events().size();
  relay(std::string("m1"), host::ev::StatusShared{true});
  EXPECT_EQ(windows_->events().size(), after_first);
  relay(std::nullopt, host::ev::StatusShared{true});
  EXPECT_EQ(windows_->events().size(), after_first);
}

TEST_F(PtyRelay, AWatchedResizeReachesTheWatchersChannelAsAResizeMessage) {
  auto channel = std::make_shared<RecordingChannel>(3);
  // The stream is registered for this machine's host. A paired machine may use the same number, so
  // m1's report must not reach the channel; the single message below is the one from the right
  // host.
  auto stream = state_->relay().output_streams.register_output_stream(std::nullopt, channel);
  relay(std::string("m1"), host::ev::PtyWatchedResized{stream, {100, 30}});  // not its host
  relay(std::nullopt, host::ev::PtyWatchedResized{stream, {100, 30}});
  auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            hosts::encode_channel_message(0, hosts::MessageKind::resize, {100, 30}, ""));
}

// No window watches through this stream, so nobody has to be told. Forgetting it is still needed,
// or the tables would keep its channel.
TEST_F(PtyRelay, AnOwnersEndedStreamIsForgottenWithoutAnEvent) {
  auto channel = std::make_shared<RecordingChannel>(3);
  auto stream = state_->relay().output_streams.register_output_stream(std::nullopt, channel);
  relay(std::nullopt, host::ev::PtyStreamEnded{stream});
  EXPECT_FALSE(state_->relay().output_streams.contains(stream));
  EXPECT_TRUE(windows_->events().empty());
}

// A paired machine's connection over a socket pair, the peer speaking as its host.
TEST(PtyQuestions, APairedMachinesQuestionsAreRefusedOrUnknownAndThisMachinesHaveAnAnswer) {
  auto windows = std::make_shared<RecordingWindows>();
  hosts::HostStateConfig config;
  config.windows = windows;
  config.event_relay = hosts::make_event_relay({});
  auto state = HostState::create(std::move(config));

  // Sets up a connection without a real host. The peer's greeting and hello are written before the
  // connection is opened, so they already wait in the socket and the handshake can finish on this
  // one thread.
  auto open = [&](std::optional<std::string> machine, platform::Socket& peer) {
    auto pair = platform::socket_pair();
    EXPECT_TRUE(pair);
    peer = std::move(pair->second);
    std::string opening(host::kGreeting.data(), host::kGreeting.size());
    EXPECT_TRUE(
        host::write_host_json_frame(opening, host::HostJson{host::HostHello{3, 3, "linux"}}));
    EXPECT_TRUE(peer.write_all(opening));
    // Reader, writer and closer each own a descriptor of the same socket. The duplicates must be
    // made before the original is moved into the reader.
    auto writer = pair->first.duplicate();
    auto closer = pair->first.duplicate();
    auto reader = std::make_unique<platform::BufferedStream>(
        std::make_unique<platform::Socket>(std::move(pair->first)));
    auto hello =
        hosts::open_host_connection(*reader, *writer, host::ClientHello{3, 3, "me", true}, machine);
    EXPECT_TRUE(hello);
    // Shutting down one duplicate affects the shared socket, so the closer also ends a read that
    // is blocked on another. The callback holds it by shared_ptr, which keeps the callback
    // copyable.
    auto closing = std::make_shared<platform::Socket>(std::move(*closer));
    hosts::ConnectionParts parts;
    parts.reader = std::move(reader);
    parts.writer = std::make_unique<platform::Socket>(std::move(*writer));
    parts.closer = [closing] { closing->shutdown(); };
    parts.os = "linux";
    // The identity is set before the lost callback is made from it, so that a loss is reported for
    // this very connection.
    parts.identity = hosts::next_connection_identity();
    parts.sink = state->new_connection_sink(machine);
    parts.lost_callback = state->new_lost_callback(machine, parts.identity);
    return hosts::HostConnection::start(std::move(parts));
  };
  // The next answer the peer receives, as text.
  auto answer_of = [](platform::Socket& peer, std::uint64_t relay) -> std::string {
    (void)peer.set_read_timeout(5s);
    // Reads on until a posted Answer comes and passes over other messages, such as the hello from
    // the opening. A read error or the end of the stream ends the loop with a quoted text.
    for (;;) {
      auto read = host::read_client_message(peer);
      if (!read) return "\"" + read.error().message + "\"";
      if (!*read) return "\"end of stream\"";
      auto* json = std::get_if<host::ClientJson>(&**read);
      if (!json) continue;
      auto* post = std::get_if<host::PostMessage>(json);
      if (!post) continue;
      if (auto* a = std::get_if<host::req::Answer>(&post->request)) {
        // The number ties the answer to its question.
        EXPECT_EQ(a->relay, relay);
        return a->answer;
      }
    }
  };
  auto ask = [](platform::Socket& peer, std::uint64_t relay, std::string question) {
    std::string frame;
    ASSERT_TRUE(host::write_host_json_frame(
        frame, host::HostJson{host::EventMessage{
                   host::ev::Asked{relay, host::to::ThisMachine{}, std::move(question)}}}));
    ASSERT_TRUE(peer.write_all(frame));
  };

  platform::Socket paired_peer;
  auto paired = open(std::string("m1"), paired_peer);
  // A known question from a paired machine is refused, while the next two, a credential request
  // and text that is not JSON, are answered as unknown. None goes without an answer, so the asking
  // side does not hang.
  ask(paired_peer, 1, R"({"type":"listActions"})");
  EXPECT_EQ(Json::parse(answer_of(paired_peer, 1))["type"], "refused");
  ask(paired_peer, 2, R"({"type":"credential","token":"t","request":{}})");
  EXPECT_EQ(Json::parse(answer_of(paired_peer, 2))["type"], "unknown");
  ask(paired_peer, 3, "not json");
  EXPECT_EQ(Json::parse(answer_of(paired_peer, 3))["type"], "unknown");

  // Nobody here answers this machine's questions yet: the asker is not left waiting.
  platform::Socket local_peer;
  auto local = open(std::nullopt, local_peer);
  // The same question that m1 was refused gives "unknown" here, so the origin of the connection
  // decides between the two answers.
  ask(local_peer, 4, R"({"type":"listActions"})");
  EXPECT_EQ(Json::parse(answer_of(local_peer, 4))["type"], "unknown");
  paired->close();
  local->close();
}

}  // namespace
}  // namespace zelto::commands
