#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_environment.h"
#include "src/cli/action_table.h"
#include "src/cli/app_asker.h"
#include "src/cli/entry.h"
#include "src/cli/modes.h"

namespace zelto::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sets or removes variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    platform::set_env(name, value);
  }
  void unset(const std::string& name) {
    save(name);
    platform::unset_env(name);
  }

 private:
  void save(const std::string& name) {
    if (!saved_.contains(name)) saved_[name] = platform::env_value(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Answers every question with one scripted outcome and records what it was asked.
class ScriptedAsker final : public AppAsker {
 public:
  explicit ScriptedAsker(AskOutcome outcome) : outcome_(std::move(outcome)) {}

  AskOutcome ask_app(const std::string& endpoint, const std::optional<std::string>& terminal,
                     const Question& question, std::chrono::seconds within) override {
    ++calls;
    endpoint_ = endpoint;
    terminal_ = terminal;
    question_ = question;
    within_ = within;
    return outcome_;
  }
  AskOutcome ask_prompt_session(const std::string& endpoint, const std::string& session,
                                const Question& question) override {
    ++calls;
    endpoint_ = endpoint;
    session_ = session;
    question_ = question;
    return outcome_;
  }

  int calls = 0;
  std::string endpoint_;
  std::optional<std::string> terminal_;
  std::string session_;
  std::optional<Question> question_;
  std::chrono::seconds within_{0};

 private:
  AskOutcome outcome_;
};

class ModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", "/home/tester");
    env.set("ZELTO_TERMINAL_ID", "t-7");
    env.set("ZELTO_HOST", "/run/zelto/host.json");
    env.unset("ZELTO_RUN_SESSION");
    env.unset("ZELTO_RUN_TOKEN");
  }

  struct Result {
    ModeOutcome outcome;
    std::string out;
    std::string err;
  };
  Result action_run(AskOutcome scripted, const std::string& name = "new_tab",
                    std::vector<std::string> args = {}) {
    asker.emplace(std::move(scripted));
    std::ostringstream out, err;
    auto outcome = run_action_command(ActionRun{name, std::move(args)}, *asker, out, err);
    return {outcome, out.str(), err.str()};
  }

  ScopedEnv env;
  std::optional<ScriptedAsker> asker;
};

constexpr const char* kSeeList = "Use `zelto action list` to see all supported actions.\n";

TEST_F(ModesTest, ActionRunAsksTheCallersWindowWithinTenSeconds) {
  auto r = action_run(Answer{ActionRunAnswer{ActionStatus::dispatched}}, "send_text",
                      {"echo hi", "--x"});
  EXPECT_EQ(std::get<int>(r.outcome), 0);
  EXPECT_EQ(r.out, "dispatched: send_text\n");
  EXPECT_THAT(r.err, IsEmpty());
  EXPECT_EQ(asker->endpoint_, "/run/zelto/host.json");
  EXPECT_EQ(asker->terminal_, "t-7");
  EXPECT_EQ(asker->within_, std::chrono::seconds(10));
  const auto& q = std::get<RunActionQuestion>(*asker->question_);
  EXPECT_EQ(q.name, "send_text");
  EXPECT_THAT(q.args, ElementsAre("echo hi", "--x"));
}

TEST_F(ModesTest, ActionRunOutcomeTable) {
  struct Case {
    const char* what;
    AskOutcome outcome;
    std::string name;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"inactive", Answer{ActionRunAnswer{ActionStatus::inactive}}, "open_git", 2,
       "Action 'open_git' is not active (its feature is off).\n"},
      // The running application decides, even for a name of the table.
      {"not found", Answer{ActionRunAnswer{ActionStatus::not_found}}, "copy", 1,
       std::string("Unknown action: copy\n") + kSeeList},
      {"no window", Answer{NoWindowAnswer{}}, "copy", 1,
       "Action 'copy': Zelto has no window open. Nothing was done.\n"},
      {"refused", Answer{RefusedAnswer{}}, "copy", 1,
       "Action 'copy': Refused: this terminal is shown on another machine, and it does not act "
       "for this one.\n"},
      {"status unknown", Answer{ActionRunAnswer{ActionStatus::unknown}}, "copy", 1,
       "Unexpected response for action 'copy'.\n"},
      {"another answer", Answer{PromptAnswer{"x"}}, "copy", 1,
       "Unexpected response for action 'copy'.\n"},
      {"other kind", Answer{OtherAnswer{}}, "copy", 1, "Unexpected response for action 'copy'.\n"},
      {"unreadable", UnreadableAnswer{}, "copy", 1, "Unexpected response for action 'copy'.\n"},
      // Ten seconds of silence: the window may still run it, so nothing is started.
      {"silence", AskError{AskErrorKind::no_answer, "the deadline passed"}, "copy", 1,
       "Action 'copy': no answer came: the deadline passed.\n"},
      {"version", AskError{AskErrorKind::version, "the host speaks protocol 2 only"}, "copy", 1,
       "Action 'copy': the host speaks protocol 2 only.\n"},
      {"host error", AskError{AskErrorKind::host_error, "no client owns terminal t-7"}, "copy", 1,
       "Action 'copy': no client owns terminal t-7.\n"},
      // Unreachable, and the name is not one to start the application for.
      {"unreachable, unknown name", AskError{AskErrorKind::unreachable, "connection refused"},
       "Copy", 1,
       std::string("Could not reach the Zelto host (connection refused); falling back.\n") +
           "Unsupported action name: Copy\n" + kSeeList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = action_run(c.outcome, c.name);
    ASSERT_TRUE(std::holds_alternative<int>(r.outcome)) << "the application was started";
    EXPECT_EQ(std::get<int>(r.outcome), c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, IsEmpty());
  }
}

