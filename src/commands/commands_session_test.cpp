// The commands on a shown terminal (placement, line-editor actions, a closed pane), the files of a
// session and the command runner, against a real host with a real bash, or a scripted host where
// the test must see or hold what is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "src/commands/command_runner.h"
#include "src/commands/commands_test_support.h"
#include "src/commands/pty.h"
#include "src/commands/pty_place.h"
#include "src/commands/session.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/events.h"
#include "src/host_client/host_client_test_support.h"

namespace zelto::commands {
namespace {

using namespace std::chrono_literals;
using app::Json;
using hosts::TerminalRoute;
using hosts::testing::RecordingChannel;
using hosts::testing::RecordingWindows;
using testing::eventually;
using testing::ScriptedHost;
using testing::sent;

host::SpawnOptions bash_options(const std::string& terminal_id) {
  host::SpawnOptions options;
  options.terminal_id = terminal_id;
  options.size = {80, 24};
  options.profile = host::testing::plain_bash({"--norc", "--noprofile"});
  options.integration_version = "1";
  return options;
}

// The path watches in the table, read under its lock (the readers of connections change it).
std::size_t watch_count(HostState& state) {
  std::lock_guard lock(state.relay().path_watches_mutex);
  return state.relay().path_watches.size();
}

std::shared_ptr<HostState> make_state(std::filesystem::path endpoint,
                                      std::shared_ptr<RecordingWindows> windows) {
  hosts::HostStateConfig config;
  config.windows = std::move(windows);
  config.endpoint_file = [endpoint]() -> std::expected<std::filesystem::path, std::string> {
    return endpoint;
  };
  config.event_relay = hosts::make_event_relay({});
  return HostState::create(std::move(config));
}

class SessionRealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host::testing::start_host();
    windows_ = std::make_shared<RecordingWindows>();
    state_ = make_state(host_.endpoint(), windows_);
  }
  void TearDown() override {
    state_->close_all_host_connections();
    std::error_code ec;
    std::filesystem::remove_all(host_.dir, ec);
  }
  void spawn(const std::string& label, const std::string& id) {
    auto spawned =
        spawn_terminal(*state_, label, bash_options(id), std::make_shared<RecordingChannel>(1));
    ASSERT_TRUE(spawned) << spawned.error().message();
  }
  std::optional<host::SessionInfo> session(const std::string& id) {
    auto reply = (*state_->connect_local_host())->request_and_wait(host::req::ListSessions{});
    EXPECT_TRUE(reply);
    if (!reply) return std::nullopt;
    for (auto& s : std::get<host::resp::Sessions>(*reply).sessions)
      if (s.terminal_id == id) return s;
    return std::nullopt;
  }

  host::testing::StartedHost host_;
  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<HostState> state_;
};

TEST(CommandsPlacementReader, FieldsMayBeLeftOutButNotBroken) {
  auto take = [](std::string_view text) {
    return app::ArgType<host::SessionPlacement>::take(Json::parse(text));
  };
  auto empty = take("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, host::SessionPlacement{});
  auto full = take(R"({"workspace":{"id":"w","name":"W","position":4294967295},
      "tab":{"id":"t","title":"T","position":0},"title":null,
      "splits":[{"direction":"diagonal","ratio":1,"second":true}],"other":1})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->workspace->position, 4294967295u);
  EXPECT_EQ(full->splits[0].direction, host::SplitDirection::unknown);
  EXPECT_EQ(full->splits[0].ratio, 1.0);

  for (auto text : {R"({"splits":null})", R"({"splits":[{"direction":"vertical","second":true}]})",
                    R"({"tab":{"id":"t","title":"T","position":1.5}})",
                    R"({"tab":{"id":"t","title":"T","position":1e2}})",
                    R"({"tab":{"id":"t","title":"T","position":4294967296}})",
                    R"({"workspace":{"id":"w","position":1}})", R"([])"}) {
    EXPECT_FALSE(take(text)) << text;
  }
}

