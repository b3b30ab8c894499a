// The dispatcher: the fixed table, exact-name lookup, argument reading with the texts the front end
// knows, state lookup, and immediate versus task answers, on a real application.
#include "src/dispatcher/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/expected.h"
#include "src/commands/command_list.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/dispatcher/record_args.h"
#include "tests/e2e_support.h"

namespace zelto::app {
namespace {

using testing::Answer;
using testing::call;
using testing::in_app;

TEST(LibDispatcherTable, HoldsTheSeventyEightNamesWithTheirKinds) {
  std::set<std::string_view> names;
  std::vector<std::size_t> immediate_rows;
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    names.insert(kCommandTable[i].name);
    // Rows are counted from 1, so window_receive_quit, at index 1, is row 2 in the list below.
    if (kCommandTable[i].kind == CommandKind::immediate) immediate_rows.push_back(i + 1);
  }
  // The set drops duplicates, so 78 entries prove that no name stands in the table twice.
  EXPECT_EQ(names.size(), 78u);
  // Inserting or moving a row shifts the numbers after it, so this list has to change along with
  // the table.
  EXPECT_EQ(immediate_rows, (std::vector<std::size_t>{2,  3,  9,  15, 17, 18, 19, 22, 32, 37, 38,
                                                      40, 41, 43, 51, 53, 55, 56, 60, 61, 62, 63,
                                                      64, 66, 67, 68, 71, 72, 74, 75, 76}));
  EXPECT_EQ(kCommandTable.front().name, "window_prepare_quit");
  EXPECT_EQ(kCommandTable.back().name, "updater_install");
}

// Each family checks its own names; other families join the list as they land.
TEST(LibDispatcherTable, TheApplicationRegistersTheDatabaseAndFactCommands) {
  // Checks the registry the application really uses, and only for the presence of these names, so
  // further commands do not break it.
  auto names = command_registry().registered();
  for (std::string_view name :
       {"db_open", "db_execute", "db_select", "db_batch", "get_default_config",
        "get_keyboard_layout", "get_zelto_home_dir", "get_zelto_config_file_path",
        "get_zelto_db_file_path", "get_zelto_log_file_path", "get_cli_config_set_overrides",
        "zelto_starter_path"}) {
    EXPECT_NE(std::ranges::find(names, name), names.end()) << name;
  }
}

TEST(LibDispatcherTable, RegisteringANameOutsideTheTableOrTwiceAborts) {
  // In this style the child process starts the test binary anew instead of continuing from a fork,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CommandRegistry().add("no_such_command", {}), "not in the table");
  // The first add fills the slot and returns. The abort comes from the second, which finds the
  // slot taken.
  EXPECT_DEATH(
      {
        CommandRegistry r;
        r.add("pty_ack", [](CommandCall&) -> CommandResult { return Json(); });
        r.add("pty_ack", [](CommandCall&) -> CommandResult { return Json(); });
      },
      "registered twice");
}

// Records which calls got all the way through the body. An empty list shows that the rejected
// calls stopped before their effect.
struct QuitStateForTest {
  std::vector<std::string> answered;
};

// The fields tuple ties JSON keys to members, so the page's "requestId" fills request_id. Its
// order shows in the results: with requestId missing and accepted of the wrong type, the rejection
// names requestId.
struct AnswerQuitArgs {
  std::string request_id;
  bool accepted = false;
  static constexpr auto fields = std::tuple{json::field("requestId", &AnswerQuitArgs::request_id),
                                            json::field("accepted", &AnswerQuitArgs::accepted)};
};
struct AckArgs {
  std::uint32_t channel = 0;
  std::uint32_t seq = 0;
  static constexpr auto fields =
      std::tuple{json::field("channel", &AckArgs::channel), json::field("seq", &AckArgs::seq)};
};
// Shows two ways for an argument to be absent: host becomes an empty optional, while window keeps
// its initial value "own" because its field is marked or_default.
struct AttachArgs {
  std::optional<std::string> host;
  std::string window = "own";
  static constexpr auto fields =
      std::tuple{json::field("host", &AttachArgs::host),
                 json::field("window", &AttachArgs::window).or_default()};
};

using commands::read_args;

// Bodies shaped like the front end's commands, to check the reading order and texts.
CommandRegistry test_registry() {
  // The bodies capture nothing, so one registry can serve several calls. Tests keep it in a local
  // that outlives the application run, because tasks point into it.
  CommandRegistry r;
  r.add("window_answer_quit", [](CommandCall& c) -> CommandResult {
    // The state is asked for before the arguments, and a failure returns at once. A later test
    // depends on this order.
    ZELTO_TRY(quit, c.state<QuitStateForTest>("quit"));
    ZELTO_TRY(a, read_args<AnswerQuitArgs>(c));
    quit.get().answered.push_back(a.request_id);
    return Json();
  });
  r.add("pty_ack", [](CommandCall& c) -> CommandResult {
    ZELTO_TRY(a, read_args<AckArgs>(c));
    // Echoes the parsed number, so a test can see that a value at the limit came through
    // unchanged.
    return Json(a.seq);
  });
  r.add("pty_attach", [](CommandCall& c) -> CommandResult {
    ZELTO_TRY(a, read_args<AttachArgs>(c));
    // Returns both arguments as the body saw them, with a visible text standing for an absent
    // host.
    return Json::array({a.host ? Json(*a.host) : Json("this machine"), a.window});
  });
  r.add("set_runnable_actions", [](CommandCall& c) -> CommandResult {
    // Reads through CommandCall directly and not through read_args, so the list reader is tested
    // as well.
    auto dispatched = c.arg<std::vector<std::string>>("dispatched");
    if (!dispatched) return std::unexpected(dispatched.error());
    return Json(*dispatched);
  });
  r.add("host_connections", [](CommandCall&) -> CommandResult {
    // A rejection the body makes itself, already in object form. It must reach the page without
    // being wrapped in an argument text.
    return std::unexpected(Json{{"code", "hostNotStarted"}, {"message", "not started"}});
  });
  r.add("db_select", [](CommandCall& c) -> CommandResult {
    // A task that waits until told: a later task may answer first.
    auto wait = c.arg<bool>("wait");
    if (!wait) return std::unexpected(wait.error());
    // Holds its pool thread for 300 ms, long enough for a call dispatched after it to answer
    // first.
    if (*wait) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The answer tells which thread ran the body: false means that it ran off the UI thread.
    return Json(c.app().on_main_thread());
  });
  return r;
}

TEST(LibDispatcher, NamesMatchOnlyExactly) {
  auto registry = test_registry();
  in_app([&](testing::zw::App& app) {
    // The body asks for this state first, so without it the valid call further down would be
    // rejected.
    app.manage(std::make_shared<QuitStateForTest>());
    for (const char* name : {"window_answer_quiT", "window_answer_quit ", "", "nope",
                             "window_prepare_quit" /* in the table, not registered */}) {
      // An empty result means that dispatch_command returned false. The names cover a change of
      // case, a trailing blank, the empty name, an unknown one and a table row without a body.
      EXPECT_FALSE(call(registry, app, name)) << name;
    }
    auto ok = call(registry, app, "window_answer_quit", {{"requestId", "r1"}, {"accepted", true}});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->value, Json());
    // Exactly one entry: none of the near misses above ran the body.
    EXPECT_EQ(app.state<QuitStateForTest>().answered, std::vector<std::string>{"r1"});
  });
}

