// The restart exit code starts the executable again from the path it had at start-up, so a file
// replaced meanwhile (an installed update) is the one that runs, not the old, deleted one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/random.h"
#include "platform/self_update.h"
#include "platform/window/app.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildFolder = "ZELTO_RESTART_TEST_FOLDER";

// Runs only inside the copy the test below starts: it replaces its own file with a script, then
// runs an application that asks for a restart at once.
TEST(AppRestartChild, ReplacesItsOwnFileAndRestarts) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder) GTEST_SKIP() << "started by AppRestart only";
  const auto& self = zelto::platform::startup_executable_path();
  ASSERT_TRUE(self);
  if (fs::exists(fs::path(folder) / "restarted")) {
    // The old build came back: say so and end the loop it would start.
    std::ofstream(fs::path(folder) / "restarted", std::ios::app) << "the old build started again\n";
    std::_Exit(0);
  }
  std::ofstream(fs::path(folder) / "restarted");
  auto replaced = zelto::platform::replace_executable(
      *self, "#!/bin/sh\necho \"started as $0 with $1\" >> \"$1/restarted\"\n");
  ASSERT_TRUE(replaced) << replaced.error();
  zelto::window::AppConfig config;
  config.backend = zelto::window::BackendKind::browser;
  config.runtime_threads = 2;
  config.argv = {self->string(), folder};
  config.setup = [](zelto::window::App& app) -> std::expected<void, std::string> {
    app.restart();
    return {};
  };
  zelto::window::run_and_exit(std::move(config));
}

TEST(AppRestart, StartsTheReplacedFileFromItsStartupPath) {
  auto dir = fs::temp_directory_path() / ("zelto-restart-" + zelto::random::uuid_v4_simple());
  fs::create_directories(dir);
  auto copy = dir / "zelto";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  std::string command = std::string(kChildFolder) + "='" + dir.string() +
                        "' ZELTO_BROWSER_URLS='" + (dir / "urls").string() + "' '" +
                        copy.string() +
                        "' --gtest_filter=AppRestartChild.* >'" + (dir / "log").string() +
                        "' 2>&1";
  int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(dir / "restarted");
  std::stringstream text;
  text << in.rdbuf();
  std::ifstream log(dir / "log");
  std::stringstream log_text;
  log_text << log.rdbuf();
  fs::remove_all(dir);
  EXPECT_EQ(text.str(), "started as " + copy.string() + " with " + dir.string() + "\n")
      << log_text.str();
}

}  // namespace
