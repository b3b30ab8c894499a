// The real application's window on the GTK backend under Xvfb: a press on the empty part of the
// tab bar and a move with the button held move the window, as a title bar does. Xvfb has no window
// manager, so the toolkit moves the window itself.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/window/xvfb_testing.h"
#include "tests/process_testing.h"
// Last: Xlib's macros (None, Bool, Status, ...) would clash with the others' names.
#include "tests/gtk_window_testing.h"

namespace {

using namespace zelto::tests;
using zelto::window::testing::Xvfb;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TabBarGtk, DraggingTheEmptyPartOfTheTabBarMovesTheWindow) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  }
  Xvfb x(1280, 800);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  XSetErrorHandler(ignore_x_error);
  XScreen screen(x.display());
  ASSERT_TRUE(screen.ready());

  const fs::path home = make_app_home("zelto-tab-bar-gtk-");
  auto app = spawn(app_command(home, x.display()));
  ASSERT_TRUE(app) << "zelto did not start";
  std::optional<Window> window = screen.wait_for_window_of(app->child.pid());
  ASSERT_TRUE(window) << "no window of zelto appeared";
  // The window's place once it has settled after mapping.
  auto start = screen.geometry(*window);
  for (int stable = 0, i = 0; i < 100 && stable < 10; ++i) {
    std::this_thread::sleep_for(50ms);
    auto again = screen.geometry(*window);
    stable = again == start ? stable + 1 : 0;
    start = again;
  }
  ASSERT_TRUE(start);

  // Until the front end is up the press goes nowhere; so press, move and release again until the
  // window moves (or 30 s pass). The point is in the header, left of the window buttons and right
  // of the one tab and the new-tab button.
  auto drag = [&](int px, int py) {
    xdotool(x.display(), {"mousemove", std::to_string(px), std::to_string(py), "mousedown", "1"});
    for (int step = 1; step <= 6; ++step) {
      std::this_thread::sleep_for(30ms);
      xdotool(x.display(),
              {"mousemove", std::to_string(px + 20 * step), std::to_string(py + 10 * step)});
    }
    xdotool(x.display(), {"mouseup", "1"});
  };
  const auto place = [](const std::optional<std::array<int, 4>>& g) {
    return std::make_pair((*g)[0], (*g)[1]);
  };
  std::optional<std::array<int, 4>> now = start;
  for (int attempt = 0; attempt < 60 && now && place(now) == place(start); ++attempt) {
    drag((*start)[0] + (*start)[2] - 300, (*start)[1] + 12);
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(50ms);
      now = screen.geometry(*window);
      if (now && place(now) != place(start)) break;
    }
  }
  ASSERT_TRUE(now);
  ASSERT_NE(place(now), place(start))
      << "the window stayed at " << (*start)[0] << "," << (*start)[1];
  EXPECT_EQ((*now)[2], (*start)[2]) << "a move keeps the size";

  // The same drag over the terminal area leaves the window where it is.
  std::this_thread::sleep_for(300ms);
  const auto moved = screen.geometry(*window);
  drag((*moved)[0] + (*moved)[2] / 2, (*moved)[1] + (*moved)[3] / 2);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(place(screen.geometry(*window)), place(moved));

  stop(app);
  report_app_output(home);
  fs::remove_all(home);
}

}  // namespace
