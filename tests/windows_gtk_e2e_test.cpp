// The window builder on the GTK backend under a real X server (Xvfb): the first window and two
// further ones get distinct labels, and a fresh window shows the application's background
// colour 0E1925 before the front end paints anything.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/window/app.h"
#include "platform/window/xvfb_testing.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"
#include "src/windows/window_state.h"

namespace {

using zelto::window::testing::Xvfb;

namespace fs = std::filesystem;
namespace zw = zelto::window;
namespace zc = zelto::commands;
using namespace std::chrono_literals;

// Colour channels from 0 to 255. The defaulted comparison lets a whole pixel be checked in one
// EXPECT_EQ.
struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

TEST(WindowsGtk, NewWindowsHaveDistinctLabelsAndAFreshWindowShowsTheBackground) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const fs::path dir =
      fs::temp_directory_path() / ("zelto-gtk-windows-" + zelto::random::uuid_v4_simple());
  fs::create_directories(dir);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  zw::AppConfig config;
  config.backend = zw::BackendKind::gtk;
  config.runtime_threads = 2;
  config.webview_data_dir = dir / "webview";
  config.window_event = zc::handle_window_event;
  std::vector<std::string> labels;
  std::vector<std::uint8_t> png;
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex; it tells the waiting task below that the run is already over.
  bool finished = false;
  config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    app.manage(std::make_shared<zc::WindowRegistry>());
    auto main = zc::build_main_window(app, "main");
    if (!main) return std::unexpected(main.error());
    zc::reveal_window(*main);
    for (int i = 0; i < 2; ++i) {
      // The caller gives no label here, so the one that was made is read back from the window.
      // labels holds just these two, not "main", and its last entry is the window to be pictured.
      auto w = zc::create_main_window(app);
      if (!w) return std::unexpected(w.error());
      labels.push_back(w->label());
    }
    // Let the fresh window map and its webview draw, then take its picture.
    app.runtime().post_blocking([&, app, fresh = *app.window(labels.back())] {
      {
        // The wait doubles as the drawing delay: normally finished stays false, the 3 s run out
        // and the picture is taken. If the run ends sooner, the task wakes and returns without
        // touching the application.
        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, 3s, [&] { return finished; })) return;
      }
      app.run_on_main([&, app, fresh] {
        // The picture arrives in a callback, so the exit has to be in there too. It is called on
        // failure as well; png then stays empty and the check after the run reports it.
        fresh.snapshot_png([&, app](std::expected<std::vector<std::uint8_t>, zw::Error> got) {
          if (got) png = std::move(*got);
          app.exit(0);
        });
      });
    });
    return {};
  };
  // Blocks until the exit above, so the locals captured by reference outlive the callbacks that
  // fill them.
  auto code = zw::run(std::move(config));
  {
    // Set under the lock, so the change cannot fall between the waiter's test of the flag and its
    // going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    finished = true;
  }
  cv.notify_all();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  ASSERT_EQ(labels.size(), 2u);
  EXPECT_TRUE(labels[0].starts_with("win-")) << labels[0];
  EXPECT_TRUE(labels[1].starts_with("win-")) << labels[1];
  EXPECT_NE(labels[0], labels[1]);

  ASSERT_FALSE(png.empty()) << "no picture of the fresh window";
  const fs::path file = dir / "fresh.png";
  // The temporary stream closes at the end of this statement, so the file is complete before cairo
  // opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 800);
  EXPECT_EQ(cairo_image_surface_get_height(s), 600);
  cairo_surface_flush(s);
  auto at = [&](int px, int py) {
    // Rows are stride bytes apart, which may be more than 4 * width.
    const unsigned char* row =
        cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
    std::uint32_t argb;
    // Cairo keeps a pixel as a 32-bit number in native byte order with alpha on top, so the shifts
    // hold on either byte order: 0xFF0E1925 gives 0x0E, 0x19 and 0x25.
    std::memcpy(&argb, row + 4 * px, 4);
    return Pixel{static_cast<int>((argb >> 16) & 255), static_cast<int>((argb >> 8) & 255),
                 static_cast<int>(argb & 255)};
  };
  // Near each corner and in the middle of the 800 x 600 picture, so a background that covers only
  // part of the window fails.
  for (auto [px, py] : {std::pair{5, 5}, {790, 5}, {400, 300}, {5, 590}, {790, 590}}) {
    EXPECT_EQ(at(px, py), (Pixel{0x0E, 0x19, 0x25})) << px << "," << py;
  }
  cairo_surface_destroy(s);
  if (!::getenv("ZELTO_KEEP_PICTURES")) fs::remove_all(dir);
}

