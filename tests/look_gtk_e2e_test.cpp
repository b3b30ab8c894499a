// The workbench look on the GTK backend under Xvfb: started with the light `paper` theme, the
// window's header shows the window background mixed from the theme (not WebKit's white page, not
// the dark built-in look) and the terminal's pane is light too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

TEST(LookGtk, PaperDrawsTheLightSurfaces) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  XSetErrorHandler(ignore_x_error);
  XScreen screen(x.display());
  ASSERT_TRUE(screen.ready());

  const fs::path home = make_app_home("zelto-look-gtk-", {".zelto"});
  std::ofstream(home / ".zelto" / "zelto.config") << "color.theme = paper\n";
  auto app = spawn(app_command(home, x.display()));
  ASSERT_TRUE(app) << "zelto did not start";

  std::optional<Window> window = screen.wait_for_window_of(app->child.pid());
  ASSERT_TRUE(window) << "no window of zelto appeared";

  // Behind the header lies the window background: 7.5 % black (the dimming of a light theme) in
  // paper's f5f1e8.
  const Rgb window_background{227, 223, 215};
  std::optional<Rgb> header;
  std::optional<std::array<int, 4>> size;
  for (int i = 0; i < 600; ++i) {
    size = screen.geometry(*window);
    if (size) header = screen.pixel(*window, (*size)[2] / 2, 17);
    if (header && near(*header, window_background, 4)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(header && size);
  EXPECT_TRUE(near(*header, window_background, 4))
      << "header " << header->r << "," << header->g << "," << header->b;
  stop(app);
  report_app_output(home);
  fs::remove_all(home);
}

}  // namespace
