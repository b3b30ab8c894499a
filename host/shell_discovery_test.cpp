#include "host/shell_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/random.h"

namespace zelto::host {

void PrintTo(const ShellInfo& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.path << ", " << static_cast<int>(s.shell_type) << "}";
}

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("shell_discovery_" + random::uuid_v4_simple());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path make_program(const fs::path& relative, bool executable = true) {
    auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path root_;
};

using ShellDiscoveryTest = TempFolder;

TEST_F(ShellDiscoveryTest, FindsEachShellOnceInPathThenShellsFileOrder) {
  // A merged /usr: "bin" is a link to "usr/bin", so both spellings name one program.
  auto bash = make_program("usr/bin/bash");
  make_program("usr/bin/zsh");
  fs::create_directory_symlink("usr/bin", root_ / "bin");
  auto local_bash = make_program("opt/local/bin/bash");
  make_program("nope/pwsh", false);            // not executable
  fs::create_directories(root_ / "dir/pwsh");  // a folder
  make_program("usr/bin/rbash");
  const auto shells_file = root_ / "shells";
  std::ofstream(shells_file) << "# login shells\n"
                             << (root_ / "bin/bash").string() << "\n"
                             << (root_ / "usr/bin/rbash").string() << "\n"
                             << "  " << local_bash.string() << "  \n"
                             << (root_ / "bin/zsh").string() << "\n"
                             << (root_ / "usr/bin/zsh").string() << "\n"
                             << (root_ / "missing/zsh").string() << "\n"
                             << (root_ / "nope/pwsh").string() << "\n"
                             << "relative/pwsh\n";
  ShellSearch search;
  search.path = (root_ / "nope").string() + ":" + (root_ / "dir").string() +
                "::" + (root_ / "usr/bin").string();
  search.shells_file = shells_file;
  EXPECT_THAT(find_installed_shells(search),
              ElementsAre(ShellInfo{"Bash", bash.string(), ShellType::Bash},
                          ShellInfo{"Bash", local_bash.string(), ShellType::Bash},
                          ShellInfo{"Zsh", (root_ / "usr/bin/zsh").string(), ShellType::ZSH}));
}

TEST_F(ShellDiscoveryTest, FindsPwshAndNothingWithoutPathOrShellsFile) {
  auto pwsh = make_program("opt/microsoft/powershell/7/pwsh");
  ShellSearch search;
  search.path = pwsh.parent_path().string();
  search.shells_file = root_ / "no-such-file";
  EXPECT_THAT(find_installed_shells(search),
              ElementsAre(ShellInfo{"PowerShell", pwsh.string(), ShellType::PowerShell}));
  search.path.reset();
  EXPECT_TRUE(find_installed_shells(search).empty());
}

TEST(ShellDiscoverySystemTest, ThisMachinesShellsAreListedOnceEach) {
  // Machines here link /bin to /usr/bin and list both spellings in /etc/shells.
  auto shells = find_installed_shells();
  std::set<fs::path> programs;
  bool bash = false;
  for (const auto& s : shells) {
    EXPECT_TRUE(programs.insert(fs::canonical(s.path)).second) << s.path;
    bash = bash || s.shell_type == ShellType::Bash;
  }
  EXPECT_TRUE(bash);
}

TEST(IntegrationVersionTest, AcceptsPlainVersionTextOnly) {
  for (const char* good : {"1.3.1", "2.0.0-beta+7", "a_b", "...", "V1"}) {
    auto folder = check_integration_version("/data", good);
    ASSERT_TRUE(folder) << good;
    EXPECT_EQ(*folder, fs::path("/data/shell-integration") / good);
  }
  struct Bad {
    std::string version;
    std::string message;
  };
  for (const auto& bad : std::vector<Bad>{
           {"", "Not a version of the shell integration: \"\""},
           {".", "Not a version of the shell integration: \".\""},
           {"..", "Not a version of the shell integration: \"..\""},
           {"1/2", "Not a version of the shell integration: \"1/2\""},
           {"1\\2", "Not a version of the shell integration: \"1\\\\2\""},
           {"1 2", "Not a version of the shell integration: \"1 2\""},
           {"v\"1\n", "Not a version of the shell integration: \"v\\\"1\\n\""},
           {"\u00e91", "Not a version of the shell integration: \"\u00e91\""},
       }) {
    auto folder = check_integration_version("/data", bad.version);
    ASSERT_FALSE(folder) << bad.version;
    EXPECT_EQ(folder.error(), (HostError{HostErrorCode::invalidRequest, bad.message}));
  }
}

TEST(IntegrationTargetTest, OnlyPlainPathsBelowTheFolder) {
  const fs::path f = "/data/shell-integration/1";
  struct Case {
    std::string relative;
    std::optional<fs::path> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"bash/bootstrap.bash", f / "bash/bootstrap.bash"},
           {"a/b.txt", f / "a/b.txt"},
           {"a/./b", f / "a/b"},
           {"a//b", f / "a/b"},
           {".zshrc", f / ".zshrc"},
           {"zsh/.zshrc", f / "zsh/.zshrc"},
           {"../x", std::nullopt},
           {"a/../../x", std::nullopt},
           {"/x", std::nullopt},
           {"C:x", std::nullopt},
           {"./x", std::nullopt},
           {"", std::nullopt},
           {"bash\\bootstrap.bash", std::nullopt},
       }) {
    EXPECT_EQ(integration_target(f, c.relative), c.expected) << c.relative;
  }
}