TEST_F(SessionRealHost, APlacementReachesTheHostNamedAndShowsInItsSessionList) {
  spawn("w1", "place-1");
  ASSERT_TRUE(place_terminal(*state_, "w1", std::nullopt, "place-1", {}));
  auto listed = session("place-1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->placement, host::SessionPlacement{});

  auto placement = app::ArgType<host::SessionPlacement>::take(Json::parse(
      R"({"title":"T","splits":[{"direction":"diagonal","ratio":0.25,"second":true}]})"));
  ASSERT_TRUE(placement);
  ASSERT_TRUE(place_terminal(*state_, "w1", std::nullopt, "place-1", *placement));
  listed = session("place-1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->placement, *placement);

  auto elsewhere = place_terminal(*state_, "w1", std::string("m9"), "place-1", {});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code_name(), "notConnected");
  // The host decides about a window that does not own the session.
  auto other = place_terminal(*state_, "w2", std::nullopt, "place-1", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code_name(), "attachedElsewhere");
}

TEST_F(SessionRealHost, AWatchedPathSendsNullOnItsChannelAndIdsAreTakenOnlyPastTheRouteCheck) {
  spawn("w1", "files-1");
  auto dir = host::testing::fresh_dir();
  auto channel = std::make_shared<RecordingChannel>(4);

  auto refused = watch_path_blocking(*state_, "files-1", "w2", dir.string(), channel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "sessionNotFound");
  EXPECT_EQ(refused.error().message(), "No session runs under files-1");

  auto watch = watch_path_blocking(*state_, "files-1", "w1", dir.string(), channel);
  ASSERT_TRUE(watch) << watch.error().message();
  EXPECT_EQ(*watch, 0u);
  std::ofstream(dir / "touched") << "";
  ASSERT_TRUE(eventually([&] { return !channel->messages().empty(); }));
  EXPECT_EQ(channel->messages()[0], (std::vector<std::uint8_t>{'n', 'u', 'l', 'l'}));

  auto second = watch_path_blocking(*state_, "files-1", "w1", dir.string(), channel);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 1u);
  // Any window ends a watch by its id; an id not (or no longer) in the table is no error.
  for (std::uint64_t id : {0u, 0u, 1u, 77u}) EXPECT_TRUE(unwatch_path_blocking(*state_, id));
  EXPECT_EQ(watch_count(*state_), 0u);

  auto file = read_text_file(*state_, "w1", "files-1", (dir / "touched").string(), std::nullopt);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->content, "");
  auto entries = list_dir(*state_, "w1", "files-1", dir.string(), "", host::PathKind::file);
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "touched");
  EXPECT_TRUE((*entries)[0].is_file);
  auto missing = read_text_file(*state_, "w1", "files-1", (dir / "nope").string(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code_name(), "io");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST_F(SessionRealHost, TheRunnerGivesOutputAndExitCodeAndLeavesNoPromptSession) {
  spawn("w1", "run-1");
  RunQuestions questions;
  auto spec = [](std::string program, std::vector<std::string> args) {
    host::RunSpec s;
    s.program = std::move(program);
    s.args = std::move(args);
    s.cwd = "/";
    s.prompt_session = "ps-1";
    return s;
  };
  auto ran = execute_command(*state_, questions, "w1", "run-1",
                             spec("sh", {"-c", "echo out; echo err >&2; exit 3"}), {"prompt"});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(*ran, (host::RunResult{"out\n", "err\n", 3, false}));

  auto slow = spec("sleep", {"5"});
  slow.timeout_ms = 200;
  auto timed_out = execute_command(*state_, questions, "w1", "run-1", slow, {});
  ASSERT_TRUE(timed_out) << timed_out.error().message();
  EXPECT_EQ(timed_out->exit_code, 124);
  EXPECT_FALSE(questions.find_prompt_session("ps-1"));

  auto other = execute_command(*state_, questions, "w2", "run-1", spec("true", {}), {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code_name(), "sessionNotFound");
}

// This machine's host as a script: the test reads what each command sends and answers it.
class SessionScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = std::make_shared<RecordingWindows>();
    state_ = make_state(scripted_.endpoint(), windows_);
    auto accepted = std::async(std::launch::async, [&] { return scripted_.accept_opened(); });
    auto connection = state_->connect_local_host();
    ASSERT_TRUE(connection) << connection.error().message();
    connection_ = *connection;
    peer_ = accepted.get();
  }
  void TearDown() override { state_->close_all_host_connections(); }

  // A route of `label` for the terminal on this machine's connection, with a live stream.
  std::uint64_t route(const std::string& label, const std::string& id) {
    auto stream = state_->relay().output_streams.register_output_stream(
        std::nullopt, std::make_shared<RecordingChannel>(9));
    auto claim = state_->tables().claim_terminal_route(
        id, TerminalRoute{label, std::nullopt, connection_->identity(), stream});
    EXPECT_TRUE(claim);
    claim->commit();
    return stream;
  }
  std::optional<testing::Sent> next(std::chrono::milliseconds limit = 10s) {
    return sent(ScriptedHost::next(peer_, limit));
  }

  ScriptedHost scripted_;
  std::shared_ptr<RecordingWindows> windows_;
  std::shared_ptr<HostState> state_;
  std::shared_ptr<hosts::HostConnection> connection_;
  platform::Socket peer_;
};