TEST_F(ModesTest, ActionRunFallsBackToStartingTheApplication) {
  auto r = action_run(AskError{AskErrorKind::unreachable, "connection refused"}, "new_tab");
  EXPECT_TRUE(std::holds_alternative<StartApplication>(r.outcome));
  EXPECT_EQ(r.err, "Could not reach the Zelto host (connection refused); falling back.\n");

  // Outside a terminal of ours nobody is asked, and nothing is printed for a known name.
  for (const std::string id_value : {"", "\xff\xfe"}) {
    env.set("ZELTO_TERMINAL_ID", id_value);
    r = action_run(Answer{ActionRunAnswer{ActionStatus::dispatched}}, "new_tab");
    EXPECT_TRUE(std::holds_alternative<StartApplication>(r.outcome));
    EXPECT_EQ(asker->calls, 0);
    EXPECT_THAT(r.err, IsEmpty());
  }
  env.unset("ZELTO_TERMINAL_ID");
  r = action_run(Answer{ActionRunAnswer{ActionStatus::dispatched}}, "new_tab ");
  EXPECT_EQ(std::get<int>(r.outcome), 1);
  EXPECT_EQ(asker->calls, 0);
  EXPECT_EQ(r.err, std::string("Unsupported action name: new_tab \n") + kSeeList);
}

TEST_F(ModesTest, HostEndpointComesFromZeltoHostOrTheDataFolder) {
  env.set("ZELTO_HOST", "");
  EXPECT_EQ(find_host_endpoint(), "/home/tester/.zelto/host.json");
  env.unset("ZELTO_HOST");
  EXPECT_EQ(find_host_endpoint(), "/home/tester/.zelto/host.json");
  env.set("ZELTO_HOST", "/elsewhere/host.json");
  EXPECT_EQ(find_host_endpoint(), "/elsewhere/host.json");
}

TEST_F(ModesTest, AskpassPrintsTheAnswerOrExitsOneSilently) {
  env.set("ZELTO_RUN_TOKEN", "tok");
  struct Case {
    const char* what;
    AskOutcome outcome;
    int code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"answered", Answer{PromptAnswer{"s3cret pass"}}, 0, "s3cret pass\n"},
      {"empty answer", Answer{PromptAnswer{""}}, 0, "\n"},
      {"no text", Answer{PromptAnswer{std::nullopt}}, 1, ""},
      {"other answer", Answer{NoWindowAnswer{}}, 1, ""},
      {"unreadable", UnreadableAnswer{}, 1, ""},
      {"unreachable", AskError{AskErrorKind::unreachable, "refused"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAsker scripted(c.outcome);
    std::ostringstream out;
    EXPECT_EQ(run_askpass("run-3", {"Password for 'https://a b':", "x"}, scripted, out), c.code);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(scripted.session_, "run-3");
    const auto& q = std::get<PromptQuestion>(*scripted.question_);
    EXPECT_EQ(q.prompt, "Password for 'https://a b': x");
    EXPECT_EQ(q.token, "tok");
  }
  env.unset("ZELTO_RUN_TOKEN");
  ScriptedAsker scripted(Answer{PromptAnswer{"x"}});
  std::ostringstream out;
  run_askpass("", {}, scripted, out);
  EXPECT_EQ(std::get<PromptQuestion>(*scripted.question_).token, "");
  EXPECT_EQ(std::get<PromptQuestion>(*scripted.question_).prompt, "");
}

TEST(ActionTable, EightySixUniqueRowsInTheirOrder) {
  const auto table = action_table();
  ASSERT_EQ(table.size(), 86u);
  EXPECT_EQ(table.front().name, "copy");
  EXPECT_EQ(table.back().name, "open_terminal_search");
  std::set<std::string_view> names;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.description.empty()) << row.name;
    EXPECT_FALSE(row.description.ends_with('.')) << row.name;
  }
  EXPECT_NE(find_action("select_workspace_default"), nullptr);
  EXPECT_EQ(find_action("COPY"), nullptr);
  EXPECT_EQ(find_action("copy "), nullptr);

  std::ostringstream out;
  EXPECT_EQ(print_action_table(out), 0);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 86);
  EXPECT_TRUE(text.starts_with("copy\tCopy the selected text to the clipboard\n"));
  EXPECT_TRUE(text.ends_with("open_terminal_search\tOpen the Terminal Search panel\n"));
}

