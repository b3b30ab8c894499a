// Second starts: the action text of a command line, the instance claim with its hand-over over a
// real Unix domain socket, and what the running instance does with a second start's arguments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/private_folder.h"
#include "platform/random.h"
#include "platform/unix_socket.h"
#include "src/single_instance/second_start.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"

namespace zs = zelto::single_instance;
namespace zw = zelto::window;
namespace zc = zelto::commands;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SecondStart, ActionTextOfACommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> action;
  };
  // The cases hold no program name, as parse_cli gets them unchanged. "--x" behind the action's
  // name belongs to the action, while "--set" before "action" is an option of the program and
  // leaves no trace in the text.
  for (const auto& [args, action] : std::initializer_list<Case>{
           {{"action", "run", "open_settings", "a", "b"}, "open_settings:a:b"},
           {{"action", "run", "open_settings"}, "open_settings"},
           {{"action", "run", "split", "", "--x"}, "split::--x"},
           {{"--set", "a=1", "action", "run", "n"}, "n"},
           {{"run"}, std::nullopt},
           {{}, std::nullopt},
           {{"action", "list"}, std::nullopt},
           {{"config", "path"}, std::nullopt}}) {
    auto cli = zelto::cli::parse_cli(args);
    ASSERT_TRUE(cli) << args.size();
    EXPECT_EQ(zs::cli_action_request(*cli), action);
  }
}

// Gives each test a folder path of its own, so that no test meets the lock or socket of another.
// The folder is not made here, because making it is part of what claim_or_hand_over does.
class InstanceClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zelto-instance-" + zelto::random::uuid_v4_simple());
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Filled on the listener's thread and read by the test, hence the mutex. The promise is
  // fulfilled once two starts have been recorded.
  struct Heard {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::string>> starts;
    std::promise<void> first;
  };

  fs::path folder_;
};

TEST_F(InstanceClaim, ASecondStartHandsItsCommandLineToTheInstance) {
  auto first = zs::claim_or_hand_over(folder_, {"zelto"}, "/");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->claim);
  // The comparison is exact: 0700 for the folder and 0600 for the socket, so a single bit for
  // group or others fails the test.
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder_ / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Declared outside the block so that it outlives the listener, whose destructor joins the thread
  // that writes to it.
  Heard heard;
  {
    zs::SecondStartListener listener(std::move(first->claim), [&](auto args, auto cwd) {
      std::lock_guard lock(heard.mutex);
      heard.starts.emplace_back(std::move(args), std::move(cwd));
      // Equality rather than "at least": a promise can be fulfilled only once, and a second
      // set_value would throw on the listener's thread.
      if (heard.starts.size() == 2) heard.first.set_value();
    });
    // Something that is not a second start is dropped and the next one still heard.
    {
      auto junk = zelto::platform::connect_unix(folder_ / "instance.sock", 1s);
      ASSERT_TRUE(junk);
      ASSERT_TRUE(junk->write_all("not json\n"));
    }
    {
      // Leaves without sending a byte, so the listener gets no line at all, whereas the peer
      // before it sent a line that is not JSON.
      auto silent = zelto::platform::connect_unix(folder_ / "instance.sock", 1s);
      ASSERT_TRUE(silent);
    }
    const std::vector<std::string> args = {"zelto", "action", "run", "x", "--y", "a b"};
    // The claim now lives in the listener and the lock is still held, so this call takes the
    // connecting path and comes back without a claim. The argument with a space arrives whole
    // because the arguments travel as a JSON array.
    auto second = zs::claim_or_hand_over(folder_, args, "/home/u/work");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(second->claim);
    auto third = zs::claim_or_hand_over(folder_, {"zelto", "--set", "k=v"}, "/");
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_FALSE(third->claim);
    // The acknowledgement is sent before on_start runs, so a finished hand-over does not mean that
    // the start has been recorded yet. Reading the list without this wait would be a race.
    ASSERT_EQ(heard.first.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.starts[0].first, args);
    EXPECT_EQ(heard.starts[0].second, "/home/u/work");
    EXPECT_EQ(heard.starts[1].first, (std::vector<std::string>{"zelto", "--set", "k=v"}));
  }
  // The instance has ended: the next start is the instance, over the old socket's path.
  EXPECT_FALSE(fs::exists(folder_ / "instance.sock"));
  auto next = zs::claim_or_hand_over(folder_, {"zelto"}, "/");
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next->claim);
}

