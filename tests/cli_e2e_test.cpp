// The real executable, run as a user would, with a home folder and a config file of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/config/defaults.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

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

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zelto-cli-e2e-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    config = dir / "zelto.config";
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
    std::ofstream(dir / "stdin", std::ios::binary) << input;
    std::string command = prefix + "env -i";
    for (const auto& [name, value] : env) {
      if (value) command += " " + shell_quoted(name + "=" + *value);
    }
    command += " " + shell_quoted(ZELTO_BINARY_DIR "/zelto");
    for (const auto& a : args) command += " " + shell_quoted(a);
    const std::string d = shell_quoted(dir.string());
    command += " <" + d + "/stdin >" + d + "/stdout 2>" + d + "/stderr; echo $? >" + d + "/code";
    EXPECT_EQ(std::system(("sh -c " + shell_quoted(command)).c_str()), 0);
    return {std::stoi(slurp(dir / "code")), slurp(dir / "stdout"), slurp(dir / "stderr")};
  }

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
    EXPECT_THAT(r.out, Not(HasSubstr("background")));
    EXPECT_THAT(r.out, Not(HasSubstr("hook")));
    EXPECT_THAT(r.err, IsEmpty());
  }
  EXPECT_THAT(zelto({"--help"}).out, StartsWith("Zelto CLI\n"));
}

TEST_F(CliEndToEnd, CommandLineErrorsExitWithTwo) {
  for (const std::string group : {"action", "config"}) {
    const Outcome r = zelto({group});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("Usage: zelto " + group + " [OPTIONS] <COMMAND>"));
    EXPECT_THAT(r.err, HasSubstr("Commands:"));
  }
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
  EXPECT_EQ(r.out.size(), 9331u);
  EXPECT_EQ(r.out, std::string(zelto::config::default_config_text()) + "\n");
}

TEST_F(CliEndToEnd, ConfigGetMergesDefaultsTheFileAndSet) {
  Outcome r = zelto({"config", "get", "keybind"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "always:Ctrl+Alt+M=open_remote\n");

  write_config("font.size = 12\n");
  EXPECT_EQ(zelto({"config", "get", "font.size"}).out, "12\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--set", "font.size=18", "config", "get", "font.size"},
           {"config", "get", "font.size", "--set", "font.size=18"}}) {
    r = zelto(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "18\n");
  }
  r = zelto({"config", "get", "no.such.key"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Config key not found: no.such.key\n");
}

TEST_F(CliEndToEnd, AMissingFileFailsShowButNotGet) {
  Outcome r = zelto({"config", "show"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(r.err, StartsWith("Error reading config file at " + config.string() + ": "));
  r = zelto({"--set", "font.size=18", "config", "get", "font.size"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "18\n");

  write_config("font.size = 12\n");
  r = zelto({"config", "show", "--set", "font.size=18"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "font.size = 12\n\n\n# CLI overrides\nfont.size=18\n");
}

TEST_F(CliEndToEnd, ConfigPathFollowsTheVariableAndTheOption) {
  EXPECT_EQ(zelto({"config", "path"}).out, config.string() + "\n");
  EXPECT_EQ(zelto({"config", "path", "--config", "/other/zelto.config"}).out,
            "/other/zelto.config\n");
  env["ZELTO_CONFIG_PATH"] = "   ";
  EXPECT_EQ(zelto({"config", "path"}).out,
            (dir / "home" / ".zelto" / "zelto.config").string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "home" / ".zelto"));
}

TEST_F(CliEndToEnd, AMalformedSetStopsActionListButNotHookOrMcp) {
  Outcome r = zelto({"--set", "=1", "action", "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(r.err, "Invalid --set value '=1'. Key must not be empty\n");

  r = zelto({"--set", "a=1", "action", "list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, StartsWith("copy\tCopy the selected text to the clipboard\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 86);

  r = zelto({"--set", "=1", "hook", "--anything", "goes"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, IsEmpty());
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
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.err, IsEmpty());
  EXPECT_EQ(r.out, "zelto 0.5.1\n");

  // Inside one, with no host to take the question: the same fallback after a notice.
  env["ZELTO_TERMINAL_ID"] = "t-1";
  r = zelto({"action", "run", "new_tab"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.err, StartsWith("Could not reach the Zelto host ("));
  EXPECT_THAT(r.err, EndsWith("); falling back.\n"));
}

TEST_F(CliEndToEnd, ModesChosenBeforeTheCommandLine) {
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
  env.erase("ZELTO_RUN_SESSION");
  EXPECT_EQ(zelto({}).out, "zelto 0.5.1\n");
  EXPECT_EQ(zelto({"run", "--background"}).code, 0);
}

TEST_F(CliEndToEnd, NoHomeFolderFailsTheConfigSubcommands) {
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  // A user id without an account entry, and no HOME: no data folder can be named.
  env.erase("HOME");
  env.erase("ZELTO_CONFIG_PATH");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "path"}, {"config", "show"}, {"config", "get", "font.size"}}) {
    const Outcome r = zelto(args, "", "setpriv --reuid=54321 --regid=54321 --clear-groups ");
    if (r.code == 126 || r.code == 127) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error determining config file path: Could not determine home directory\n");
  }
}

}  // namespace
