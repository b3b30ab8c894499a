// Setup's own pieces: the shell start-up log folder (only when debug output may be read) and its
// clean-up of files older than 7 days.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process_environment.h"
#include "src/startup/setup.h"

namespace zelto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test an empty folder and points XDG_STATE_HOME into it, so the log folder the code
// works out lies there and not among the user's real logs. The variable is put back, or removed if
// it was absent, before the folder goes.
class LibSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-setup-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_state_ = platform::env_value("XDG_STATE_HOME");
    platform::set_env("XDG_STATE_HOME", (dir_ / "state").string());
  }
  void TearDown() override {
    if (saved_state_) {
      platform::set_env("XDG_STATE_HOME", *saved_state_);
    } else {
      platform::unset_env("XDG_STATE_HOME");
    }
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> saved_state_;
};

// Ages are cut to whole seconds before the comparison: 604,800.5 s becomes 604,800, which is not
// more than the limit, so the file stays, while 604,801 s is over it and the file goes.
TEST_F(LibSetup, PrunesOnlyFilesOlderThanSevenDaysInWholeSeconds) {
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    fs::file_time_type::duration age;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"fresh", 1h, true},
      {"exactly-7d", 604'800s, true},
      {"7d-and-half-a-second", 604'800s + 500ms, true},
      {"7d-and-1s", 604'801s, false},
      {"a-month", 24h * 30, false},
      {"future", -1h, true},
  };
  const fs::path folder = dir_ / "shell-bootstrap";
  fs::create_directories(folder / "sub");
  // Old enough to be deleted by age, so only being a folder can save it.
  fs::last_write_time(folder / "sub", now - 24h * 30);
  for (const auto& c : cases) {
    std::ofstream(folder / c.name) << "log";
    // Set after the stream has closed, because writing would move the time back to the present.
    fs::last_write_time(folder / c.name, now - c.age);
  }
  // Uses the same `now` the ages were counted from. With a clock read here, a slow run could push
  // the half-second case over the limit.
  prune_shell_bootstrap_logs(folder, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(folder / "sub")) << "folders are never deleted";
  prune_shell_bootstrap_logs(dir_ / "missing", now);  // an unlistable folder ends quietly
}

TEST_F(LibSetup, BootstrapFolderOnlyAtDebugOrTrace) {
  const fs::path expected = dir_ / "state" / "zelto" / "logs" / "shell-bootstrap";
  // Both levels return before any folder is made, so nothing may appear on disk.
  for (auto level : {spdlog::level::warn, spdlog::level::info}) {
    EXPECT_EQ(make_shell_bootstrap_log_dir(level), std::nullopt);
    EXPECT_FALSE(fs::exists(expected));
  }
  // The debug round creates the folder and the trace round finds it already there; both must give
  // its path.
  for (auto level : {spdlog::level::debug, spdlog::level::trace}) {
    EXPECT_EQ(make_shell_bootstrap_log_dir(level), expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
  // A file where the folder should be: no folder, no failure.
  fs::remove_all(expected);
  // Clearing the path removed only the last folder, so its parent is still there to hold this
  // file.
  std::ofstream(expected) << "in the way";
  EXPECT_EQ(make_shell_bootstrap_log_dir(spdlog::level::debug), std::nullopt);
}

}  // namespace
}  // namespace zelto::app
