#include "host/login_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/platform_test_support.h"
#include "platform/process_environment.h"

namespace zelto::host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

class LoginEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    fs::create_directories(root_ / "environment.d");
    roots_.machine_file = root_ / "environment";
    roots_.user_folder = root_ / "environment.d";
  }
  void write(const fs::path& relative, const std::string& text) {
    std::ofstream(root_ / relative) << text;
  }
  test_support::TempFolder folder_{"login-env"};
  fs::path root_;
  LoginEnvironmentRoots roots_;
};

TEST_F(LoginEnvironmentTest, MachineFileTakesAssignmentsAsWrittenWithoutExpansion) {
  write("environment",
        "# a comment\n"
        "\n"
        "PATH=\"/usr/local/bin:/usr/bin\"\n"
        "  export EDITOR=vim\n"
        "QUOTED='single'\n"
        "HALF=\"open\n"
        "REF=$HOME/x\n"
        "not a line\n"
        "1BAD=x\n"
        "Lower=case\n"
        "EMPTY=\n"
        "CRLF=dos\r\n");
  EXPECT_THAT(read_machine_environment(roots_.machine_file),
              ElementsAre(Pair("PATH", "/usr/local/bin:/usr/bin"), Pair("EDITOR", "vim"),
                          Pair("QUOTED", "single"), Pair("HALF", "\"open"), Pair("REF", "$HOME/x"),
                          Pair("Lower", "case"), Pair("EMPTY", ""), Pair("CRLF", "dos")));
  EXPECT_TRUE(read_machine_environment(root_ / "missing").empty());
}

TEST_F(LoginEnvironmentTest, UserFilesComeInNameOrderAndExpandWhatCameBefore) {
  write("environment.d/20-later.conf", "TOOLS=${BASE}/tools\nEDITOR=nano\n");
  write("environment.d/10-first.conf",
        "BASE=$HOME/opt\n"
        "PATH=${BASE}/bin:$PATH\n"
        "EDITOR=vim\n"
        "DEF=${UNSET:-fallback}\n"
        "ALT=${HOME:+has-home}\n"
        "NOALT=${UNSET:+never}\n"
        "LITERAL='$HOME'\n"
        "DQ=\"a \\\"b\\\" $HOME\"\n"
        "MISSING=[$NOPE]\n"
        "DOLLAR=5$\n");
  write("environment.d/30-ignored.txt", "IGNORED=1\n");
  fs::create_directories(root_ / "environment.d/40-folder.conf");
  const EnvironmentMap base = {{"HOME", "/home/u"}, {"PATH", "/usr/bin"}};
  EXPECT_THAT(
      read_user_environment(*roots_.user_folder, base),
      ElementsAre(Pair("BASE", "/home/u/opt"), Pair("PATH", "/home/u/opt/bin:/usr/bin"),
                  Pair("EDITOR", "vim"), Pair("DEF", "fallback"), Pair("ALT", "has-home"),
                  Pair("NOALT", ""), Pair("LITERAL", "$HOME"), Pair("DQ", "a \"b\" /home/u"),
                  Pair("MISSING", "[]"), Pair("DOLLAR", "5$"), Pair("TOOLS", "/home/u/opt/tools"),
                  Pair("EDITOR", "nano")));
}

TEST_F(LoginEnvironmentTest, StartingEnvironmentLaysMachineThenUserOverTheHost) {
  write("environment", "SHARED=machine\nMACHINE_ONLY=m\nPATH=/m/bin:/usr/bin\n");
  write("environment.d/50.conf", "SHARED=user\nPath=not-the-same-name\nPATH=/u/bin:$PATH\n");
  auto env =
      starting_environment(roots_, {{"HOST_ONLY", "h"}, {"SHARED", "host"}, {"PATH", "/host/bin"}});
  EXPECT_EQ(env["HOST_ONLY"], "h");
  EXPECT_EQ(env["MACHINE_ONLY"], "m");
  EXPECT_EQ(env["SHARED"], "user");
  // Names differ by case: both are kept.
  EXPECT_EQ(env["Path"], "not-the-same-name");
  EXPECT_EQ(env["PATH"], "/u/bin:/m/bin:/usr/bin");
}

