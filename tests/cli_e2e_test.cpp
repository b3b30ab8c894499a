// The real executable, run as a user would, with a home folder and a config file of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host_test_support.h"
#include "src/config/defaults.h"
#include "src/relayed/relay_test_host.h"
#include "src/relayed/relayed.h"
#include "zelto_relay_settings.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Inside single quotes a shell takes each character literally except the quote itself, so that one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// word becomes '' and still counts as an argument, which the send_text test relies on.
std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The -1 cannot be mistaken for a real result, since an exit status read from the shell is never
// negative. `zelto` fills the fields in this order.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Without a display the application that a mode falls back to ends at once, saying so: the sign
// that the entry handed over to it.
bool started_the_application(const Outcome& r) {
  // Searched for anywhere in the text, because the notice about an unreachable host may stand
  // before it.
  return r.err.find("The application could not be built: ") != std::string::npos;
}

// Each test gets a folder of its own and a fresh `env`, which it may change between runs; `zelto`
// reads the map anew each time.
class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs at the same time apart, and the test's name tells whose folder
    // it is.
    dir = fs::temp_directory_path() /
          ("zelto-cli-e2e-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    config = dir / "zelto.config";
    // This is the whole environment, so nothing of the caller's leaks in. DISPLAY and
    // WAYLAND_DISPLAY are missing on purpose: a run that reaches the application then ends at once
    // instead of opening a window.
    env = {{"PATH", "/usr/bin:/bin"},
           {"HOME", (dir / "home").string()},
           {"ZELTO_CONFIG_PATH", config.string()},
           // No host runs here: a question has nobody to reach.
           {"ZELTO_HOST", (dir / "no-host.json").string()}};
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs zelto with exactly `env` as its environment (entries set to none are left out).
  Outcome zelto(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& prefix = "") {
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the shell opens it.
    std::ofstream(dir / "stdin", std::ios::binary) << input;
    // The prefix goes before `env -i`, so a wrapping command is started with the test's own
    // environment and only what it runs gets the cleared one.
    std::string command = prefix + "env -i";
    for (const auto& [name, value] : env) {
      // An entry with empty text is still passed, as NAME=, which is not the same as leaving it
      // out.
      if (value) command += " " + shell_quoted(name + "=" + *value);
    }
    command += " " + shell_quoted(ZELTO_BINARY_DIR "/zelto");
    for (const auto& a : args) command += " " + shell_quoted(a);
    const std::string d = shell_quoted(dir.string());
    // The status goes to a file of its own. The shell itself then ends with echo's 0, and a zelto
    // killed by a signal shows up as 128 plus the signal number, such as 139 for signal 11.
    command += " <" + d + "/stdin >" + d + "/stdout 2>" + d + "/stderr; echo $? >" + d + "/code";
    // Quoted a second time, since `system` hands its text to a shell that must pass the whole
    // command on as one word. The 0 expected here only says that the shell ran, not that zelto
    // succeeded.
    EXPECT_EQ(std::system(("sh -c " + shell_quoted(command)).c_str()), 0);
    // `std::stoi` stops at the newline that echo adds. It throws if the code file is empty, which
    // fails the test.
    return {std::stoi(slurp(dir / "code")), slurp(dir / "stdout"), slurp(dir / "stderr")};
  }

  // Replaces the whole file. Until a test calls this there is no config file, because SetUp only
  // picks its path.
  void write_config(const std::string& text) { std::ofstream(config, std::ios::binary) << text; }

  fs::path dir;
  fs::path config;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_F(CliEndToEnd, VersionAndHelpTexts) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}}) {
    const Outcome r = zelto(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "zelto 0.5.1\n");
    EXPECT_THAT(r.err, IsEmpty());
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"help"},
                                                                {"action", "--help"},
                                                                {"help", "action", "run"},
                                                                {"config", "show", "-h"},
                                                                {"run", "--help"},
                                                                {"mcp", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome r = zelto(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("Usage: zelto"));
    // Both words must stay out of each help text, though other tests here show that `run
    // --background` and `hook` are accepted.
    EXPECT_THAT(r.out, Not(HasSubstr("background")));
    EXPECT_THAT(r.out, Not(HasSubstr("hook")));
    EXPECT_THAT(r.err, IsEmpty());
  }
  EXPECT_THAT(zelto({"--help"}).out, StartsWith("Zelto CLI\n"));
}