using InstallTest = TempFolder;

TEST_F(InstallTest, WritesTheFilesAndTheVersionAndRemovesTheLogs) {
  fs::create_directories(root_ / "shell-integration/logs/old");
  std::ofstream(root_ / "shell-integration/logs/old/x.log") << "log";
  auto done = install_shell_integration(
      root_, "1.0.0", {{"bash/bootstrap.bash", "echo boot\n"}, {"zsh/.zshrc", "source x\n"}});
  ASSERT_TRUE(done) << done.error().message;
  const auto f = root_ / "shell-integration/1.0.0";
  EXPECT_EQ(read(f / "bash/bootstrap.bash"), "echo boot\n");
  EXPECT_EQ(read(f / "zsh/.zshrc"), "source x\n");
  EXPECT_EQ(read(f / "VERSION"), "1.0.0");
  EXPECT_FALSE(fs::exists(root_ / "shell-integration/logs"));
}

TEST_F(InstallTest, AnInstalledVersionIsNotWrittenAgain) {
  const auto f = root_ / "shell-integration/2.1";
  fs::create_directories(f / "bash");
  std::ofstream(f / "VERSION") << "2.1\n";
  std::ofstream(f / "bash/bootstrap.bash") << "older content";
  fs::create_directories(root_ / "shell-integration/logs");
  ASSERT_TRUE(install_shell_integration(root_, "2.1", {{"bash/bootstrap.bash", "new content"}}));
  // Contents are not compared: the version with every file present counts as installed.
  EXPECT_EQ(read(f / "bash/bootstrap.bash"), "older content");
  EXPECT_EQ(read(f / "VERSION"), "2.1\n");
  EXPECT_FALSE(fs::exists(root_ / "shell-integration/logs"));

  // A file missing from the folder makes it install again, leaving files not asked for alone.
  std::ofstream(f / "extra") << "mine";
  ASSERT_TRUE(install_shell_integration(
      root_, "2.1", {{"bash/bootstrap.bash", "new content"}, {"zsh/.zshrc", "z"}}));
  EXPECT_EQ(read(f / "bash/bootstrap.bash"), "new content");
  EXPECT_EQ(read(f / "zsh/.zshrc"), "z");
  EXPECT_EQ(read(f / "VERSION"), "2.1");
  EXPECT_EQ(read(f / "extra"), "mine");
}

TEST_F(InstallTest, ABadPathFailsBeforeAnythingIsWritten) {
  auto result = install_shell_integration(root_, "1", {{"good.txt", "x"}, {"../evil", "y"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (HostError{HostErrorCode::invalidRequest,
                                       "Not a path below the shell integration: \"../evil\""}));
  EXPECT_FALSE(fs::exists(root_ / "shell-integration"));
  EXPECT_FALSE(fs::exists(root_ / "evil"));

  auto bad_version = install_shell_integration(root_, "../1", {{"good.txt", "x"}});
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error().code, HostErrorCode::invalidRequest);
}

TEST_F(InstallTest, WriteFailuresAreIoErrorsNamingThePath) {
  // A new version without files: its folder does not exist when VERSION is written.
  auto empty = install_shell_integration(root_, "3", {});
  ASSERT_FALSE(empty);
  const auto f = root_ / "shell-integration/3";
  EXPECT_EQ(empty.error(), (HostError{HostErrorCode::io,
                                      (f / "VERSION").string() + ": No such file or directory"}));

  // A file where a folder must go: the first file is written and stays, the second fails.
  fs::create_directories(f);
  std::ofstream(f / "blocker") << "file";
  auto blocked = install_shell_integration(root_, "3", {{"a.txt", "a"}, {"blocker/b.txt", "b"}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, HostErrorCode::io);
  EXPECT_THAT(blocked.error().message, ::testing::StartsWith((f / "blocker").string() + ": "));
  EXPECT_EQ(read(f / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(f / "VERSION"));
}

}  // namespace
}  // namespace zelto::host
