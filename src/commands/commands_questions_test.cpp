// Run questions, agent questions and runnable actions, and agent programs: the askers against
// windows that record what they are sent, the commands through the real dispatcher of a real
// application, and programs run as real processes.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/random.h"
#include "src/actions/action_table.h"
#include "src/commands/agent_programs.h"
#include "src/commands/agent_questions.h"
#include "src/commands/questions.h"
#include "src/commands/runnable_actions.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/host_client/host_client_test_support.h"
#include "src/run_questions/run_questions.h"

namespace zelto::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The defaulted equality compares label, event and payload together, so a test can check a whole
// event, or a whole list of them, in one expectation.
struct Sent {
  std::string label;
  std::string event;
  json payload;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Windows by label, the one the user works in, and every event sent to them.
class RecordingQuestionWindows final : public QuestionWindows {
 public:
  explicit RecordingQuestionWindows(std::set<std::string> open, std::optional<std::string> focused)
      : open_(std::move(open)), focused_(std::move(focused)) {}
  // A std::set of strings with the default ordering can't be searched by string_view, so the label
  // is copied into a string first.
  bool is_open(std::string_view label) const override { return open_.contains(std::string(label)); }
  // Returned as given to the constructor, without a check against the open set; nullopt plays a
  // user with no window at all.
  std::optional<std::string> focused_or_any() const override { return focused_; }
  // Called from whichever thread asks, often one started with std::async. The lock ends before the
  // notify, so a woken waiter can take the mutex straight away.
  void emit_to(std::string_view label, std::string_view event, const json& payload) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back({std::string(label), std::string(event), payload});
    }
    cv_.notify_all();
  }
  // Hands out a copy made under the lock, so a test can index into it while another thread is
  // still sending.
  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The payload of the `count`-th event, once it came.
  json wait_for(std::size_t count) const {
    // `count` starts at 1 and covers events since construction. The predicate is checked before
    // sleeping, so an event that came earlier is not missed. After 10 s the expectation fails and
    // a null value is returned, which avoids reading past the end of the list.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return sent_.size() >= count; }));
    return sent_.size() >= count ? sent_[count - 1].payload : json();
  }

 private:
  std::set<std::string> open_;
  std::optional<std::string> focused_;
  // Mutable, like the condition variable, because the const readers have to lock and wait too.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Sent> sent_;
};

using Kind = RunQuestionOutcome::Kind;

// Walks through the refusals first, then one question that is answered. Session "s1" belongs to
// the open window "w1"; "s-closed" belongs to "gone", which is not in the open set.
TEST(RunQuestionAsking, OnlyASessionsWindowIsAskedForAKindItTakesAndOnlyItsAnswerCounts) {
  RunQuestions questions;
  RecordingQuestionWindows windows({"w1"}, "w1");
  questions.register_prompt_session("s1", "w1", {"prompt"});
  questions.register_prompt_session("s-closed", "gone", {"prompt"});

  // Three refusals before any window is involved: an unknown session, a kind the session did not
  // register, and a kind that differs only in case, since kinds are matched exactly.
  EXPECT_EQ(ask_run_question(windows, questions, "s9", "prompt", 1).kind, Kind::not_asked);
  EXPECT_EQ(ask_run_question(windows, questions, "s1", "credential", 1).kind, Kind::not_asked);
  EXPECT_EQ(ask_run_question(windows, questions, "s1", "Prompt", 1).kind, Kind::not_asked);
  // Added after the first three refusals, so the single line expected below must come from the
  // question for the closed window.
  auto logged = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  log::add_sink(logged);
  EXPECT_EQ(ask_run_question(windows, questions, "s-closed", "prompt", 1).kind, Kind::not_asked);
  // Covers all four refusals above: not one of them sent an event.
  EXPECT_TRUE(windows.sent().empty());
  auto lines = logged->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find("[run_questions] [warning] question for a closed window gone; unanswered"),
      std::string::npos)
      << lines[0];

  // Asking blocks until the answer comes, so it needs its own thread. With a deferred launch it
  // would not start before get(), and the wait for its event below would run out.
  auto asked = std::async(std::launch::async, [&] {
    return ask_run_question(windows, questions, "s1", "prompt", json{{"text", "Password:"}});
  });
  auto question = windows.wait_for(1);
  EXPECT_EQ(windows.sent()[0].label, "w1");
  EXPECT_EQ(windows.sent()[0].event, "run-question");
  // The id is random, so it is read from the event first and then put into the expected object.
  // Comparing the whole object also catches an extra member.
  const std::string id = question["requestId"];
  EXPECT_EQ(question, (json{{"requestId", id},
                            {"sessionId", "s1"},
                            {"kind", "prompt"},
                            {"payload", {{"text", "Password:"}}}}));
  // A version 4 UUID without dashes: 32 hex digits, with the version digit at index 12 and the
  // variant digit, one of 8, 9, a or b, at index 16.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);

  // A wrong window or an unknown id is refused without using up the question, which is why the
  // third call still succeeds. That one takes the question, so the fourth finds nothing to answer.
  EXPECT_FALSE(answer_run_question(questions, id, "w2", json("x")));
  EXPECT_FALSE(answer_run_question(questions, "no-such-id", "w1", json("x")));
  EXPECT_TRUE(answer_run_question(questions, id, "w1", json("s3cret")));
  EXPECT_FALSE(answer_run_question(questions, id, "w1", json("again")));
  auto outcome = asked.get();
  EXPECT_EQ(outcome.kind, Kind::answered);
  EXPECT_EQ(outcome.value, "s3cret");
  EXPECT_EQ(windows.sent().size(), 1u);  // an answered question gets no closing event
}