TEST_F(CliEndToEnd, CommandLineErrorsExitWithTwo) {
  // A group named without its subcommand prints its usage as an error: on stderr, with status 2
  // and nothing on stdout.
  for (const std::string group : {"action", "config"}) {
    const Outcome r = zelto({group});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("Usage: zelto " + group + " [OPTIONS] <COMMAND>"));
    EXPECT_THAT(r.err, HasSubstr("Commands:"));
  }
  // In order: an unknown command, a missing action name, a missing key, a value given to a plain
  // flag, and an option without its value.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"nope"}, {"action", "run"}, {"config", "get"}, {"--background=1"}, {"--config"}}) {
    const Outcome r = zelto(args);
    EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
    EXPECT_THAT(r.err, StartsWith("error: "));
  }
}

TEST_F(CliEndToEnd, ConfigShowDefaultsIsTheBuiltInTextByteForByte) {
  const Outcome r = zelto({"config", "show", "--defaults"});
  EXPECT_EQ(r.code, 0);
  // The relay line's value is the build's setting.
  EXPECT_EQ(r.out.size(), 9303u + std::string_view(ZELTO_DEFAULT_RELAY).size());
  // Both sides come from the same built-in text, so an accidental edit would pass here; the fixed
  // size checked above is what notices it. That size includes the newline added after the text.
  EXPECT_EQ(r.out, std::string(zelto::config::default_config_text()) + "\n");
}

