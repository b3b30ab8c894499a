// Background mode through the dispatcher on the browser backend, which has no tray: the mode's
// switches, start at login following them, hidden windows shown when no tray can bring them
// back, and windows never hidden without a tray.
#include "src/background/background.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/log.h"
#include "platform/random.h"
#include "src/commands/command_list.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/startup/run_events.h"
#include "src/windows/window.h"

namespace {

namespace fs = std::filesystem;
namespace bg = zelto::background;
namespace zc = zelto::commands;
using zelto::app::testing::call;

class Background : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-background-" + zelto::random::uuid_v4_simple());
    records_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    records_->set_pattern("%l %n %v");
    zelto::log::add_sink(records_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void manage(zelto::window::App& app) {
    app.manage(std::make_shared<bg::BackgroundState>());
    app.manage(std::make_shared<bg::StartAtLoginService>(zelto::desktop::StartAtLogin(entry())));
  }
  fs::path entry() const { return dir_ / "autostart" / "quarv.zelto.desktop"; }
  std::size_t logged(const std::string& line) {
    auto all = records_->last_formatted();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const auto& r) { return r.find(line) != std::string::npos; }));
  }
  static bool visible(zelto::window::App& app, const std::string& label) {
    return zc::is_window_visible(*app.window(label));
  }

  fs::path dir_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> records_;
};

TEST_F(Background, WithoutATrayStartAtLoginFollowsAndHiddenWindowsAreShown) {
  const auto& commands = zelto::app::command_registry();
  zelto::app::testing::in_app([&](zelto::window::App& app) {
    manage(app);
    ASSERT_TRUE(zc::build_main_window(app, "main"));  // hidden, as after a start at login
    EXPECT_EQ(call(commands, app, "background_set", {{"on", true}})->value, nullptr);
    EXPECT_EQ(logged("warning background Tray icon failed: the tray needs the GTK window backend"),
              1u);
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_TRUE(visible(app, "main"));
    EXPECT_EQ(app.state<bg::BackgroundState>().mode(), bg::Mode::on);

    // The mode is on but no tray exists: the last window's close is not held back, and no
    // window is hidden.
    zelto::window::RunEvent close_last(zelto::window::RunEvent::Kind::exit_requested);
    zelto::app::handle_run_event(app, close_last);
    EXPECT_FALSE(close_last.prevented);
    EXPECT_EQ(call(commands, app, "background_hide_window")->value, false);
    EXPECT_TRUE(visible(app, "main"));

    // The same value again changes nothing, start at login included.
    fs::remove(entry());
    app.window("main")->hide();
    EXPECT_EQ(call(commands, app, "background_set", {{"on", true}})->value, nullptr);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(visible(app, "main"));
    EXPECT_EQ(logged("Tray icon failed"), 1u);

    // Off: the entry goes (an absent one is fine) and the hidden window comes back.
    ASSERT_TRUE(zc::build_main_window(app, "other"));
    app.window("other")->show();
    EXPECT_EQ(call(commands, app, "background_set", {{"on", false}})->value, nullptr);
    EXPECT_TRUE(visible(app, "main"));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(logged("Start at login could not be changed"), 0u);

    auto missing = call(commands, app, "background_set");
    EXPECT_FALSE(missing->ok);
  });
}

TEST_F(Background, TheFirstSwitchAlwaysTakesEffect) {
  const auto& commands = zelto::app::command_registry();
  zelto::app::testing::in_app([&](zelto::window::App& app) {
    manage(app);
    // No window at all: one is made and shown.
    fs::create_directories(entry().parent_path());
    std::ofstream(entry()) << "[Desktop Entry]\n";
    EXPECT_EQ(call(commands, app, "background_set", {{"on", false}})->value, nullptr);
    EXPECT_FALSE(fs::exists(entry()));
    auto windows = app.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(zc::is_window_visible(windows.begin()->second));
  });
}

TEST_F(Background, AStartAtLoginFailureIsLoggedAndTheSwitchStands) {
  const auto& commands = zelto::app::command_registry();
  zelto::app::testing::in_app([&](zelto::window::App& app) {
    app.manage(std::make_shared<bg::BackgroundState>());
    // The entry's folder is a file: the entry cannot be written.
    fs::create_directories(dir_);
    std::ofstream(dir_ / "autostart") << "not a folder";
    app.manage(std::make_shared<bg::StartAtLoginService>(zelto::desktop::StartAtLogin(entry())));
    EXPECT_EQ(call(commands, app, "background_set", {{"on", true}})->value, nullptr);
    EXPECT_EQ(logged("warning background Start at login could not be changed: "), 1u);
    EXPECT_EQ(app.state<bg::BackgroundState>().mode(), bg::Mode::on);
  });
}

}  // namespace