// Two ways for a question to end without an answer, the time limit and the end of its session,
// followed by answers that carry no value.
TEST(RunQuestionAsking, ATimeLimitOrTheRunsEndClosesTheQuestionForItsWindow) {
  RunQuestions questions;
  RecordingQuestionWindows windows({"w1"}, "w1");
  questions.register_prompt_session("s1", "w1", {"prompt"});

  // Nobody answers, so this can run on the test's own thread: it comes back by itself after 200
  // ms.
  auto timed = ask_run_question_within(windows, questions, "s1", "prompt", 1, 200ms);
  EXPECT_EQ(timed.kind, Kind::unanswered);
  auto sent = windows.sent();
  // The question and its closing event. The closing one goes to the same window and carries just
  // the request id, enough for the window to find what to dismiss.
  ASSERT_EQ(sent.size(), 2u);
  const std::string id = sent[0].payload["requestId"];
  EXPECT_EQ(sent[1], (Sent{"w1", "run-question-closed", json{{"requestId", id}}}));
  // The question stopped being pending when its time ran out, so a late answer is turned down.
  EXPECT_FALSE(answer_run_question(questions, id, "w1", json("late")));

  auto pending = std::async(
      std::launch::async, [&] { return ask_run_question(windows, questions, "s1", "prompt", 2); });
  // Events 1 and 2 are the timed question and its closing, so the new question is the third.
  const std::string second = windows.wait_for(3)["requestId"];
  // The session's end is announced through the windows passed to end_prompt_session, so the
  // closing event lands in this second recorder and `windows` stays at three events.
  hosts::testing::RecordingWindows ended;
  questions.end_prompt_session("s1", ended);
  // Ending the session must wake the blocked asker; otherwise get() would hang, since this
  // question was asked without a limit.
  EXPECT_EQ(pending.get().kind, Kind::unanswered);
  ASSERT_EQ(ended.events().size(), 1u);
  EXPECT_EQ(ended.events()[0].event, "run-question-closed");
  EXPECT_EQ(ended.events()[0].payload, (json{{"requestId", second}}));
  // A null answer, or none, is an answer without a value: the window did answer.
  questions.register_prompt_session("s2", "w1", {"prompt"});
  for (const auto& given : {std::optional<json>(json(nullptr)), std::optional<json>()}) {
    // Events pile up over the whole test, so the wait is relative: the first pass starts at 3 and
    // waits for the 4th, the second waits for the 5th, as an answered question adds no closing
    // event.
    const auto sent_before = windows.sent().size();
    auto nulled = std::async(std::launch::async, [&] {
      return ask_run_question(windows, questions, "s2", "prompt", 3);
    });
    const std::string asked_id = windows.wait_for(sent_before + 1)["requestId"];
    EXPECT_TRUE(answer_run_question(questions, asked_id, "w1", given));
    const auto outcome = nulled.get();
    EXPECT_EQ(outcome.kind, Kind::answered);
    EXPECT_EQ(outcome.value, nullptr);
  }
}