TEST_F(SessionScripted, ALineEditorActionGoesOnlyAlongTheCallersRouteWithItsPayloadUntouched) {
  route("w1", "le-1");
  auto refused = run_line_editor_action(*state_, "w2", "le-1", "accept", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "sessionNotFound");
  EXPECT_EQ(refused.error().message(), "No session runs under le-1");
  EXPECT_FALSE(next(300ms));

  auto done = std::async(std::launch::async, [&] {
    return run_line_editor_action(*state_, "w1", "le-1", "accept", "{not json");
  });
  auto request = next();
  ASSERT_TRUE(request && request->id);
  EXPECT_EQ(request->request,
            host::Request(host::req::PtyLineEditorAction{"le-1", "accept", "{not json"}));
  ScriptedHost::reply(peer_, *request->id, host::Response{host::resp::Done{}});
  EXPECT_TRUE(done.get());
}

TEST_F(SessionScripted, AClosedPaneForgetsOnlyTheCallersStateThenPostsToTheHostNamed) {
  const auto owner_stream = route("wa", "pane-1");
  const auto watch_stream = state_->relay().output_streams.register_output_stream(
      std::nullopt, std::make_shared<RecordingChannel>(8));
  state_->tables().insert_watch(
      hosts::WatchRoute{"pane-1", "wb", std::nullopt, connection_->identity(), watch_stream});
  state_->tables().set_shown_elsewhere("pane-1", "wb");

  ASSERT_TRUE(pane_closed_blocking(*state_, "pane-1", "wb", std::nullopt));
  EXPECT_EQ(state_->tables().find_route("pane-1")->window_label, "wa");
  EXPECT_TRUE(state_->relay().output_streams.contains(owner_stream));
  EXPECT_FALSE(state_->tables().find_watch_for_window("wb", "pane-1"));
  EXPECT_FALSE(state_->relay().output_streams.contains(watch_stream));
  EXPECT_FALSE(state_->tables().shown_elsewhere("pane-1"));
  auto posted = next();
  ASSERT_TRUE(posted);
  EXPECT_FALSE(posted->id);
  EXPECT_EQ(posted->request, host::Request(host::req::PaneClosed{"pane-1", "wb"}));

  // The owner's pane, for a paired machine no longer connected: forgotten here all the same.
  auto closed = pane_closed_blocking(*state_, "pane-1", "wa", std::string("m1"));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code_name(), "notConnected");
  EXPECT_FALSE(state_->tables().find_route("pane-1"));
  EXPECT_FALSE(state_->relay().output_streams.contains(owner_stream));
  EXPECT_FALSE(next(300ms));
}

TEST_F(SessionScripted, AWatchEndedWhileItsRequestWaitsIsDroppedTwiceAndStillAnswered) {
  route("w1", "watch-1");
  auto channel = std::make_shared<RecordingChannel>(5);
  auto watched = std::async(std::launch::async, [&] {
    return watch_path_blocking(*state_, "watch-1", "w1", "/tmp", channel);
  });
  auto request = next();
  ASSERT_TRUE(request && request->id);
  auto* watch = std::get_if<host::req::WatchPath>(&request->request);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->path, "/tmp");
  // The window is destroyed meanwhile.
  end_path_watches_of_window(*state_, "w1");
  auto first = next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request, host::Request(host::req::UnwatchPath{watch->watch}));
  ScriptedHost::reply(peer_, *request->id, host::Response{host::resp::Done{}});
  auto id = watched.get();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, watch->watch);
  auto second = next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request, host::Request(host::req::UnwatchPath{watch->watch}));

  // A refused watch leaves no entry and sends no unwatchPath.
  auto refused = std::async(std::launch::async, [&] {
    return watch_path_blocking(*state_, "watch-1", "w1", "/nope", channel);
  });
  request = next();
  ASSERT_TRUE(request && request->id);
  ScriptedHost::reply(peer_, *request->id,
                      std::unexpected(host::HostError{host::HostErrorCode::io, "no such path"}));
  auto answer = refused.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code_name(), "io");
  EXPECT_EQ(watch_count(*state_), 0u);
  EXPECT_FALSE(next(300ms));
}