TEST(McpServer, AnswersEveryRequestAndEndsWithItsInput) {
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "not json\n"
      "[]\n"
      "[{\"id\":\"a\",\"method\":\"tools/list\"},7]\n"
      "\xff\n");
  std::ostringstream out;
  run_mcp_server(in, out);
  EXPECT_EQ(
      out.str(),
      "{\"error\":{\"code\":-32601,\"message\":\"Unknown method initialize\"},\"id\":1,"
      "\"jsonrpc\":\"2.0\"}\n"
      "{\"error\":{\"code\":-32700,\"message\":\"Not JSON\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
      "{\"error\":{\"code\":-32600,\"message\":\"An empty batch\"},\"id\":null,"
      "\"jsonrpc\":\"2.0\"}\n"
      "[{\"error\":{\"code\":-32601,\"message\":\"Unknown method tools/list\"},\"id\":\"a\","
      "\"jsonrpc\":\"2.0\"},{\"error\":{\"code\":-32600,\"message\":\"Not a request\"},"
      "\"id\":null,\"jsonrpc\":\"2.0\"}]\n"
      "{\"error\":{\"code\":-32700,\"message\":\"Not UTF-8\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n");
}

TEST(GitCredential, ReadsTheWholeRequestAndGivesNoCredential) {
  std::istringstream in("protocol=https\nhost=example.test\n\nleft for git\n");
  std::ostringstream out;
  EXPECT_EQ(git_credential_mode("get", in, out), 0);
  EXPECT_THAT(out.str(), IsEmpty());
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "left for git");
}

// ---- The entry's order of modes ----------------------------------------------------------------

struct EntryRun {
  int code;
  std::string out;
  std::string err;
};

EntryRun entry(std::vector<std::string> args, AppAsker& asker, const std::string& input = "") {
  args.insert(args.begin(), "zelto");
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_entry(args, asker, in, out, err);
  return {code, out.str(), err.str()};
}

TEST_F(ModesTest, EntryPicksTheModeInItsOrder) {
  ScriptedAsker prompt_asker(Answer{PromptAnswer{"pw"}});

  // git-credential comes before the askpass variable; after an option it is no mode at all.
  env.set("ZELTO_RUN_SESSION", "s");
  auto r = entry({"git-credential", "get"}, prompt_asker, "host=x\n\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(prompt_asker.calls, 0);

  // An empty session still selects askpass, before the command line is looked at.
  env.set("ZELTO_RUN_SESSION", "");
  r = entry({"--help"}, prompt_asker);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pw\n");
  EXPECT_EQ(prompt_asker.calls, 1);
  EXPECT_EQ(std::get<PromptQuestion>(*prompt_asker.question_).prompt, "--help");

  // A session id that is not text selects nothing.
  env.set("ZELTO_RUN_SESSION", "\xff");
  r = entry({"action", "list"}, prompt_asker);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("copy\t"));
  EXPECT_EQ(prompt_asker.calls, 1);
  env.unset("ZELTO_RUN_SESSION");

  r = entry({"--config", "a", "git-credential"}, prompt_asker);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, ::testing::HasSubstr("unrecognized subcommand 'git-credential'"));
}

TEST_F(ModesTest, EntryExportsTheConfigOptionsOnlyPastMcpAndHook) {
  env.unset("ZELTO_CONFIG_PATH");
  env.unset("ZELTO_CONFIG_SET_OVERRIDES");
  UnconnectedAsker asker;

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--set", "=1", "--config", "/x", "hook", "a"},
                                             {"mcp", "--set", "bad", "--config", "/x"}}) {
    auto r = entry(args, asker, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_FALSE(platform::env_value("ZELTO_CONFIG_PATH").has_value());
  }

  auto r = entry({"--set", "=1", "action", "list"}, asker);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Invalid --set value '=1'. Key must not be empty\n");
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_FALSE(platform::env_value("ZELTO_CONFIG_SET_OVERRIDES").has_value());

  // Exported as given: the path untrimmed, the overrides as their joined text.
  r = entry({"--config", " /my config ", "--set", " a = 1 ", "action", "list", "--set", "b=2"},
            asker);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_PATH"), " /my config ");
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_SET_OVERRIDES"), "a=1\nb=2");

  // Absent options leave inherited values alone.
  r = entry({"action", "list"}, asker);
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_PATH"), " /my config ");
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_SET_OVERRIDES"), "a=1\nb=2");
}

}  // namespace
}  // namespace zelto::cli