TEST(RunQuestionAsking, APromptNeedsTheSessionsTokenAndOnlyATextAnswers) {
  RunQuestions questions;
  RecordingQuestionWindows windows({"w1"}, "w1");
  // Registering returns the session's token, which a prompt must present along with the session
  // id.
  auto token = questions.register_prompt_session("s1", "w1", {"prompt"});
  questions.register_prompt_session("s-cred", "w1", {"credential"});

  // A wrong token, and a right token for a session that takes credentials but no prompts, get the
  // same empty prompt answer, and no window hears of either.
  EXPECT_EQ(answer_prompt_question(windows, questions, "s1", "wrong", "P"),
            relayed::Answer{relayed::answer::Prompt{std::nullopt}});
  EXPECT_EQ(answer_prompt_question(windows, questions, "s-cred",
                                   questions.find_prompt_session("s-cred")->token, "P"),
            relayed::Answer{relayed::answer::Prompt{std::nullopt}});
  EXPECT_TRUE(windows.sent().empty());

  // A string answer is passed on as text; a number or an object is accepted from the window but
  // reaches the asker as no text.
  for (auto [reply, expected] : std::vector<std::pair<json, std::optional<std::string>>>{
           {json("alice"), "alice"}, {json(5), std::nullopt}, {json::object(), std::nullopt}}) {
    const auto before = windows.sent().size();
    auto answered = std::async(std::launch::async, [&] {
      return answer_prompt_question(windows, questions, "s1", token, "Username:");
    });
    auto question = windows.wait_for(before + 1);
    // The bare prompt text is wrapped in an object under "text" before it goes to the window.
    EXPECT_EQ(question["payload"], (json{{"text", "Username:"}}));
    EXPECT_TRUE(
        answer_run_question(questions, question["requestId"].get<std::string>(), "w1", reply));
    EXPECT_EQ(answered.get(), relayed::Answer{relayed::answer::Prompt{expected}}) << reply;
  }
}

// ---- Agent questions ---------------------------------------------------------------------------

relayed::Question parse(std::string_view text) {
  auto q = relayed::parse_question(text);
  // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
  // that returns one. The fallback below lets the test go on after the failure is recorded.
  EXPECT_TRUE(q) << text;
  return q ? *q : relayed::Question{zelto::json::Unknown{}};
}

// Everything an agent question needs, without an application. The route lookup captures `this`, so
// the fixture has to stay where it was built; the mutex inside its windows already rules out
// copying.
struct AgentFixture {
  RecordingQuestionWindows windows;
  AgentQuestions pending;
  RunnableActionsState actions;
  std::map<std::string, std::string> routes;
  // Declared last because members are initialized in declaration order and this one is built from
  // those above.
  AgentAnswerContext context;

  explicit AgentFixture(std::optional<std::string> focused, std::chrono::nanoseconds limit = 10s)
      : windows({"w1", "w2"}, std::move(focused)),
        context{windows, pending, actions,
                [this](std::string_view id) -> std::optional<std::string> {
                  // Maps a terminal id to the label of its window; an id that is not in `routes`
                  // yields nullopt, and the question then goes to the focused window.
                  auto it = routes.find(std::string(id));
                  if (it == routes.end()) return std::nullopt;
                  return it->second;
                },
                limit} {}
  // Parses the question from its JSON text and answers it on the calling thread. An "askWindow"
  // question blocks here until its answer or the limit, so tests that answer one call this from
  // another thread.
  relayed::Answer ask(const std::optional<std::string>& terminal, std::string_view question) {
    return answer_agent_question(context, terminal, parse(question));
  }
};