TEST_F(SessionScripted, AWatchGoesWithItsLostConnectionAndUnwatchingItSendsNothing) {
  route("w1", "lost-1");
  auto watched = std::async(std::launch::async, [&] {
    return watch_path_blocking(*state_, "lost-1", "w1", "/tmp",
                               std::make_shared<RecordingChannel>(5));
  });
  auto request = next();
  ASSERT_TRUE(request && request->id);
  ScriptedHost::reply(peer_, *request->id, host::Response{host::resp::Done{}});
  auto id = watched.get();
  ASSERT_TRUE(id);
  EXPECT_EQ(watch_count(*state_), 1u);
  peer_.close();
  connection_->reader_ended()->wait();
  EXPECT_EQ(watch_count(*state_), 0u);
  EXPECT_TRUE(unwatch_path_blocking(*state_, *id));
}

TEST_F(SessionScripted, ARunWithoutARouteOwnsAndDisownsItsSessionAndClosesItsQuestions) {
  RunQuestions questions;
  host::RunSpec spec;
  spec.program = "true";
  spec.prompt_session = "ps-9";
  auto ran = std::async(std::launch::async, [&] {
    return execute_command(*state_, questions, "w1", "nowhere", spec, {"prompt"});
  });
  auto own = next();
  ASSERT_TRUE(own && own->id);
  EXPECT_EQ(own->request, host::Request(host::req::OwnPrompts{"ps-9"}));
  // A question of the run still waits for its window when the run ends.
  auto session = questions.find_prompt_session("ps-9");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->window, "w1");
  EXPECT_EQ(session->answers, std::vector<std::string>{"prompt"});
  auto slot = std::make_shared<AnswerSlot>();
  questions.insert_pending("q1", {"w1", "ps-9", slot});
  questions.insert_pending("q2", {"w1", "ps-other", std::make_shared<AnswerSlot>()});
  ScriptedHost::reply(peer_, *own->id, host::Response{host::resp::Done{}});

  auto result = ran.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code_name(), "sessionNotFound");
  auto disown = next();
  ASSERT_TRUE(disown);
  EXPECT_FALSE(disown->id);
  EXPECT_EQ(disown->request, host::Request(host::req::DisownPrompts{"ps-9"}));
  EXPECT_FALSE(questions.find_prompt_session("ps-9"));
  EXPECT_EQ(slot->wait(), std::nullopt);
  EXPECT_FALSE(questions.find_pending_run_question("q1"));
  EXPECT_TRUE(questions.find_pending_run_question("q2"));
  auto events = windows_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "w1");
  EXPECT_EQ(events[0].event, "run-question-closed");
  EXPECT_EQ(events[0].payload, (Json{{"requestId", "q1"}}));

  // Refused ownership: no run and no disownPrompts.
  auto refused = std::async(std::launch::async, [&] {
    return execute_command(*state_, questions, "w1", "nowhere", spec, {});
  });
  own = next();
  ASSERT_TRUE(own && own->id);
  ScriptedHost::reply(peer_, *own->id,
                      std::unexpected(host::HostError{host::HostErrorCode::invalidRequest, "no"}));
  auto answer = refused.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code_name(), "invalidRequest");
  EXPECT_FALSE(next(300ms));
  EXPECT_FALSE(questions.find_prompt_session("ps-9"));
}

TEST(CommandsRunQuestions, TokensAreFreshPerRegistrationAndMatchOnlyExactly) {
  RunQuestions questions;
  auto first = questions.register_prompt_session("s", "w1", {"prompt"});
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first[12], '4');
  EXPECT_NE(std::string("89ab").find(first[16]), std::string::npos);
  auto second = questions.register_prompt_session("s", "w2", {"credential"});
  EXPECT_NE(first, second);
  EXPECT_EQ(questions.find_prompt_session("s")->window, "w2");
  EXPECT_TRUE(questions.run_token_matches("s", second));
  for (auto [session, token] : {std::pair{"s", first}, std::pair{"s", second.substr(1)},
                                std::pair{"s", second + "0"}, std::pair{"t", second}})
    EXPECT_FALSE(questions.run_token_matches(session, token)) << session << " " << token;
}

}  // namespace
}  // namespace zelto::commands