TEST(LibDispatcher, ArgumentRejectionTexts) {
  auto registry = test_registry();
  // The rejection is compared whole, so a change of wording in the dispatcher shows up here.
  struct Case {
    const char* command;
    Json args;
    std::string rejection;
  };
  const std::vector<Case> cases = {
      {"window_answer_quit",
       {{"accepted", "yes"}},
       "invalid args `requestId` for command `window_answer_quit`: command window_answer_quit "
       "missing required key requestId"},
      {"window_answer_quit",
       {{"requestId", nullptr}, {"accepted", true}},
       "invalid args `requestId` for command `window_answer_quit`: command window_answer_quit "
       "missing required key requestId"},
      {"window_answer_quit",
       {{"requestId", "r"}, {"accepted", "true"}},
       "invalid args `accepted` for command `window_answer_quit`: invalid type: string \"true\", "
       "expected a boolean"},
      {"pty_ack",
       {{"channel", 1}, {"seq", -1}},
       "invalid args `seq` for command `pty_ack`: invalid value: integer `-1`, expected u32"},
      {"pty_ack",
       {{"channel", 1}, {"seq", 1.5}},
       "invalid args `seq` for command `pty_ack`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"pty_ack",
       {{"channel", 4294967296u}, {"seq", 1}},
       "invalid args `channel` for command `pty_ack`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"set_runnable_actions",
       {{"dispatched", {"a", 2}}},
       "invalid args `dispatched` for command `set_runnable_actions`: invalid type: integer `2`, "
       "expected a string"},
  };
  in_app([&](testing::zw::App& app) {
    app.manage(std::make_shared<QuitStateForTest>());
    for (const auto& c : cases) {
      auto answer = call(registry, app, c.command, c.args);
      // Separates the two kinds of failure: the command has to be found, and only then is its
      // answer expected to be a rejection.
      ASSERT_TRUE(answer) << c.command;
      EXPECT_FALSE(answer->ok) << c.args.dump();
      EXPECT_EQ(answer->value, Json(c.rejection)) << c.args.dump();
    }
    // Each window_answer_quit case failed while its arguments were read, so the body never reached
    // the line that records the request.
    EXPECT_TRUE(app.state<QuitStateForTest>().answered.empty());
    // The largest u32 is still accepted, one below the 4294967296 refused above, and 0 counts as a
    // given value and not as a missing one.
    EXPECT_EQ(call(registry, app, "pty_ack", {{"channel", 0}, {"seq", 4294967295u}})->value,
              Json(4294967295u));
  });
}