TEST(AgentQuestionAnswers, ActionsAreListedAndRunAsTheFrontEndLastReported) {
  using relayed::ActionStatus;
  // The terminal's window and the focused one differ on purpose, so the label of each event shows
  // which of the two was chosen.
  AgentFixture f("w2");
  f.routes["t1"] = "w1";
  // Before the first report the list is empty, and even "copy", a name from the action table, is
  // not found.
  EXPECT_EQ(f.ask(std::nullopt, R"({"type":"listActions"})"),
            relayed::Answer{relayed::answer::Actions{}});
  EXPECT_EQ(f.ask("t1", R"({"type":"runAction","name":"copy","args":[]})"),
            relayed::Answer{relayed::answer::ActionRun{ActionStatus::not_found}});

  // The first list is dispatched, the second inactive. The report is untidy on purpose: the
  // unknown name is dropped, "copy" appears once although given three times, and being in both
  // lists it counts as dispatched. The result does not follow the reported order either, as "copy"
  // comes before "send_text".
  f.actions.set({"send_text", "copy", "not_an_action", "copy"}, {"open_git", "copy"});
  // Dereferences the lookup unchecked, so it may be called just with names that are in the action
  // table.
  auto description = [](std::string_view name) {
    return std::string(cli::find_action(name)->description);
  };
  const std::vector<relayed::ListedAction> listed = {
      {"copy", description("copy"), ActionStatus::dispatched},
      {"send_text", description("send_text"), ActionStatus::dispatched},
      {"open_git", description("open_git"), ActionStatus::inactive},
  };
  EXPECT_EQ(f.ask(std::nullopt, R"({"type":"listActions"})"),
            relayed::Answer{relayed::answer::Actions{listed}});

  // Name and arguments are joined with colons into one string: "send_text", "a" and "b:c" become
  // "send_text:a:b:c". A colon inside an argument is kept as it is.
  EXPECT_EQ(f.ask("t1", R"({"type":"runAction","name":"send_text","args":["a","b:c"]})"),
            relayed::Answer{relayed::answer::ActionRun{ActionStatus::dispatched}});
  EXPECT_EQ(f.ask(std::nullopt, R"({"type":"runAction","name":"copy","args":[]})"),
            relayed::Answer{relayed::answer::ActionRun{ActionStatus::dispatched}});
  // An inactive action is reported as such and sends nothing; a prompt is not an agent question
  // and gets the unknown answer.
  EXPECT_EQ(f.ask("t1", R"({"type":"runAction","name":"open_git","args":["x"]})"),
            relayed::Answer{relayed::answer::ActionRun{ActionStatus::inactive}});
  EXPECT_EQ(f.ask("t1", R"({"type":"prompt","token":"","prompt":"P"})"),
            relayed::Answer{zelto::json::Unknown{}});
  EXPECT_EQ(f.windows.sent(), (std::vector<Sent>{{"w1", "cli-action", json("send_text:a:b:c")},
                                                 {"w2", "cli-action", json("copy")}}));

  // No focused window and no route for "t1". The missing window is noticed before the action name
  // is looked at, so "nope" gives NoWindow and not not_found. Listing needs no window and still
  // works.
  AgentFixture none(std::nullopt);
  none.actions.set({"copy"}, {});
  for (auto q :
       {R"({"type":"runAction","name":"nope","args":[]})", R"({"type":"askWindow","request":1})",
        R"({"type":"credential","token":"","request":{"operation":"get"}})"})
    EXPECT_EQ(none.ask("t1", q), relayed::Answer{relayed::answer::NoWindow{}}) << q;
  const std::vector<relayed::ListedAction> only_copy = {
      {"copy", description("copy"), ActionStatus::dispatched}};
  EXPECT_EQ(none.ask(std::nullopt, R"({"type":"listActions"})"),
            relayed::Answer{relayed::answer::Actions{only_copy}});
  EXPECT_TRUE(none.windows.sent().empty());
}