// A holder of the lock that never listens (hung while starting) is not answered for, and no
// second instance is made beside it.
TEST_F(InstanceClaim, ALockHolderThatDoesNotAnswerIsNotReplaced) {
  ASSERT_TRUE(zelto::platform::create_private_folder(folder_));
  // Nobody binds the socket here, so each connection attempt fails and the claim below goes on
  // trying until its deadline; the test therefore takes about five seconds.
  auto held = zelto::platform::FileLock::try_acquire(folder_ / "instance.lock");
  ASSERT_TRUE(held && *held);
  auto claimed = zs::claim_or_hand_over(folder_, {"zelto"}, "/");
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().kind, zs::ClaimError::Kind::not_answered);
  // The missing file shows that a start without the lock did not bind a socket of its own.
  EXPECT_FALSE(fs::exists(folder_ / "instance.sock"));
}

// A regular file stands where the folder should be. The kind is unavailable, not not_answered,
// since no other instance is involved.
TEST_F(InstanceClaim, AFolderThatIsNotAFolderIsAnError) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "file") << "x";
  auto claimed = zs::claim_or_hand_over(folder_ / "file", {"zelto"}, "/");
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().kind, zs::ClaimError::Kind::unavailable);
  // The kind alone would not tell which step failed, as errors of the lock and of the socket carry
  // the same one; the wording pins it to the folder.
  EXPECT_NE(claimed.error().message.find("could not be made"), std::string::npos)
      << claimed.error().message;
}

// What the running instance does with a second start, seen on its windows.
class SecondStartWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    urls_ = fs::temp_directory_path() / ("zelto-second-" + zelto::random::uuid_v4_simple());
    ::setenv("ZELTO_BROWSER_URLS", urls_.c_str(), 1);
  }
  void TearDown() override { fs::remove(urls_); }

  // Visibility of `main` (built hidden) and the number of windows after the second start.
  std::pair<bool, std::size_t> after(std::vector<std::string> args, bool with_main = true) {
    zw::AppConfig config;
    config.backend = zw::BackendKind::browser;
    config.runtime_threads = 2;
    config.window_event = zc::handle_window_event;
    std::pair<bool, std::size_t> seen{false, 0};
    // The whole check runs inside setup: the second start is handled directly, without a socket,
    // and the windows are looked at before the application is told to exit.
    config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
      app.manage(std::make_shared<zc::WindowRegistry>());
      std::optional<zw::Window> main;
      if (with_main) main = *zc::build_main_window(app, "main");
      zs::handle_second_instance(app, args);
      // Without a main window the first value is false whatever happened, so in that case only the
      // count says something.
      seen = {main && zc::is_window_visible(*main), app.windows().size()};
      app.exit(0);
      return {};
    };
    // run returns only when the application has ended, so the references that setup captured are
    // still valid whenever it uses them.
    EXPECT_EQ(zw::run(std::move(config)), 0);
    return seen;
  }

  fs::path urls_;
};

TEST_F(SecondStartWindows, AWindowComesForwardUnlessBackgroundOrUnparsable) {
  // true means that the hidden main window was shown, and a count of 1 that no further window was
  // made for it.
  EXPECT_EQ(after({"zelto"}), std::pair(true, std::size_t{1}));
  EXPECT_EQ(after({"zelto", "run"}), std::pair(true, std::size_t{1}));
  EXPECT_EQ(after({"zelto", "--set", "a=1"}), std::pair(true, std::size_t{1}));
  EXPECT_EQ(after({"zelto", "action", "run", "open_settings", "a"}),
            std::pair(true, std::size_t{1}));
  // The next three give the same result in two ways: "--background" parses and only skips the
  // window, while the other two end at the failed parse.
  EXPECT_EQ(after({"zelto", "--background"}), std::pair(false, std::size_t{1}));
  EXPECT_EQ(after({"zelto", "--no-such-option"}), std::pair(false, std::size_t{1}));
  EXPECT_EQ(after({"zelto", "--help"}), std::pair(false, std::size_t{1}));
  // No window left open: one is created.
  EXPECT_EQ(after({"zelto"}, false), std::pair(false, std::size_t{1}));
}

}  // namespace