// A window kept at x = 5000 on a 1280 x 800 screen (a second screen since unplugged) opens where
// the system puts it, on the screen; a kept place on the screen stays.
TEST(WindowsGtk, AKeptPlaceOnNoScreenIsDroppedAndTheWindowOpensOnScreen) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const fs::path dir =
      fs::temp_directory_path() / ("zelto-gtk-kept-place-" + zelto::random::uuid_v4_simple());
  fs::create_directories(dir);
  const fs::path file = dir / "window-state.json";
  // On the 1280 x 800 screen "main" lies wholly off to the right, while "other" ends at 900 x 650
  // and fits.
  std::ofstream(file) << R"({"main": {"x": 5000, "y": 100, "width": 800, "height": 600},
                             "other": {"x": 100, "y": 50, "width": 800, "height": 600}})";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  zw::AppConfig config;
  config.backend = zw::BackendKind::gtk;
  config.runtime_threads = 2;
  config.webview_data_dir = dir / "webview";
  std::vector<zw::Monitor> monitors;
  zw::WindowOptions main_options, other_options;
  std::string geometry;
  config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
    // The calls below get only the application and a label, so the kept places reach them through
    // this store; it has to be managed first.
    app.manage(std::make_shared<zc::WindowStateStore>(file));
    monitors = app.monitors();
    main_options = zc::main_window_options(app, "main");
    // Only the options are worked out for "other"; no window is built for it.
    other_options = zc::main_window_options(app, "other");
    auto main = zc::build_main_window(app, "main");
    if (!main) return std::unexpected(main.error());
    zc::reveal_window(*main);
    // Where the X server has the window once it shows.
    app.runtime().post_blocking([&, app] {
      auto xdotool = [&](const std::string& args) {
        std::string out;
        // The time limit keeps a hanging xdotool from holding up the exit below.
        std::string command = "DISPLAY=" + x.display() + " timeout 10 xdotool " + args;
        if (FILE* p = ::popen(command.c_str(), "r")) {
          char buffer[256];
          while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
          ::pclose(p);
        }
        return out;
      };
      std::string id;
      for (int i = 0; i < 100 && id.empty(); ++i) {
        // The window belongs to this very process, hence its own pid. The result stays empty until
        // the window is visible, and the loop allows about 10 s for that.
        id = xdotool("search --onlyvisible --pid " + std::to_string(::getpid()) + " '.*'");
        if (id.empty()) std::this_thread::sleep_for(100ms);
      }
      // The search prints one id per line; the first is taken.
      if (!id.empty())
        geometry = xdotool("getwindowgeometry --shell " + id.substr(0, id.find('\n')));
      app.exit(0);
    });
    return {};
  };
  auto code = zw::run(std::move(config));
  ASSERT_TRUE(code) << code.error();
  fs::remove_all(dir);

  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(std::tuple(monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height),
            std::tuple(0, 0, 1280, 800));
  // Only the place is dropped; the kept size still applies.
  EXPECT_EQ(main_options.x, std::nullopt);
  EXPECT_EQ(main_options.y, std::nullopt);
  EXPECT_EQ(std::pair(main_options.width, main_options.height), std::pair(800, 600));
  EXPECT_EQ(other_options.x, 100);
  EXPECT_EQ(other_options.y, 50);
  auto value = [&](const char* key) {
    // With "X=240" in the output, the key "X=" gives 240, as atoi stops at the line's end. A
    // missing key gives -1.
    auto at = geometry.find(key);
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + std::strlen(key));
  };
  ASSERT_NE(value("X="), -1) << "the window was not found: " << geometry;
  // The system picks the place, so only the top left corner's being on the screen is checked, not
  // an exact position.
  EXPECT_GE(value("X="), 0);
  EXPECT_LT(value("X="), 1280);
  EXPECT_GE(value("Y="), 0);
  EXPECT_LT(value("Y="), 800);
}

}  // namespace