TEST(AgentQuestionAnswers, AWindowRequestWaitsForTheAskedWindowsAnswerOrItsTimeLimit) {
  // The limit serves both halves: the first question has to be answered within 300 ms, and the
  // second is left to run out.
  AgentFixture f("w2", 300ms);
  f.routes["t1"] = "w1";
  auto answered = std::async(std::launch::async, [&] {
    return f.ask("t1", R"({"type":"askWindow","request":{"tool":"get_state","arguments":{}}})");
  });
  auto asked = f.windows.wait_for(1);
  EXPECT_EQ(f.windows.sent()[0].label, "w1");
  EXPECT_EQ(f.windows.sent()[0].event, "agent-question");
  const std::string id = asked["requestId"];
  EXPECT_EQ(asked, (json{{"requestId", id},
                         {"terminalId", "t1"},
                         {"request", {{"tool", "get_state"}, {"arguments", json::object()}}}}));
  // As with run questions, an answer from a window that was not asked is refused and leaves the
  // question pending for the right one.
  EXPECT_FALSE(answer_agent_window_question(f.pending, id, "w2", json{{"own", false}}));
  EXPECT_TRUE(answer_agent_window_question(f.pending, id, "w1", json{{"own", true}}));
  auto reply = std::get<relayed::answer::Window>(answered.get()).reply;
  ASSERT_TRUE(reply);
  // The reply travels as JSON text, so it is parsed again before comparing; spacing and member
  // order then don't matter.
  EXPECT_EQ(json::parse(reply->text), (json{{"own", true}}));

  // No route here: the user's window, with the terminal still named; unanswered: null.
  auto unanswered = f.ask("t-elsewhere", R"({"type":"askWindow","request":null})");
  EXPECT_EQ(unanswered, relayed::Answer{relayed::answer::Window{std::nullopt}});
  auto late = f.windows.sent()[1];
  EXPECT_EQ(late.label, "w2");
  EXPECT_EQ(late.payload["terminalId"], "t-elsewhere");
  EXPECT_FALSE(answer_agent_window_question(f.pending, late.payload["requestId"].get<std::string>(),
                                            "w2", json(1)));
  // Both the answered and the timed-out question must be gone, or the pending table would grow
  // with each one.
  EXPECT_EQ(f.pending.size(), 0u);

  // Without a terminal the member is left out; a null answer is a value.
  auto nulled = std::async(std::launch::async, [&] {
    return f.ask(std::nullopt, R"({"type":"askWindow","request":2})");
  });
  // The third event is already the new question: unlike a run question, an agent question that
  // timed out sends no closing event.
  auto third = f.windows.wait_for(3);
  EXPECT_FALSE(third.contains("terminalId"));
  EXPECT_TRUE(answer_agent_window_question(f.pending, third["requestId"].get<std::string>(), "w2",
                                           json(nullptr)));
  auto got = std::get<relayed::answer::Window>(nulled.get()).reply;
  ASSERT_TRUE(got);
  // The text "null" means the window answered null, while an empty reply, as for "t-elsewhere"
  // above, means it did not answer in time.
  EXPECT_EQ(got->text, "null");
}

// ---- The commands through the dispatcher -------------------------------------------------------

TEST(QuestionCommands, TheFourCommandsReadTheirArgumentsAndAnswerForTheCallingWindow) {
  using app::testing::call;
  app::CommandRegistry registry;
  register_question_commands(registry);
  app::testing::in_app([&](window::App& app) {
    // The commands work on these shared states, so they are put in place before the first call;
    // the test reaches the same objects through app.state.
    app.manage(std::make_shared<RunQuestions>());
    app.manage(std::make_shared<AgentQuestions>());
    app.manage(std::make_shared<RunnableActionsState>());

    auto set = call(registry, app, "set_runnable_actions",
                    {{"dispatched", {"copy"}}, {"inactive", {"open_git"}}});
    ASSERT_TRUE(set && set->ok);
    EXPECT_EQ(set->value, nullptr);
    EXPECT_EQ(app.state<RunnableActionsState>().action_status("open_git"),
              relayed::ActionStatus::inactive);
    // Both lists are required. Leaving one out fails the call, and the error names the missing
    // key.
    auto missing = call(registry, app, "set_runnable_actions", {{"dispatched", {"copy"}}});
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value,
              "invalid args `inactive` for command `set_runnable_actions`: command "
              "set_runnable_actions missing required key inactive");

    // A pending agent question of "main": only an answer from "main" takes it, null included.
    auto slot = std::make_shared<AnswerSlot>();
    // Inserted directly, so no asker has to block on another thread; the slot is where the answer
    // will arrive.
    app.state<AgentQuestions>().insert("r1", {"main", slot});
    // A missing answer is an error here, distinct from an explicit null, and it doesn't use up the
    // question: the next call can still take it.
    auto no_answer = call(registry, app, "agent_question_answer", {{"requestId", "r1"}});
    ASSERT_TRUE(no_answer);
    EXPECT_FALSE(no_answer->ok);
    EXPECT_EQ(no_answer->value,
              "invalid args `answer` for command `agent_question_answer`: command "
              "agent_question_answer missing required key answer");
    auto taken =
        call(registry, app, "agent_question_answer", {{"requestId", "r1"}, {"answer", nullptr}});
    ASSERT_TRUE(taken && taken->ok);
    EXPECT_EQ(taken->value, true);
    EXPECT_EQ(slot->wait(), json(nullptr));
    // An answer that comes too late is no error: the call succeeds with the value false.
    auto again = call(registry, app, "agent_question_answer", {{"requestId", "r1"}, {"answer", 1}});
    EXPECT_EQ(again->value, false);

    // A run question of another window stays for it.
    auto run_slot = std::make_shared<AnswerSlot>();
    app.state<RunQuestions>().insert_pending("q1", {"other", "s1", run_slot});
    auto wrong = call(registry, app, "run_question_answer", {{"requestId", "q1"}, {"answer", "x"}});
    ASSERT_TRUE(wrong && wrong->ok);
    EXPECT_EQ(wrong->value, false);
    EXPECT_TRUE(app.state<RunQuestions>().find_pending_run_question("q1"));
    // Shares its slot with "q1", whose refused answer "x" must not have reached it: the wait below
    // has to see the null of "q2".
    app.state<RunQuestions>().insert_pending("q2", {"main", "s1", run_slot});
    // Unlike agent_question_answer, this command may be called without an answer, which is stored
    // as a null.
    auto right = call(registry, app, "run_question_answer", {{"requestId", "q2"}});
    EXPECT_EQ(right->value, true);
    EXPECT_EQ(run_slot->wait(), std::optional<json>(nullptr));  // answered, without a value

    auto bad = call(registry, app, "run_agent_program", {{"program", "x"}, {"args", "y"}});
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    // The random suffix makes sure no installed program has this name. A program that isn't found
    // is a normal result, not a failed call.
    auto unknown = call(registry, app, "run_agent_program",
                        {{"program", "zelto-no-such-program-" + random::uuid_v4_simple()},
                         {"args", json::array()}});
    ASSERT_TRUE(unknown && unknown->ok);
    EXPECT_EQ(unknown->value, (json{{"found", false}, {"exitCode", nullptr}}));
  });
}

