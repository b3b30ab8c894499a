// The application's logging: level names, the per-target rules and the one log file that never
// grows past its limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/log.h"
#include "platform/process_environment.h"
#include "src/startup/logging.h"

namespace zelto::app {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// The process id keeps test processes running at the same time apart, and `name` keeps the tests
// of one process apart. Clearing first removes what an earlier run with the same id left behind.
fs::path fresh_dir(const std::string& name) {
  auto dir =
      fs::temp_directory_path() / ("zelto-log-test-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Only the whole word counts, in any mix of case. Padding, the empty text and unknown words all
// give info, and so does "warning", although spdlog itself uses that spelling for its warn level.
TEST(LibLogging, LevelNamesMatchWholeAndInAnyCase) {
  const std::vector<std::pair<std::string, level_enum>> cases = {
      {"TRACE", spdlog::level::trace},  {"tRaCe", spdlog::level::trace},
      {"DeBuG", spdlog::level::debug},  {"off", spdlog::level::off},
      {"Error", spdlog::level::err},    {"WARN", spdlog::level::warn},
      {" trace", spdlog::level::info},  {"trace ", spdlog::level::info},
      {"warning", spdlog::level::info}, {"", spdlog::level::info},
      {"verbose", spdlog::level::info},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(log::parse_level(text), level) << text;
}

// The smaller number wins against warn, which is 3: off (6) and err (4) come out as warn, while
// info (2) and trace (0) are already more verbose and pass unchanged.
TEST(LibLogging, TheMostVerboseLevelIsAtLeastWarn) {
  EXPECT_EQ(max_level(spdlog::level::off), spdlog::level::warn);
  EXPECT_EQ(max_level(spdlog::level::err), spdlog::level::warn);
  EXPECT_EQ(max_level(spdlog::level::info), spdlog::level::info);
  EXPECT_EQ(max_level(spdlog::level::trace), spdlog::level::trace);
}

TEST(LibLogging, TargetRulesReachEveryLoggerOfTheLayer) {
  auto early = log::target("window::bridge");  // made before the rules, as the shell's are
  apply_target_levels();
  // A logger handed out before the rules must change too, not only those asked for afterwards.
  EXPECT_EQ(early->level(), spdlog::level::err);
  EXPECT_EQ(log::target("window::app")->level(), spdlog::level::err);
  EXPECT_EQ(log::target("window::gtk")->level(), spdlog::level::err);
  // The application's own window records (quit, session end) keep the general level.
  EXPECT_EQ(log::target("window")->level(), log::default_level());
  EXPECT_EQ(log::target("p2p")->level(), spdlog::level::warn);
  EXPECT_EQ(log::target("p2p::discovery")->level(), spdlog::level::warn);
  // No rule names this target: it takes warn from `p2p::bridge` above it.
  EXPECT_EQ(log::target("p2p::bridge::x")->level(), spdlog::level::warn);
  // Other targets keep the general level; a name that merely begins alike is no descendant.
  EXPECT_EQ(log::target("host")->level(), log::default_level());
  EXPECT_EQ(log::target("windowing")->level(), log::default_level());
  EXPECT_EQ(log::target("webview")->level(), log::default_level());
}

TEST(LibLogging, FiftyThousandBytesOfTraceLeaveOneFileWithinTheLimit) {
  auto dir = fresh_dir("rotate");
  auto sink = std::make_shared<KeepOneFileSink>(dir / "zelto.log");
  log::set_sinks({sink});
  auto logger = log::target("lib_logging_test");
  // Without this the general level could drop the trace records before they reach the sink, and
  // the file would never fill.
  logger->set_level(spdlog::level::trace);
  const std::string line(100, 'x');
  std::size_t written = 0;
  for (int i = 0; written < 50'000; ++i) {
    logger->trace("{} {}", i, line);
    // The 8 stands roughly for the number and the rest of the line. At 108 counted bytes a record
    // the loop ends after 463 records; their messages alone are at least 102 bytes each, over
    // 47,000 in all, so the 40,000-byte limit is passed and the file is emptied at least once.
    written += line.size() + 8;
  }
  logger->trace("the last record");
  logger->flush();
  // A default-built iterator marks the end of the listing, so this collects every entry and a
  // second, rotated file would show up here.
  std::vector<fs::path> files{fs::directory_iterator(dir), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
  auto size = fs::file_size(dir / "zelto.log");
  EXPECT_LE(size, kLogFileMaxBytes);
  EXPECT_GT(size, 0u);
  std::ifstream in(dir / "zelto.log");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The sink empties the file before it writes the record that does not fit, so the newest record
  // survives in either case.
  EXPECT_NE(content.find("the last record"), std::string::npos);
  // The closing bracket of the line's prefix ties the match to record number 0; records such as 10
  // or 460 cannot match it.
  EXPECT_EQ(content.find("] 0 x"), std::string::npos) << "the first records were dropped";
  // Takes the sink out of the process-wide logging, so records of later tests do not go to a file
  // that is about to be deleted.
  log::set_sinks({});
  fs::remove_all(dir);
}

TEST(LibLogging, AFileAtTheLimitIsEmptiedWhenOpenedAndASmallerOneKept) {
  auto dir = fresh_dir("open");
  // The unnamed stream closes at the end of its statement, so the bytes are on disk before the
  // sinks below measure the files.
  std::ofstream(dir / "full.log") << std::string(kLogFileMaxBytes, 'a');
  std::ofstream(dir / "small.log") << "kept\n";
  KeepOneFileSink full(dir / "full.log");
  KeepOneFileSink small(dir / "small.log");
  // No record has been written, so the constructor alone did this: 40,000 is not below the limit
  // and truncates, while the 5 bytes of "kept" and its newline are opened for appending.
  EXPECT_EQ(fs::file_size(dir / "full.log"), 0u);
  EXPECT_EQ(fs::file_size(dir / "small.log"), 5u);
  fs::remove_all(dir);
}

TEST(LibLogging, LogFolderFollowsXdgStateHome) {
  // The environment belongs to the whole process, so both values are kept here and put back at the
  // end.
  auto saved_state = platform::env_value("XDG_STATE_HOME");
  auto saved_home = platform::env_value("HOME");
  platform::set_env("HOME", "/home/someone");
  platform::set_env("XDG_STATE_HOME", "/var/state");
  EXPECT_EQ(log_file_path().value(), fs::path("/var/state/zelto/logs/zelto.log"));
  // An empty or relative value counts as not set, and the folder falls back to the one below HOME.
  for (const char* ignored : {"", "relative/state"}) {
    platform::set_env("XDG_STATE_HOME", ignored);
    EXPECT_EQ(log_folder().value(), fs::path("/home/someone/.local/state/zelto/logs")) << ignored;
  }
  // A variable that was absent has to be removed again, since an empty one is not the same as
  // none.
  if (saved_state) {
    platform::set_env("XDG_STATE_HOME", *saved_state);
  } else {
    platform::unset_env("XDG_STATE_HOME");
  }
  if (saved_home) platform::set_env("HOME", *saved_home);
}

}  // namespace
}  // namespace zelto::app