TEST(LibDispatcher, OptionalNullIsNoneAndBodyErrorsPassUnchanged) {
  auto registry = test_registry();
  in_app([&](testing::zw::App& app) {
    // An explicit null and a key left out, as in the next call, must give the same answer.
    EXPECT_EQ(call(registry, app, "pty_attach", {{"host", nullptr}})->value,
              Json::array({"this machine", "own"}));
    EXPECT_EQ(call(registry, app, "pty_attach")->value, Json::array({"this machine", "own"}));
    EXPECT_EQ(call(registry, app, "pty_attach", {{"host", "m1"}, {"window", "w2"}})->value,
              Json::array({"m1", "w2"}));
    // A defaulted argument is optional, but of its type when given.
    EXPECT_EQ(call(registry, app, "pty_attach", {{"window", 3}})->value,
              "invalid args `window` for command `pty_attach`: invalid type: integer `3`, "
              "expected a string");
    auto failed = call(registry, app, "host_connections");
    EXPECT_FALSE(failed->ok);
    // Code and message arrive just as the body built them, still as an object.
    EXPECT_EQ(failed->value, (Json{{"code", "hostNotStarted"}, {"message", "not started"}}));
  });
}

// Bodies that throw, called by a page over the real bridge of a real window: each call fails in
// its command's form, the command error object for the host and terminal commands, a text for the
// others, immediate or task alike.
TEST(LibDispatcher, ABodyThatThrowsFailsInItsCommandsFormOverTheBridge) {
  // The process id keeps test runs that overlap on one machine out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zelto-dispatch-bridge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Has to be set before the application runs, since the page thread learns the window's address
  // from this file.
  platform::set_env("ZELTO_BROWSER_URLS", (dir / "urls").string());
  CommandRegistry registry;
  // The four commands cover a task and an immediate command with error objects, then two tasks
  // that answer with text.
  registry.add("host_sessions", [](CommandCall&) -> CommandResult {
    throw std::runtime_error("the host table went away");
  });
  registry.add("pty_write", [](CommandCall&) -> CommandResult {
    throw std::logic_error("a write without a route");
  });
  registry.add("db_select", [](CommandCall&) -> CommandResult {
    throw std::runtime_error("the statement cache went away");
  });
  // An int is not a std::exception, so this one goes through the catch-all branch of run_body and
  // has no message of its own.
  registry.add("db_execute", [](CommandCall&) -> CommandResult { throw 5; });

  testing::zw::AppConfig config;
  config.backend = testing::zw::BackendKind::browser;
  config.runtime_threads = 2;
  config.invoke = [&](testing::zw::App& app, testing::zw::Invoke& invoke) {
    return dispatch_command(registry, app, invoke);
  };
  // Filled by the page thread and read by the test only after the join, so it needs no lock.
  std::vector<Json> errors;
  std::thread page;
  config.setup = [&](testing::zw::App& app) -> std::expected<void, std::string> {
    testing::zw::WindowOptions main;
    main.label = "main";
    if (auto built = app.build_window(main); !built) return std::unexpected("no window");
    // Runs beside the application, because setup has to return before the window can serve calls.
    // It copies app but refers to the test's other locals, which therefore have to outlive it.
    page = std::thread([&, app]() mutable {
      std::string urls;
      // Waits up to 500 times 10 ms, about 5 seconds. The loop looks for the newline and not just
      // for some text, so a half-written line is not taken for the address.
      for (int i = 0; i < 500 && urls.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        urls = e2e::slurp(dir / "urls");
      }
      // "main <url>": the window's label, then its address
      const auto line = urls.substr(0, urls.find('\n'));
      const auto address = e2e::page_address(line.substr(line.find(' ') + 1));
      e2e::BridgeClient bridge(address.port, address.secret);
      for (const char* command : {"host_sessions", "pty_write", "db_select", "db_execute"}) {
        auto reply = bridge.call(command);
        // The default is true, so a reply without an "ok" key fails the check instead of passing
        // as a rejection.
        EXPECT_FALSE(reply.value("ok", true)) << command;
        errors.push_back(reply["error"]);
      }
      // Ends the run below with code 0. Without it the test would keep waiting in run.
      app.exit(0);
    });
    return {};
  };
  EXPECT_EQ(testing::zw::run(std::move(config)), 0);
  // Comes before the directory is removed and the errors are read, as the thread uses both. A
  // thread still joinable at its destruction would also end the process.
  page.join();
  std::filesystem::remove_all(dir);
  // In the order of the calls: two error objects, then two texts, the last being the fixed
  // sentence for an exception without a message.
  EXPECT_EQ(errors, (std::vector<Json>{
                        Json{{"code", "internal"}, {"message", "the host table went away"}},
                        Json{{"code", "internal"}, {"message", "a write without a route"}},
                        Json("the statement cache went away"),
                        Json("The command failed for a reason it could not name"),
                    }));
}