TEST_F(CliEndToEnd, ConfigGetMergesDefaultsTheFileAndSet) {
  // No file has been written yet, so this value can only come from the defaults.
  Outcome r = zelto({"config", "get", "keybind"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "always:Ctrl+Alt+M=open_remote\n");

  write_config("font.size = 12\n");
  EXPECT_EQ(zelto({"config", "get", "font.size"}).out, "12\n");
  // The option counts the same before and after the subcommand, and its 18 wins over the file's
  // 12.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--set", "font.size=18", "config", "get", "font.size"},
           {"config", "get", "font.size", "--set", "font.size=18"}}) {
    r = zelto(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "18\n");
  }
  // A key that does not exist is a failed lookup with status 1, unlike a malformed command line,
  // which gives 2.
  r = zelto({"config", "get", "no.such.key"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Config key not found: no.such.key\n");
}

TEST_F(CliEndToEnd, AMissingFileFailsShowButNotGet) {
  Outcome r = zelto({"config", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  // Only the start is compared, as the rest gives the reason for the failed read.
  EXPECT_THAT(r.err, StartsWith("Error reading config file at " + config.string() + ": "));
  // `get` works from the merged settings, so the missing file is no error and the override alone
  // gives the value.
  r = zelto({"--set", "font.size=18", "config", "get", "font.size"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "18\n");

  write_config("font.size = 12\n");
  r = zelto({"config", "show", "--set", "font.size=18"});
  EXPECT_EQ(r.code, 0);
  // The file's text is printed as it is and the override is appended, not merged in: both 12 and
  // 18 appear, the later line being the override.
  EXPECT_EQ(r.out, "font.size = 12\n\n\n# CLI overrides\nfont.size=18\n");
}

TEST_F(CliEndToEnd, ConfigPathFollowsTheVariableAndTheOption) {
  EXPECT_EQ(zelto({"config", "path"}).out, config.string() + "\n");
  // The option wins over the variable, and the path is printed although nothing exists there.
  EXPECT_EQ(zelto({"config", "path", "--config", "/other/zelto.config"}).out,
            "/other/zelto.config\n");
  // A value of blanks alone counts as not set, so the path falls back to the one under HOME.
  env["ZELTO_CONFIG_PATH"] = "   ";
  EXPECT_EQ(zelto({"config", "path"}).out,
            (dir / "home" / ".zelto" / "zelto.config").string() + "\n");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(fs::exists(dir / "home" / ".zelto"));
}

TEST_F(CliEndToEnd, AMalformedSetStopsActionListButNotHookOrMcp) {
  Outcome r = zelto({"--set", "=1", "action", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(r.err, "Invalid --set value '=1'. Key must not be empty\n");

  // The form of the setting is what `action list` objects to: the key `a` passes with a value.
  r = zelto({"--set", "a=1", "action", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, StartsWith("copy\tCopy the selected text to the clipboard\n"));
  // Counts the lines of the list, so the number has to change along with the table of actions.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 86);

  // `hook` succeeds silently whatever follows it, including options it does not know.
  r = zelto({"--set", "=1", "hook", "--anything", "goes"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, IsEmpty());
  // The value has no equals sign, yet the server still answers the request from its standard input
  // and ends with status 0 when the input does.
  r = zelto({"mcp", "--set", "nonsense"}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr("\"id\":1"));
}

TEST_F(CliEndToEnd, ActionRunWithoutAWindowToAsk) {
  // Outside a terminal of ours: an unknown name ends here, a known one starts the application.
  Outcome r = zelto({"action", "run", "no_such_action"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Unsupported action name: no_such_action\n"
            "Use `zelto action list` to see all supported actions.\n");
  r = zelto({"action", "run", "new_tab"});
  EXPECT_TRUE(started_the_application(r)) << r.err;
  // With no terminal id set no host is asked, so no notice about one may appear.
  EXPECT_THAT(r.err, Not(HasSubstr("Zelto host")));

  // Inside one, with no host to take the question: the same fallback after a notice.
  env["ZELTO_TERMINAL_ID"] = "t-1";
  r = zelto({"action", "run", "new_tab"});
  EXPECT_THAT(r.err, StartsWith("Could not reach the Zelto host ("));
  EXPECT_THAT(r.err, HasSubstr("); falling back.\n"));
  EXPECT_TRUE(started_the_application(r)) << r.err;
}

TEST_F(CliEndToEnd, StartingWithoutADisplayIsAnOrdinaryFailure) {
  // Neither variable set, an empty one, and a display that is named but is not there.
  struct Case {
    // Optional, so that a variable that is missing and one that is set to empty text can be told
    // apart.
    std::optional<std::string> display, wayland;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt,
       "No graphical display was found (neither DISPLAY nor WAYLAND_DISPLAY is set)."},
      {"", "", "No graphical display was found (neither DISPLAY nor WAYLAND_DISPLAY is set)."},
      {":4097", std::nullopt, "Windows cannot be shown on this display."},
  };
  for (const auto& c : cases) {
    // Both variables are assigned in each round, so no value of the case before lingers.
    env["DISPLAY"] = c.display;
    env["WAYLAND_DISPLAY"] = c.wayland;
    const Outcome r = zelto({});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "The application could not be built: " + c.reason + "\n");
  }
}

TEST_F(CliEndToEnd, ModesChosenBeforeTheCommandLine) {
  // Being set is enough to choose askpass; the value may be empty.
  env["ZELTO_RUN_SESSION"] = "";
  // The credential helper wins over askpass and consumes git's request.
  Outcome r = zelto({"git-credential", "get"}, "protocol=https\nhost=example.test\n\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, IsEmpty());
  // askpass takes even --help; with nobody to ask it cancels silently.
  r = zelto({"--help"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(r.err, IsEmpty());
  // With the variable gone the same program starts the application again, both without arguments
  // and with `run`.
  env.erase("ZELTO_RUN_SESSION");
  EXPECT_TRUE(started_the_application(zelto({})));
  EXPECT_TRUE(started_the_application(zelto({"run", "--background"})));
}

TEST_F(CliEndToEnd, NoHomeFolderFailsTheConfigSubcommands) {
  // The tool is looked for with the test's own PATH, the same one that later finds it as the
  // prefix.
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  // A user id without an account entry, and no HOME: no data folder can be named.
  env.erase("HOME");
  env.erase("ZELTO_CONFIG_PATH");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "path"}, {"config", "show"}, {"config", "get", "font.size"}}) {
    // The shell opens the redirected files before setpriv changes the user, so the other user
    // needs no rights to the test's folder for them.
    const Outcome r = zelto(args, "", "setpriv --reuid=54321 --regid=54321 --clear-groups ");
    // By shell custom 126 and 127 mean that a command could not be run or was not found, so zelto
    // itself never started and there is nothing to check.
    if (r.code == 126 || r.code == 127) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error determining config file path: Could not determine home directory\n");
  }
}

// ---- Questions to the running application through a host on loopback -------------------------

using namespace std::chrono_literals;
using zelto::relayed::testing::AnswerWith;
using zelto::relayed::testing::HangUp;
using zelto::relayed::testing::HostScript;
using zelto::relayed::testing::KeepSilent;
using zelto::relayed::testing::RefuseWith;
using zelto::relayed::testing::ScriptedRelayHost;
namespace host = zelto::host;

constexpr const char* kSeeList = "Use `zelto action list` to see all supported actions.\n";

TEST_F(CliEndToEnd, ActionRunReportsWhatTheWindowOfItsTerminalAnswered) {
  env["ZELTO_TERMINAL_ID"] = "t-1";
  {
    // The host lives to the end of this block, so the run and the look at what it was asked both
    // have to stay inside.
    ScriptedRelayHost relay(AnswerWith{R"({"type":"actionRun","status":"dispatched"})"});
    env["ZELTO_HOST"] = relay.endpoint().string();
    const Outcome r = zelto({"action", "run", "send_text", "echo hi", ""});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "dispatched: send_text\n");
    EXPECT_THAT(r.err, IsEmpty());
    const auto ask = relay.ask();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->to, host::Addressee{host::to::Terminal{"t-1"}});
    // Compared as exact text, so the order of the fields counts too. The empty last argument must
    // arrive as "" and not be dropped.
    EXPECT_EQ(ask->question, R"({"type":"runAction","name":"send_text","args":["echo hi",""]})");
  }

  // `what` only labels a failure, while `err` is the complete text expected on stderr.
  struct Case {
    const char* what;
    HostScript script;
    int code;
    std::string err;
  };
  // Only an inactive action gives 2; the other failures give 1. Answers that cannot be used,
  // whether of a newer status, another kind or without a status, share one message.
  const std::vector<Case> cases = {
      {"inactive", AnswerWith{R"({"type":"actionRun","status":"inactive"})"}, 2,
       "Action 'new_tab' is not active (its feature is off).\n"},
      // The running application decides, even for a name of the table.
      {"not found", AnswerWith{R"({"type":"actionRun","status":"notFound"})"}, 1,
       std::string("Unknown action: new_tab\n") + kSeeList},
      {"no window", AnswerWith{R"({"type":"noWindow"})"}, 1,
       "Action 'new_tab': Zelto has no window open. Nothing was done.\n"},
      {"refused", AnswerWith{R"({"type":"refused"})"}, 1,
       "Action 'new_tab': Refused: this terminal is shown on another machine, and it does not "
       "act for this one.\n"},
      {"a status of a newer application", AnswerWith{R"({"type":"actionRun","status":"queued"})"},
       1, "Unexpected response for action 'new_tab'.\n"},
      {"another kind", AnswerWith{R"({"type":"prompt","answer":"x"})"}, 1,
       "Unexpected response for action 'new_tab'.\n"},
      {"an unknown kind", AnswerWith{R"({"type":"later"})"}, 1,
       "Unexpected response for action 'new_tab'.\n"},
      {"unreadable", AnswerWith{R"({"type":"actionRun"})"}, 1,
       "Unexpected response for action 'new_tab'.\n"},
      {"host error",
       RefuseWith{{host::HostErrorCode::noAddressee,
                   "No Zelto shows that terminal or answers those prompts"}},
       1, "Action 'new_tab': No Zelto shows that terminal or answers those prompts.\n"},
      {"hung up", HangUp{}, 1,
       "Action 'new_tab': no answer came: the Zelto host hung up before the answer came.\n"},
  };
  // A name of the table throughout: had any of these fallen back, the application would start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so the question seen below belongs to this run alone.
    ScriptedRelayHost relay(c.script);
    env["ZELTO_HOST"] = relay.endpoint().string();
    const Outcome r = zelto({"action", "run", "new_tab"});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, IsEmpty());
    // The question did reach the host, so the error comes from its answer and not from a failed
    // connection.
    EXPECT_TRUE(relay.ask());
  }

  {
    ScriptedRelayHost relay(KeepSilent{}, host::HostHello{9, 8, "linux"});
    env["ZELTO_HOST"] = relay.endpoint().string();
    const Outcome r = zelto({"action", "run", "new_tab"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Action 'new_tab': the Zelto host speaks no protocol version this Zelto does.\n");
    EXPECT_THAT(r.out, IsEmpty());
    // The run gives up at the greeting, before any question is sent. Even so it does not fall back
    // to starting the application.
    EXPECT_FALSE(relay.ask());
  }
}

TEST_F(CliEndToEnd, ActionRunGivesUpAfterTenSilentSecondsWithoutStartingTheApplication) {
  env["ZELTO_TERMINAL_ID"] = "t-1";
  ScriptedRelayHost relay(KeepSilent{});
  env["ZELTO_HOST"] = relay.endpoint().string();
  // A steady clock, so that setting the system time during the wait cannot spoil the measurement.
  const auto began = std::chrono::steady_clock::now();
  const Outcome r = zelto({"action", "run", "new_tab"});
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("Action 'new_tab': no answer came: "));
  EXPECT_THAT(r.err, EndsWith(".\n"));
  // A single line: a fallback would have added its own notice or the application's failure.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_GE(waited, 10s);
  // The upper bound leaves room for starting the process on a slow machine.
  EXPECT_LT(waited, 25s);
  EXPECT_TRUE(relay.ask());
}

TEST_F(CliEndToEnd, ActionRunFallsBackWhenNothingListensOnTheHostsPort) {
  env["ZELTO_TERMINAL_ID"] = "t-1";
  std::uint16_t port = 0;
  {
    // Binding yields a port that was free a moment ago. The listener goes away with this block and
    // only the number is kept, so a connection to it finds nobody.
    auto l = zelto::platform::Listener::bind_loopback();
    ASSERT_TRUE(l);
    port = l->port();
  }
  // A well-formed endpoint file naming the dead port, so the run gets as far as connecting instead
  // of stopping at a missing file.
  std::ofstream(dir / "dead.json")
      << R"({"port":)" << port << R"(,"token":")" << std::string(32, 'a') << R"("})";
  env["ZELTO_HOST"] = (dir / "dead.json").string();
  // Names are case-sensitive: the capital letter makes this one unknown, so the fallback ends with
  // a fixed message instead of starting the application.
  const Outcome r = zelto({"action", "run", "New_tab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("Could not reach the Zelto host ("));
  EXPECT_THAT(r.err, EndsWith(std::string("); falling back.\nUnsupported action name: New_tab\n") +
                              kSeeList));
  EXPECT_THAT(r.out, IsEmpty());
}

// This machine's application on a real host: owns the prompt session "run-1" and answers each
// question with what `answer_for` gives for its text.
struct PromptOwner {
  host::testing::TestClient client;
  std::function<std::string(const std::string&)> answer_for;
  // Written by the thread without a lock, so it may be read only after the thread has been joined,
  // as `finish` does.
  std::vector<std::string> questions;
  std::thread thread;
  // Set by the test's thread while the other one polls it, hence atomic.
  std::atomic<bool> stop{false};

  PromptOwner(const fs::path& endpoint, std::function<std::string(const std::string&)> answer)
      : client(host::testing::TestClient::open(endpoint, true, "desk")),
        answer_for(std::move(answer)) {
    // The host's reply is awaited before the thread starts. The session is therefore owned before
    // any prompt can be asked, and the two threads never use the client at once.
    client.request(host::req::OwnPrompts{"run-1"}, 1);
    EXPECT_TRUE(client.reply());
    thread = std::thread([this] {
      // Request 1 was the claim of the session, so the answers are numbered from 2.
      std::uint64_t id = 2;
      while (!stop) {
        // The short wait bounds how long `finish` has to wait for the loop to notice `stop`.
        auto e = client.event(200ms);
        if (!e) continue;
        auto* asked = std::get_if<host::ev::Asked>(&*e);
        if (!asked) continue;
        // Recorded before the answer is sent, so a question is in the list by the time the run
        // that asked it gets its answer.
        questions.push_back(asked->question);
        client.request(host::req::Answer{asked->relay, answer_for(asked->question)}, id++);
      }
    });
  }
  // The questions seen, once no more come.
  std::vector<std::string> finish() {
    stop = true;
    // The check lets this be called twice, by the test and then by the destructor. Destroying a
    // thread that was not joined would end the whole program.
    if (thread.joinable()) thread.join();
    return questions;
  }
  ~PromptOwner() { finish(); }
};

TEST_F(CliEndToEnd, AskpassAsksThePromptSessionThroughARealHost) {
  host::testing::StartedHost started = host::testing::start_host();
  // Declared after the host and so destroyed before it: the thread is joined while the host still
  // exists. The function below runs on that thread.
  PromptOwner owner(started.endpoint(), [](const std::string& text) {
    auto q = zelto::relayed::parse_question(text);
    // Null for text that cannot be read and for questions of another kind; both get an answer
    // without text.
    auto* prompt = q ? std::get_if<zelto::relayed::question::Prompt>(&*q) : nullptr;
    zelto::relayed::answer::Prompt a;
    // A wrong token is answered without text, as the application does.
    if (prompt && prompt->token == "tok") a.answer = prompt->prompt == "empty" ? "" : "pw 1";
    return zelto::relayed::serialize_answer(a);
  });
  env["ZELTO_HOST"] = started.endpoint().string();
  env["ZELTO_RUN_SESSION"] = "run-1";
  env["ZELTO_RUN_TOKEN"] = "tok";

  // The arguments are joined with one space into a single prompt, while the two spaces inside the
  // second are kept, as the list at the end shows.
  Outcome r = zelto({"Password for 'https://x':", "a  b"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pw 1\n");
  EXPECT_THAT(r.err, IsEmpty());

  // Empty text is still an answer: status 0 and an empty line, unlike a cancelled prompt, which
  // gives 1 and prints nothing.
  r = zelto({"empty"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\n");

  // Without the variable the question is still sent, with an empty token; it is the owner that
  // withholds the text.
  env.erase("ZELTO_RUN_TOKEN");
  r = zelto({"Password:"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(r.err, IsEmpty());

  // A session nobody owns: the host refuses, and the prompt is cancelled just as quietly.
  env["ZELTO_RUN_TOKEN"] = "tok";
  env["ZELTO_RUN_SESSION"] = "run-2";
  r = zelto({"Password:"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(r.err, IsEmpty());

  // Nor does the real host route `action run` to a terminal no window shows.
  env.erase("ZELTO_RUN_SESSION");
  // The session variable had to go first: while it is set the program acts as askpass and would
  // take these arguments for a prompt.
  env["ZELTO_TERMINAL_ID"] = "t-9";
  r = zelto({"action", "run", "new_tab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Action 'new_tab': No Zelto shows that terminal or answers those prompts.\n");
  EXPECT_THAT(r.out, IsEmpty());

  // Four prompts were run but only three arrived: the one for run-2 was stopped at the host, as
  // was the action for t-9.
  EXPECT_THAT(owner.finish(),
              ::testing::ElementsAre(
                  R"({"type":"prompt","token":"tok","prompt":"Password for 'https://x': a  b"})",
                  R"({"type":"prompt","token":"tok","prompt":"empty"})",
                  R"({"type":"prompt","token":"","prompt":"Password:"})"));
}

}  // namespace