TEST_F(LoginEnvironmentTest, FilesAreReadAnewForEveryChild) {
  write("environment", "PATH=/first\n");
  EXPECT_EQ(login_path(roots_, std::nullopt), "/first");
  write("environment", "PATH=/second\n");
  EXPECT_EQ(login_path(roots_, std::nullopt), "/second");
  EXPECT_EQ(login_environment_new(roots_).path.has_value(), true);
}

TEST(LoginPathTest, MergesPiecesDroppingBlanksAndRepeats) {
  struct Case {
    std::vector<std::optional<std::string>> sources;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Repeats, an empty piece and a repeated piece with a trailing blank: first spelling wins and
      // the
      // blank stays part of the piece.
      {{"/a:/a::/b ", "/b "}, "/a:/b "},
      // Case matters for names here: /A and /a are different folders.
      {{"/a", "/A"}, "/a:/A"},
      // A trailing slash makes another piece.
      {{"/a", "/a/"}, "/a:/a/"},
      // Pieces of white space only, Unicode ones included, are dropped.
      {{" :\t: \u00a0\u3000:/x"}, "/x"},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{"", ":::"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_path_sources(c.sources), c.expected);
}

TEST_F(LoginEnvironmentTest, LoginPathPutsTheFreshLoginFirstAndKeepsTheHostsExtras) {
  // The user prepends to the machine's PATH; the host was started with a stale PATH holding extras.
  write("environment", "PATH=/usr/local/bin:/usr/bin\n");
  write("environment.d/10.conf", "PATH=/home/u/bin:$PATH\n");
  EXPECT_EQ(login_path(roots_, "/usr/bin:/opt/stale:/home/u/bin"),
            "/home/u/bin:/usr/local/bin:/usr/bin:/opt/stale");
}

TEST_F(LoginEnvironmentTest, LoginPathWithoutLoginFilesIsTheHostsAndNoneWithoutAnything) {
  EXPECT_EQ(login_path(roots_, "/b::/a:/b"), "/b:/a");
  EXPECT_EQ(login_path(roots_, std::nullopt), std::nullopt);
  // A user file that sets PATH without the machine's replaces it, as a login would.
  write("environment", "PATH=/machine\n");
  write("environment.d/10.conf", "PATH=/only-user\n");
  EXPECT_EQ(login_path(roots_, std::nullopt), "/only-user");
}

TEST(InheritedZeltoNamesTest, FindsTheProductsVariablesInAnyCase) {
  const EnvironmentList block = {{"ZELTO_CONFIG_PATH", "x"},
                                 {"zelto_log_level", "debug"},
                                 {"ZELTO", "1"},
                                 {"ZELTOX", "no"},
                                 {"MY_ZELTO_THING", "no"},
                                 {"Zelto_Host", "y"},
                                 {"ZELTO_", "edge"},
                                 {"PATH", "/bin"}};
  EXPECT_THAT(inherited_zelto_names(block),
              ElementsAre("ZELTO_CONFIG_PATH", "zelto_log_level", "ZELTO", "Zelto_Host", "ZELTO_"));
}

TEST(InheritedZeltoNamesTest, ReadsThisProcesssEnvironment) {
  platform::set_env("zelto_login_env_probe", "1");
  auto names = inherited_zelto_names();
  platform::unset_env("zelto_login_env_probe");
  EXPECT_THAT(names, ::testing::Contains("zelto_login_env_probe"));
}

TEST(FallbackLangTest, IsNoneAndLoggedOnceWhateverTheNumberOfCallers) {
  std::ostringstream captured;
  log::add_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
  spawn_login_environment_warmup();
  spawn_login_environment_warmup();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([] { EXPECT_EQ(fallback_lang(), std::nullopt); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(fallback_lang(), std::nullopt);
  const std::string text = captured.str();
  const std::string line = "fallback lang=None";
  auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace zelto::host