// Neither the state nor any argument is given, so both could be reported. The text about the state
// wins because the body asks for it first.
TEST(LibDispatcher, AStateNeverManagedRejectsBeforeAnyArgumentIsRead) {
  auto registry = test_registry();
  in_app([&](testing::zw::App& app) {
    auto answer = call(registry, app, "window_answer_quit");
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value,
              "state not managed for field `quit` on command `window_answer_quit`. You must call "
              "`.manage()` before using this command");
  });
}

TEST(LibDispatcher, ImmediateAnswersBeforeReturningTasksAnswerLaterInTheirOwnOrder) {
  auto registry = test_registry();
  in_app([&](testing::zw::App& app) {
    // Uses dispatch_command and a future for the answer, so the test can look at the moment
    // between dispatch and answer.
    auto [immediate, immediate_answer] =
        testing::make_call("set_runnable_actions", {{"dispatched", {"a"}}});
    ASSERT_TRUE(dispatch_command(registry, app, immediate));
    // A wait of zero seconds only asks for the status: the answer must have been there when
    // dispatch_command returned.
    EXPECT_EQ(immediate_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    auto [slow, slow_answer] = testing::make_call("db_select", {{"wait", true}});
    auto [fast, fast_answer] = testing::make_call("db_select", {{"wait", false}});
    ASSERT_TRUE(dispatch_command(registry, app, slow));
    ASSERT_TRUE(dispatch_command(registry, app, fast));
    // Off the UI thread, and the second call is not held behind the first.
    EXPECT_EQ(fast_answer.get().value, Json(false));
    // Holds as long as the fast call answers within the 300 ms the slow one sleeps.
    EXPECT_NE(slow_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(slow_answer.get().value, Json(false));

    // A task's argument errors come from the task.
    auto [bad, bad_answer] = testing::make_call("db_select", Json::object());
    // Dispatch still returns true, since the missing argument is found only once the task runs.
    ASSERT_TRUE(dispatch_command(registry, app, bad));
    EXPECT_EQ(bad_answer.get().value,
              "invalid args `wait` for command `db_select`: command db_select missing required key "
              "wait");
  });
}

}  // namespace
}  // namespace zelto::app
