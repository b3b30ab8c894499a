// The restart: it starts the executable again from the path it had at start-up, so a file replaced
// meanwhile (an installed update) is the one that runs, not the old, deleted one; a restart asked
// for holds whatever code the loop ends with, and one asked for after the loop has ended happens
// directly, in place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/random.h"
#include "platform/self_update.h"
#include "platform/window/app.h"

namespace fs = std::filesystem;

namespace {

namespace zw = zelto::window;

constexpr const char* kChildFolder = "ZELTO_RESTART_TEST_FOLDER";
constexpr const char* kChildMode = "ZELTO_RESTART_TEST_MODE";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs only inside the copy the tests below start: it replaces its own file with a script, then
// asks for a restart from the setup of an application (mode "in-loop") or after `run` has given
// back its code (mode "after-loop").
TEST(AppRestartChild, ReplacesItsOwnFileAndRestarts) {
  const char* folder = std::getenv(kChildFolder);
  if (!folder) GTEST_SKIP() << "started by AppRestart only";
  const std::string mode = std::getenv(kChildMode) ? std::getenv(kChildMode) : "in-loop";
  const auto& self = zelto::platform::startup_executable_path();
  ASSERT_TRUE(self);
  if (fs::exists(fs::path(folder) / "restarted")) {
    // The old build came back: say so and end the loop it would start.
    std::ofstream(fs::path(folder) / "restarted", std::ios::app) << "the old build started again\n";
    std::_Exit(0);
  }
  std::ofstream(fs::path(folder) / "restarted");
  std::ofstream(fs::path(folder) / "pid") << ::getpid();
  auto replaced = zelto::platform::replace_executable(
      *self, "#!/bin/sh\necho \"started as $0 with $1 in $$\" >> \"$1/restarted\"\n");
  ASSERT_TRUE(replaced) << replaced.error();
  zw::AppConfig config;
  config.backend = zw::BackendKind::browser;
  config.runtime_threads = 2;
  config.argv = {self->string(), folder};
  std::optional<zw::App> kept;
  config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    kept = app;
    if (mode == "in-loop") {
      app.restart();
    } else {
      app.exit(0);
    }
    return {};
  };
  if (mode == "in-loop") zw::run_and_exit(std::move(config));
  auto code = zw::run(std::move(config));
  ASSERT_TRUE(code && *code == 0);
  ASSERT_FALSE(kept->exit(0)) << "nothing runs the request any more";
  kept->restart();
  ADD_FAILURE() << "the direct restart returned";
  std::_Exit(1);
}

// Runs the child in `mode` from a copy of this executable; what the restarted script wrote, the
// child's pid and its log.
struct ChildRun {
  std::string restarted, pid, log;
  int status = 0;
  fs::path copy, dir;
};

ChildRun run_child(const std::string& mode) {
  ChildRun out;
  out.dir = fs::temp_directory_path() / ("zelto-restart-" + zelto::random::uuid_v4_simple());
  fs::create_directories(out.dir);
  out.copy = out.dir / "zelto";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), out.copy);
  std::string command = std::string(kChildFolder) + "='" + out.dir.string() + "' " + kChildMode +
                        "='" + mode + "' ZELTO_BROWSER_URLS='" + (out.dir / "urls").string() +
                        "' '" + out.copy.string() + "' --gtest_filter=AppRestartChild.* >'" +
                        (out.dir / "log").string() + "' 2>&1";
  out.status = std::system(command.c_str());
  out.restarted = slurp(out.dir / "restarted");
  out.pid = slurp(out.dir / "pid");
  out.log = slurp(out.dir / "log");
  fs::remove_all(out.dir);
  return out;
}

TEST(AppRestart, StartsTheReplacedFileFromItsStartupPathInPlace) {
  for (const std::string mode : {"in-loop", "after-loop"}) {
    auto child = run_child(mode);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << mode << ": " << child.status;
    ASSERT_FALSE(child.pid.empty()) << mode << ": " << child.log;
    // The same process: the restart replaces the program, it does not start another one.
    EXPECT_EQ(child.restarted, "started as " + child.copy.string() + " with " + child.dir.string() +
                                   " in " + child.pid + "\n")
        << mode << ": " << child.log;
  }
}

TEST(AppRestart, ARestartHoldsWhateverCodeTheLoopEndsWith) {
  auto urls = fs::temp_directory_path() / ("zelto-restart-" + zelto::random::uuid_v4_simple());
  ::setenv("ZELTO_BROWSER_URLS", urls.c_str(), 1);
  std::optional<zw::App> kept;
  for (bool restart : {false, true}) {
    zw::AppConfig config;
    config.backend = zw::BackendKind::browser;
    config.runtime_threads = 2;
    config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
      kept = app;
      EXPECT_TRUE(app.exit(5));
      // Asked for while the loop is already ending: the request itself changes nothing.
      if (restart) app.restart();
      return {};
    };
    auto code = zw::run(std::move(config));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, restart ? zw::kRestartExitCode : 5);
    EXPECT_FALSE(kept->exit(0)) << "the loop has ended";
  }
  fs::remove(urls);
}

}  // namespace
