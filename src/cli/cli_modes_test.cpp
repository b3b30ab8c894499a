/*
 * Runs the command-line modes against scripted answers and checks the exit code, the printed text
 * and the question that was sent. The action and askpass tests hand a ScriptedAsker to the mode,
 * while the git credential tests start a ScriptedRelayHost and put its endpoint into ZELTO_HOST.
 * The modes take their addressee, token and endpoint from environment variables, so the fixture
 * sets a known environment first and the tests vary it from there. The last tests go through
 * run_entry and check which mode wins when several could apply, and which modes export the
 * configuration options.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_test_support.h"
#include "platform/process_environment.h"
#include "src/actions/action_table.h"
#include "src/cli/app_asker.h"
#include "src/cli/modes.h"
#include "src/entry/entry.h"
#include "src/relayed/relay_test_host.h"

namespace zelto::cli {
namespace {

using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using relayed::Answer;
using relayed::AskOutcome;
using relayed::UnreadableAnswer;
namespace answer = relayed::answer;
using Status = relayed::ActionStatus;

// The io kind is `other` for each error built here, so tests tell these failures apart by `what`
// and by the message, which ends up in the text printed to the user.
host::AskError io_failure(host::AskError::Case what, std::string message) {
  host::AskError e;
  e.what = what;
  e.io = host::IoError{host::IoErrorKind::other, std::move(message)};
  return e;
}

// Fills `host` instead of `io`, with `what` set to match, because the message of a host_error
// comes from the host's own reply.
host::AskError host_failure(host::HostErrorCode code, std::string message) {
  host::AskError e;
  e.what = host::AskError::Case::host_error;
  e.host = host::HostError{code, std::move(message)};
  return e;
}

// Answers every question with one scripted outcome and records what it was asked.
class ScriptedAsker final : public AppAsker {
 public:
  // Each constructor scripts one of the two methods and leaves the other at its default, which is
  // a failure. A mode that asks through the wrong method therefore cannot get a plausible answer
  // by accident.
  explicit ScriptedAsker(AskOutcome outcome) : outcome_(std::move(outcome)) {}
  explicit ScriptedAsker(std::expected<std::string, host::AskError> prompt_reply)
      : prompt_reply_(std::move(prompt_reply)) {}

  // The recorded values are overwritten by a later call, so they describe the latest question,
  // while `calls` keeps adding up.
  AskOutcome ask_app(const std::filesystem::path& endpoint,
                     const std::optional<std::string>& terminal, const relayed::Question& question,
                     std::chrono::seconds within) override {
    ++calls;
    endpoint_ = endpoint.string();
    terminal_ = terminal;
    question_ = question;
    within_ = within;
    return outcome_;
  }
  // Records the session but leaves `terminal_` and `within_` untouched: a prompt is addressed by
  // session and is passed no time limit here.
  std::expected<std::string, host::AskError> ask_prompt_session(
      const std::filesystem::path& endpoint, const std::string& session,
      const relayed::Question& question) override {
    ++calls;
    endpoint_ = endpoint.string();
    session_ = session;
    question_ = question;
    return prompt_reply_;
  }

  // Counts both methods together, so a value of 0 proves that the mode asked nobody at all.
  int calls = 0;
  std::string endpoint_;
  std::optional<std::string> terminal_;
  std::string session_;
  // Empty until the first call, so tests dereference it only after a run that must have asked.
  std::optional<relayed::Question> question_;
  std::chrono::seconds within_{0};

 private:
  AskOutcome outcome_ = UnreadableAnswer{};
  std::expected<std::string, host::AskError> prompt_reply_ =
      std::unexpected(io_failure(host::AskError::Case::not_taken, "unscripted"));
};

class ModesTest : public ::testing::Test {
 protected:
  // The two ZELTO_RUN_ variables are cleared because a value inherited from the surrounding
  // environment would change the mode or the addressee: a session makes run_entry choose askpass
  // and sends credential questions to that session. HOME is fixed because the default endpoint is
  // built from it.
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
  // A new asker is built for each call, so `calls` starts at 0 and the recorded values belong to
  // this run alone. It lives in the fixture rather than in this function so that a test can
  // inspect it after the result is returned.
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

// Shared ending of two different messages: the host answering not_found, and a name that is
// rejected locally when no host could be asked.
constexpr const char* kSeeList = "Use `zelto action list` to see all supported actions.\n";

TEST_F(ModesTest, ActionRunAsksTheCallersWindowWithinTenSeconds) {
  auto r =
      action_run(Answer{answer::ActionRun{Status::dispatched}}, "send_text", {"echo hi", "--x"});
  EXPECT_EQ(std::get<int>(r.outcome), 0);
  EXPECT_EQ(r.out, "dispatched: send_text\n");
  EXPECT_THAT(r.err, IsEmpty());
  EXPECT_EQ(asker->endpoint_, "/run/zelto/host.json");
  // This is the value of ZELTO_TERMINAL_ID from SetUp, which lets the host find the window that
  // owns the calling terminal.
  EXPECT_EQ(asker->terminal_, "t-7");
  EXPECT_EQ(asker->within_, std::chrono::seconds(10));
  const auto& q = std::get<relayed::question::RunAction>(*asker->question_);
  EXPECT_EQ(q.name, "send_text");
  // The arguments reach the question word by word: `echo hi` stays one argument with its space,
  // and `--x` is passed on rather than read as an option.
  EXPECT_THAT(q.args, ElementsAre("echo hi", "--x"));
}

// Each row must end in an exit code and not in StartApplication. Either the host was reached and
// may already have acted, so starting the application could run the action twice, or the name is
// not one to start it for. `inactive` alone gives 2; the other rows give 1.
TEST_F(ModesTest, ActionRunOutcomeTable) {
  struct Case {
    const char* what;
    AskOutcome outcome;
    std::string name;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"inactive", Answer{answer::ActionRun{Status::inactive}}, "open_git", 2,
       "Action 'open_git' is not active (its feature is off).\n"},
      // The running application decides, even for a name of the table.
      {"not found", Answer{answer::ActionRun{Status::not_found}}, "copy", 1,
       std::string("Unknown action: copy\n") + kSeeList},
      {"no window", Answer{answer::NoWindow{}}, "copy", 1,
       "Action 'copy': Zelto has no window open. Nothing was done.\n"},
      {"refused", Answer{answer::Refused{}}, "copy", 1,
       "Action 'copy': Refused: this terminal is shown on another machine, and it does not act "
       "for this one.\n"},
      {"status unknown", Answer{answer::ActionRun{Status::unknown}}, "copy", 1,
       "Unexpected response for action 'copy'.\n"},
      {"another answer", Answer{answer::Prompt{"x"}}, "copy", 1,
       "Unexpected response for action 'copy'.\n"},
      {"other kind", Answer{zelto::json::Unknown{}}, "copy", 1,
       "Unexpected response for action 'copy'.\n"},
      {"unreadable", UnreadableAnswer{}, "copy", 1, "Unexpected response for action 'copy'.\n"},
      // Ten seconds of silence: the window may still run it, so nothing is started.
      {"silence", io_failure(host::AskError::Case::no_answer, "no answer came in time"), "copy", 1,
       "Action 'copy': no answer came: no answer came in time.\n"},
      {"version", io_failure(host::AskError::Case::unsupported, "the host speaks protocol 2 only"),
       "copy", 1, "Action 'copy': the host speaks protocol 2 only.\n"},
      {"host error", host_failure(host::HostErrorCode::noAddressee, "no client owns terminal t-7"),
       "copy", 1, "Action 'copy': no client owns terminal t-7.\n"},
      // Unreachable, and the name is not one to start the application for.
      {"unreachable, unknown name",
       io_failure(host::AskError::Case::not_taken, "connection refused"), "Copy", 1,
       std::string("Could not reach the Zelto host (connection refused); falling back.\n") +
           "Unsupported action name: Copy\n" + kSeeList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = action_run(c.outcome, c.name);
    // An ASSERT is needed because std::get<int> on the next line throws when the outcome holds
    // StartApplication.
    ASSERT_TRUE(std::holds_alternative<int>(r.outcome)) << "the application was started";
    EXPECT_EQ(std::get<int>(r.outcome), c.code);
    // The whole error text is compared, so the last row also fixes the order: the notice about the
    // unreachable host comes first, then the rejected name.
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, IsEmpty());
  }
}

// Two paths lead to StartApplication for a known name. A host that did not take the question gives
// a notice on the error stream first, while a missing or unusable terminal id skips the question
// and stays silent.
TEST_F(ModesTest, ActionRunFallsBackToStartingTheApplication) {
  auto r = action_run(io_failure(host::AskError::Case::not_taken, "connection refused"), "new_tab");
  EXPECT_TRUE(std::holds_alternative<StartApplication>(r.outcome));
  EXPECT_EQ(r.err, "Could not reach the Zelto host (connection refused); falling back.\n");

  // Outside a terminal of ours nobody is asked, and nothing is printed for a known name.
  for (const std::string id_value : {"", "\xff\xfe"}) {
    // An empty id and one that is not valid UTF-8 both count as having no terminal. The scripted
    // answer would give exit code 0 if it were used, so StartApplication together with zero calls
    // shows the asker was passed over.
    env.set("ZELTO_TERMINAL_ID", id_value);
    r = action_run(Answer{answer::ActionRun{Status::dispatched}}, "new_tab");
    EXPECT_TRUE(std::holds_alternative<StartApplication>(r.outcome));
    EXPECT_EQ(asker->calls, 0);
    EXPECT_THAT(r.err, IsEmpty());
  }
  env.unset("ZELTO_TERMINAL_ID");
  // Names are matched exactly, so the trailing space makes this an unknown name. It is rejected
  // with 1, and the message repeats it with the space still in place.
  r = action_run(Answer{answer::ActionRun{Status::dispatched}}, "new_tab ");
  EXPECT_EQ(std::get<int>(r.outcome), 1);
  EXPECT_EQ(asker->calls, 0);
  EXPECT_EQ(r.err, std::string("Unsupported action name: new_tab \n") + kSeeList);
}

// An empty ZELTO_HOST behaves like an unset one, and both give the file below HOME as fixed in
// SetUp. A usable value replaces the whole path, not just the folder.
TEST_F(ModesTest, HostEndpointComesFromZeltoHostOrTheDataFolder) {
  using relayed::find_host_endpoint;
  env.set("ZELTO_HOST", "");
  EXPECT_EQ(find_host_endpoint().value(), "/home/tester/.zelto/host.json");
  env.unset("ZELTO_HOST");
  EXPECT_EQ(find_host_endpoint().value(), "/home/tester/.zelto/host.json");
  env.set("ZELTO_HOST", "\xff/host.json");  // not text: as if unset
  EXPECT_EQ(find_host_endpoint().value(), "/home/tester/.zelto/host.json");
  env.set("ZELTO_HOST", "/elsewhere/host.json");
  EXPECT_EQ(find_host_endpoint().value(), "/elsewhere/host.json");
}

// Only a `prompt` reply whose answer is a string prints anything. All other outcomes give code 1
// and no output, since the caller would take whatever is printed as the password. An empty string
// is still an answer and prints a bare newline with code 0, whereas null is not.
TEST_F(ModesTest, AskpassPrintsTheAnswerOrExitsOneSilently) {
  env.set("ZELTO_RUN_TOKEN", "tok");
  struct Case {
    const char* what;
    std::expected<std::string, host::AskError> reply;
    int code;
    std::string out;
  };
  // The `unreadable` row holds a complete prompt object followed by a second value. The text after
  // the first object spoils the whole reply, so its `x` must not be printed.
  const std::vector<Case> cases = {
      {"answered", R"({"type":"prompt","answer":"s3cret pass"})", 0, "s3cret pass\n"},
      {"empty answer", R"({"type":"prompt","answer":""})", 0, "\n"},
      {"no text", R"({"type":"prompt","answer":null})", 1, ""},
      {"no answer field", R"({"type":"prompt"})", 1, ""},
      {"other answer", R"({"type":"noWindow"})", 1, ""},
      {"unknown answer", R"({"type":"promptV2","answer":"x"})", 1, ""},
      {"unreadable", R"({"type":"prompt","answer":"x"} {})", 1, ""},
      {"unreachable", std::unexpected(io_failure(host::AskError::Case::not_taken, "refused")), 1,
       ""},
      {"no owner", std::unexpected(host_failure(host::HostErrorCode::noAddressee, "nobody")), 1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedAsker scripted(c.reply);
    std::ostringstream out;
    EXPECT_EQ(run_askpass("run-3", {"Password for 'https://a b':", "x"}, scripted, out), c.code);
    EXPECT_EQ(out.str(), c.out);
    // Checked for the failing rows as well: the session, endpoint and question do not depend on
    // how the ask turns out.
    EXPECT_EQ(scripted.session_, "run-3");
    EXPECT_EQ(scripted.endpoint_, "/run/zelto/host.json");
    const auto& q = std::get<relayed::question::Prompt>(*scripted.question_);
    // The words are joined with one space between them, and the space inside the first word is
    // kept.
    EXPECT_EQ(q.prompt, "Password for 'https://a b': x");
    EXPECT_EQ(q.token, "tok");
  }
  env.unset("ZELTO_RUN_TOKEN");
  ScriptedAsker scripted(std::string(R"({"type":"prompt","answer":"x"})"));
  std::ostringstream out;
  // With no token variable and no words the question is still sent, with an empty token and an
  // empty prompt in place of an error.
  run_askpass("", {}, scripted, out);
  EXPECT_EQ(std::get<relayed::question::Prompt>(*scripted.question_).token, "");
  EXPECT_EQ(std::get<relayed::question::Prompt>(*scripted.question_).prompt, "");
}

TEST(ActionTable, EightySixUniqueRowsInTheirOrder) {
  const auto table = action_table();
  ASSERT_EQ(table.size(), 86u);
  EXPECT_EQ(table.front().name, "copy");
  EXPECT_EQ(table.back().name, "open_terminal_search");
  // `insert` reports false in `second` for a name already in the set, so a duplicate row fails
  // with its name in the message.
  std::set<std::string_view> names;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_FALSE(row.description.empty()) << row.name;
    EXPECT_FALSE(row.description.ends_with('.')) << row.name;
  }
  // The lookup is exact: neither a different case nor a trailing space finds `copy`.
  EXPECT_NE(find_action("select_workspace_default"), nullptr);
  EXPECT_EQ(find_action("COPY"), nullptr);
  EXPECT_EQ(find_action("copy "), nullptr);

  std::ostringstream out;
  EXPECT_EQ(print_action_table(out), 0);
  const std::string text = out.str();
  // 86 line ends for 86 rows, so no name or description may bring in a line break of its own and
  // readers can split the output by line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 86);
  EXPECT_TRUE(text.starts_with("copy\tCopy the selected text to the clipboard\n"));
  EXPECT_TRUE(text.ends_with("open_terminal_search\tOpen the Terminal Search panel\n"));
}

// ---- git's credential helper
// ---------------------------------------------------------------------

class GitCredentialTest : public ModesTest {
 protected:
  // The base SetUp is called explicitly because this override replaces it. ZELTO_RUN_TERMINAL is
  // cleared since it takes precedence over ZELTO_TERMINAL_ID, and an inherited value would
  // redirect the questions.
  void SetUp() override {
    ModesTest::SetUp();
    env.unset("ZELTO_RUN_TERMINAL");
  }
  struct Run {
    std::string out;
    // What the host received, or empty when the helper never contacted it.
    std::optional<host::req::Ask> ask;
  };
  // One helper run against a host that answers `answer`.
  Run run(const std::string& operation, const std::string& input,
          relayed::testing::HostScript script = relayed::testing::AnswerWith{kNothing}) {
    // The host lives only for this call, but ZELTO_HOST keeps naming its endpoint afterwards. Each
    // run overwrites the variable, and a test that calls the helper directly sets its own.
    relayed::testing::ScriptedRelayHost host(std::move(script));
    env.set("ZELTO_HOST", host.endpoint().string());
    std::istringstream in(input);
    std::ostringstream out;
    // Zero is expected for each operation and each script, refusals and hang-ups included; a
    // failure shows only as empty output.
    EXPECT_EQ(git_credential_mode(operation, in, out), 0);
    EXPECT_EQ(
        in.peek(),
        std::char_traits<char>::eof());  // read to its end, so git never writes into a closed pipe
    return {out.str(), host.ask()};
  }
  // Returns an empty Credential when the question does not parse. A fatal ASSERT cannot be used in
  // a function that returns a value, so the null checks keep the test running after a recorded
  // failure.
  static relayed::question::Credential credential_of(const host::req::Ask& ask) {
    auto q = relayed::parse_question(ask.question);
    EXPECT_TRUE(q);
    auto* c = q ? std::get_if<relayed::question::Credential>(&*q) : nullptr;
    EXPECT_NE(c, nullptr);
    return c ? *c : relayed::question::Credential{};
  }
  // The default reply of `run`, which prints nothing. It can be named in the default argument
  // above its declaration because default arguments are looked up in the complete class.
  static constexpr const char* kNothing = R"({"type":"credential","reply":{"kind":"nothing"}})";
};

// A set session wins over the terminal for get, store and erase. Without one, get goes to the
// run's terminal or else the own terminal, while store, an erase without a password and unknown
// operations contact no host.
TEST_F(GitCredentialTest, TheAddresseeAndTokenFollowTheVariables) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> vars;
    std::string operation;
    std::optional<host::Addressee> to;  // none: no host is contacted
    std::string token;
  };
  // Empty values differ by variable: an empty ZELTO_RUN_TERMINAL falls back to `t-7`, but an empty
  // ZELTO_RUN_SESSION still names a session, the empty one.
  const Case cases[] = {
      {{}, "get", host::to::TerminalOwner{"t-7"}, ""},
      {{{"ZELTO_RUN_TERMINAL", "t-run"}}, "get", host::to::TerminalOwner{"t-run"}, ""},
      {{{"ZELTO_RUN_TERMINAL", ""}}, "get", host::to::TerminalOwner{"t-7"}, ""},
      {{{"ZELTO_TERMINAL_ID", std::nullopt}}, "get", std::nullopt, ""},
      {{{"ZELTO_TERMINAL_ID", "\xff"}}, "get", std::nullopt, ""},
      {{{"ZELTO_RUN_SESSION", "s1"}, {"ZELTO_RUN_TOKEN", "tok"}},
       "get",
       host::to::PromptSession{"s1"},
       "tok"},
      {{{"ZELTO_RUN_SESSION", ""}}, "store", host::to::PromptSession{""}, ""},
      {{{"ZELTO_RUN_SESSION", "s1"}}, "erase", host::to::PromptSession{"s1"}, ""},
      {{}, "store", std::nullopt, ""},
      {{}, "erase", std::nullopt, ""},  // no password in the input
      {{}, "approve", std::nullopt, ""},
      {{}, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A new scope per row keeps its variables out of the next one. The plain `store` row expects
    // no ask, but a session left over from the rows before it would send one.
    ScopedEnv scoped;
    // A missing value unsets the variable, which is a different case from setting it to an empty
    // string.
    for (const auto& [name, value] : c.vars) value ? scoped.set(name, *value) : scoped.unset(name);
    auto got = run(c.operation, "protocol=https\nhost=forge.test\n");
    EXPECT_EQ(got.out, "");
    ASSERT_EQ(got.ask.has_value(), c.to.has_value()) << c.operation;
    if (!c.to) continue;
    EXPECT_EQ(got.ask->to, *c.to);
    EXPECT_EQ(credential_of(*got.ask).token, c.token);
  }
  // An erase with a password asks the terminal's owner.
  auto erase = run("erase", "protocol=https\nhost=forge.test\npassword=old\n");
  // The environment and operation match the plain `erase` row of the table, so the password line
  // alone is what makes the helper ask.
  ASSERT_TRUE(erase.ask);
  EXPECT_EQ(erase.ask->to, host::Addressee(host::to::TerminalOwner{"t-7"}));
  EXPECT_EQ(credential_of(*erase.ask).request.operation, relayed::CredentialOperation::erase);
}

TEST_F(GitCredentialTest, ReadsGitsLinesAsGitWritesThem) {
  auto got = run("get",
                 "protocol=https\r\nhost=old\r\nhost=forge.test:8443\r\nusername=a=b=c\r\n"
                 "garbage\npath=x\n\npassword=after-the-blank\n");
  ASSERT_TRUE(got.ask);
  // How the input becomes this value: the carriage returns are dropped, the second `host` replaces
  // the first, `username=a=b=c` is cut at its first `=`, and `garbage` and `path` leave no trace.
  // The blank line ends the request, so the password after it stays unset although the input is
  // still read to its end.
  const relayed::CredentialRequest want{relayed::CredentialOperation::get, "https",
                                        "forge.test:8443", "a=b=c", std::nullopt};
  EXPECT_EQ(credential_of(*got.ask).request, want);
  // Input that is not UTF-8 reads as empty.
  auto bad = run("get", "protocol=https\nhost=\xff\n");
  // One bad byte in the host line voids the whole input, the valid protocol line too, yet the
  // question is still asked with its fields unset.
  ASSERT_TRUE(bad.ask);
  EXPECT_EQ(credential_of(*bad.ask).request,
            (relayed::CredentialRequest{relayed::CredentialOperation::get, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt}));
}

// Git reads the reply as `key=value` lines. A `=` inside the password is harmless, but a line
// break would start a new line, so that credential is dropped whole rather than printed in part.
TEST_F(GitCredentialTest, PrintsOnlyACredentialThatFitsGitsProtocolOrQuit) {
  using relayed::testing::AnswerWith;
  const std::pair<relayed::testing::HostScript, std::string> cases[] = {
      {AnswerWith{R"({"type":"credential","reply":{"kind":"credential","username":"oauth2",)"
                  R"("password":"tok=1"}})"},
       "username=oauth2\npassword=tok=1\n"},
      {AnswerWith{R"({"type":"credential","reply":{"kind":"credential","username":"u",)"
                  R"("password":"two\nlines"}})"},
       ""},
      {AnswerWith{R"({"type":"credential","reply":{"kind":"quit"}})"}, "quit=1\n"},
      {AnswerWith{kNothing}, ""},
      {AnswerWith{R"({"type":"prompt","answer":"x"})"}, ""},
      {AnswerWith{"not json"}, ""},
      {relayed::testing::RefuseWith{host::HostError{host::HostErrorCode::noAddressee, "no"}}, ""},
      {relayed::testing::HangUp{}, ""},
  };
  for (const auto& [script, want] : cases) {
    EXPECT_EQ(run("get", "protocol=https\nhost=forge.test\n\n", script).out, want) << want;
  }
  // No host at all.
  env.set("ZELTO_HOST", "/nonexistent/host.json");
  // Calls the helper directly because `run` would start a host and overwrite ZELTO_HOST.
  std::istringstream in("protocol=https\nhost=forge.test\n");
  std::ostringstream out;
  EXPECT_EQ(git_credential_mode("get", in, out), 0);
  EXPECT_EQ(out.str(), "");
}

// ---- The entry's order of modes ----------------------------------------------------------------

struct EntryRun {
  int code;
  std::string out;
  std::string err;
};

// Puts the program name in front, so tests list only the words a user would type. `input` is the
// standard input for a mode that reads it. Variables exported by run_entry outlast the call.
EntryRun entry(std::vector<std::string> args, AppAsker& asker, const std::string& input = "") {
  args.insert(args.begin(), "zelto");
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = run_entry(args, asker, in, out, err);
  return {code, out.str(), err.str()};
}

TEST_F(ModesTest, EntryPicksTheModeInItsOrder) {
  ScriptedAsker prompt_asker(std::string(R"({"type":"prompt","answer":"pw"})"));

  // git-credential comes before the askpass variable; after an option it is no mode at all.
  env.set("ZELTO_RUN_SESSION", "s");
  // The credential helper takes no AppAsker, so a count that stays at 0 shows that askpass was not
  // chosen although a session is set.
  auto r = entry({"git-credential", "get"}, prompt_asker, "host=x\n\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(prompt_asker.calls, 0);

  // An empty session still selects askpass, before the command line is looked at.
  env.set("ZELTO_RUN_SESSION", "");
  r = entry({"--help"}, prompt_asker);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pw\n");
  EXPECT_EQ(prompt_asker.calls, 1);
  EXPECT_EQ(std::get<relayed::question::Prompt>(*prompt_asker.question_).prompt, "--help");

  // A session id that is not text selects nothing.
  env.set("ZELTO_RUN_SESSION", "\xff");
  r = entry({"action", "list"}, prompt_asker);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.out.starts_with("copy\t"));
  // Still 1 from the step before, as the same asker serves the whole test.
  EXPECT_EQ(prompt_asker.calls, 1);
  env.unset("ZELTO_RUN_SESSION");

  // With an option in front, `git-credential` is no longer the first word, so the line goes to the
  // grammar, which has no such subcommand and exits with 2.
  r = entry({"--config", "a", "git-credential"}, prompt_asker);
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, ::testing::HasSubstr("unrecognized subcommand 'git-credential'"));
}

TEST_F(ModesTest, EntryExportsTheConfigOptionsOnlyPastMcpAndHook) {
  // The checks for absent variables below hold only if neither one is inherited from the
  // environment of the test run.
  env.unset("ZELTO_CONFIG_PATH");
  env.unset("ZELTO_CONFIG_SET_OVERRIDES");
  ScriptedAsker asker(UnreadableAnswer{});

  // Both lines carry a malformed --set value, `=1` and `bad`. Code 0 with no error text shows that
  // these two modes are entered before the values are checked or anything is exported.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--set", "=1", "--config", "/x", "hook", "a"},
                                             {"mcp", "--set", "bad", "--config", "/x"}}) {
    auto r = entry(args, asker, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_FALSE(platform::env_value("ZELTO_CONFIG_PATH").has_value());
  }

  // The grammar accepts any text after --set, so this fails later, with code 1 instead of the
  // parser's 2. It fails before the list is printed and before the variable is written.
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
  // The --set before `action list` and the one after it land in one value, in command-line order
  // and one per line.
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_SET_OVERRIDES"), "a=1\nb=2");

  // Absent options leave inherited values alone.
  r = entry({"action", "list"}, asker);
  // Relies on the step before: run_entry writes to the environment of this process, so those
  // values act as the inherited ones here.
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_PATH"), " /my config ");
  EXPECT_EQ(platform::env_value("ZELTO_CONFIG_SET_OVERRIDES"), "a=1\nb=2");
}

}  // namespace
}  // namespace zelto::cli