// ---- Agent programs ----------------------------------------------------------------------------

// A HOME and XDG_CONFIG_HOME of the test's own, with a folder that only environment.d puts on PATH.
class AgentPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random name keeps test runs side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("zelto-agent-programs-" + random::uuid_v4_simple());
    fs::create_directories(dir_ / "config" / "environment.d");
    fs::create_directories(dir_ / "tools");
    // Saved before they are overwritten, so that TearDown can put them back.
    saved_home_ = getenv_or("HOME");
    saved_xdg_ = getenv_or("XDG_CONFIG_HOME");
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // `${PATH}` is written out literally and left for the reader of the file to expand. The
    // temporary stream closes at the end of the statement, so the file is complete before a test
    // starts a program.
    std::ofstream(dir_ / "config" / "environment.d" / "50-tools.conf")
        << "PATH=" << (dir_ / "tools").string() << ":${PATH}\n";
  }
  // The environment is restored before the folder goes, and removal reports through an error code,
  // so leftover files can't make the teardown throw.
  void TearDown() override {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_xdg_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The stream is a temporary, closed before the script is run: Linux refuses to execute a file
  // that is still open for writing.
  void script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
  }
  // Keeps an unset variable apart from an empty one, so restore can unset it again instead of
  // leaving an empty string.
  static std::optional<std::string> getenv_or(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path dir_;
  std::optional<std::string> saved_home_, saved_xdg_;
};

TEST_F(AgentPrograms, AProgramOnlyTheLoginPathKnowsRunsInHomeWithThatPathAndNoInput) {
  // The script writes to relative names, so the files turn up in dir_ only if it runs in HOME.
  // "input" is created just when a line could be read from standard input.
  script(dir_ / "tools" / "agent-tool",
         "sleep 1; read line && echo got > input; pwd > where; echo \"$PATH\" > path; echo "
         "\"$1|$2\" > "
         "args; exit 3\n");
  // An argument with a space and an empty one must arrive as two separate arguments, so the script
  // writes "a b|".
  auto run = run_agent_program_blocking("agent-tool", {"a b", ""});
  EXPECT_EQ(run, (AgentProgramRun{true, 3}));
  EXPECT_EQ(agent_program_run_json(run), (json{{"found", true}, {"exitCode", 3}}));
  auto read = [&](const char* name) {
    std::ifstream in(dir_ / name);
    std::string line;
    std::getline(in, line);
    return line;
  };
  EXPECT_EQ(read("where"), dir_.string());
  EXPECT_TRUE(read("path").starts_with((dir_ / "tools").string() + ":")) << read("path");
  EXPECT_EQ(read("args"), "a b|");
  EXPECT_FALSE(fs::exists(dir_ / "input"));  // end of input at once

  // A default-constructed result is what a program that was not found gives.
  EXPECT_EQ(run_agent_program_blocking("agent-tool-missing", {}), AgentProgramRun{});
  // A name with a folder part is taken against HOME; a file without execute permission is none.
  script(dir_ / "tools" / "by-path", "exit 7\n");
  EXPECT_EQ(run_agent_program_blocking("tools/by-path", {}), (AgentProgramRun{true, 7}));
  EXPECT_EQ(run_agent_program_blocking((dir_ / "tools" / "by-path").string(), {}),
            (AgentProgramRun{true, 7}));
  std::ofstream(dir_ / "tools" / "plain") << "exit 0\n";
  EXPECT_EQ(run_agent_program_blocking("plain", {}), AgentProgramRun{});
}

TEST_F(AgentPrograms, PathExtensionsAreTriedAfterTheNameUnlessItHasOne) {
  script(dir_ / "tools" / "tool.cmd", "exit 4\n");
  // Bait for the check below: adding ".cmd" to "other.EXE" would find this file, so finding
  // nothing shows that no extension was added.
  script(dir_ / "tools" / "other.EXE.cmd", "exit 4\n");
  auto path = std::optional<std::string>((dir_ / "tools").string());
  ::setenv("PATHEXT", ".exe;cmd;.cmd", 1);
  // The result pairs the file with the search path it was found on. "tool" itself doesn't exist,
  // so the match comes from adding ".cmd".
  auto found = find_program_on_path("tool", path);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, dir_ / "tools" / "tool.cmd");
  EXPECT_EQ(found->second, *path);
  // A name ending in a listed extension (any case) is tried as it is only.
  EXPECT_FALSE(find_program_on_path("other.EXE", path));
  ::unsetenv("PATHEXT");
  // Without PATHEXT no extension is added, and without a search path even the exact file name
  // finds nothing.
  EXPECT_FALSE(find_program_on_path("tool", path));
  EXPECT_FALSE(find_program_on_path("tool.cmd", std::nullopt));
}

// The script notes its session (its own pid: it leads it) and a child's pid.
void expect_session_gone(const fs::path& dir) {
  std::ifstream in(dir / "pids");
  // Zero marks a number that could not be read, so a script that never wrote its file fails here
  // instead of passing as an empty session.
  std::uint32_t session = 0, child = 0;
  in >> session >> child;
  ASSERT_NE(session, 0u);
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(platform::session_members(session).empty());
  // The child is also looked up by its own pid; it may have no process entry left or one that
  // counts as gone.
  auto stat = platform::read_process_stat(child);
  EXPECT_TRUE(!stat || stat->gone());
}

TEST_F(AgentPrograms, AProgramPastItsLimitIsEndedWithEverythingOfItsSession) {
  // `$$` is the shell's pid and `$!` that of the background sleep. Both sleeps outlast the 1 s
  // limit by far, so an early return can only come from the limit.
  script(dir_ / "tools" / "stays", "sleep 60 & echo $$ $! > pids; sleep 60\n");
  auto run = run_agent_program_blocking("stays", {}, 1s);
  // The program was found and started, but having been ended it has no exit code, which sets it
  // apart from both a missing program and a normal exit.
  EXPECT_EQ(run, (AgentProgramRun{true, std::nullopt}));
  expect_session_gone(dir_);
}

// The command itself, with its 30 s limit.
TEST_F(AgentPrograms, TheCommandEndsALongProgramAtItsLimitAndAnswersWithoutExitCode) {
  script(dir_ / "tools" / "stays", "sleep 60 & echo $$ $! > pids; sleep 60\n");
  app::CommandRegistry registry;
  register_question_commands(registry);
  // Kept outside the callback so that the checks run after the application has finished.
  std::optional<app::testing::Answer> answer;
  app::testing::in_app([&](window::App& app) {
    answer = app::testing::call(registry, app, "run_agent_program",
                                {{"program", "stays"}, {"args", json::array()}});
  });
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->value, (json{{"found", true}, {"exitCode", nullptr}}));
  expect_session_gone(dir_);
}

}  // namespace
}  // namespace zelto::commands
