// The real application's window on the GTK backend under Xvfb: the header's picture shows the three
// window buttons with their icons, and a click on the maximise button maximises the window, after
// which the button shows the restore icon. Xvfb has no window manager, so the test keeps a small
// one of its own that does what a desktop's does with a maximise request (_NET_WM_STATE): it
// records the state on the window and gives the window the whole screen.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/xvfb_testing.h"
#include "tests/process_testing.h"
// Last: Xlib's macros (None, Bool, Status, ...) would clash with the others' names.
#include "tests/gtk_window_testing.h"

namespace {

using namespace zelto::tests;
using zelto::window::testing::Xvfb;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kIcons = fs::path(ZELTO_SOURCE_DIR) / "frontend/src/assets/icons/window-controls";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// Takes maximise requests as a desktop's window manager does: the window gets the state
// _NET_WM_STATE_MAXIMIZED_VERT/HORZ and the whole screen; taking the state away gives it back its
// place and size.
class MaximisingManager {
 public:
  explicit MaximisingManager(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
    vert_ = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    horz_ = XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
  }
  ~MaximisingManager() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ready() const { return dpy_ != nullptr; }
  // The requests that asked for the maximised state.
  int maximise_requests() const { return maximise_requests_; }

 private:
  void loop() {
    while (!stopping_) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == state_) handle(e.xclient);
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  void handle(const XClientMessageEvent& m) {
    const long action = m.data.l[0];  // 0 remove, 1 add, 2 toggle
    bool maximise = false;
    for (long atom : {m.data.l[1], m.data.l[2]}) {
      if (static_cast<Atom>(atom) != vert_ && static_cast<Atom>(atom) != horz_) continue;
      maximise = action == 1 || (action == 2 && !maximised_);
    }
    if (maximise) ++maximise_requests_;
    Window w = m.window;
    if (maximise && !maximised_) {
      XWindowAttributes a{};
      XGetWindowAttributes(dpy_, w, &a);
      kept_ = {a.x, a.y, a.width, a.height};
      Atom atoms[2] = {vert_, horz_};
      XChangeProperty(dpy_, w, state_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms), 2);
      XMoveResizeWindow(dpy_, w, 0, 0, kScreenWidth, kScreenHeight);
      maximised_ = true;
    } else if (!maximise && maximised_) {
      XChangeProperty(dpy_, w, state_, XA_ATOM, 32, PropModeReplace, nullptr, 0);
      XMoveResizeWindow(dpy_, w, kept_[0], kept_[1], static_cast<unsigned>(kept_[2]),
                        static_cast<unsigned>(kept_[3]));
      maximised_ = false;
    }
    XFlush(dpy_);
  }

  Display* dpy_ = nullptr;
  Atom state_ = 0, vert_ = 0, horz_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> maximise_requests_{0};
  bool maximised_ = false;
  std::array<int, 4> kept_{};
};

// An icon's shape at `size` pixels, drawn from its SVG file's path (absolute M, L, H, V and Z
// commands on a 24 x 24 grid, as the icon files hold them): coverage 0 to 1 per pixel.
std::vector<double> icon_mask(const std::string& name, int size) {
  std::ifstream in(kIcons / (name + ".svg"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string svg = text.str();
  const auto from = svg.find("d=\"") + 3;
  const std::string d = svg.substr(from, svg.find('"', from) - from);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, size / 24.0, size / 24.0);
  double x = 0, y = 0;
  std::size_t i = 0;
  auto number = [&] {
    while (i < d.size() && (d[i] == ',' || d[i] == ' ')) ++i;
    std::size_t used = 0;
    double v = std::stod(d.substr(i), &used);
    i += used;
    return v;
  };
  char command = 'M';
  while (i < d.size()) {
    if (std::isalpha(static_cast<unsigned char>(d[i]))) command = d[i++];
    switch (command) {
      case 'M':
        x = number(), y = number(), cairo_move_to(cr, x, y), command = 'L';
        break;
      case 'L':
        x = number(), y = number(), cairo_line_to(cr, x, y);
        break;
      case 'H':
        x = number(), cairo_line_to(cr, x, y);
        break;
      case 'V':
        y = number(), cairo_line_to(cr, x, y);
        break;
      case 'Z':
        cairo_close_path(cr);
        break;
      default:
        ADD_FAILURE() << "path command " << command << " in " << name;
        return {};
    }
    while (i < d.size() && (d[i] == ',' || d[i] == ' ')) ++i;
  }
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(cr);
  cairo_surface_flush(s);
  std::vector<double> mask;
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px)
      mask.push_back(cairo_image_surface_get_data(s)[py * cairo_image_surface_get_stride(s) + px] /
                     255.0);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return mask;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Keeps a picture as a PNG file, to look at what the test saw.
void save_png(const Picture& p, const fs::path& file) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  cairo_surface_flush(s);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                &p.rgb[static_cast<std::size_t>(y * p.width)],
                static_cast<std::size_t>(p.width) * 4);
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

// The Linux window buttons: 22 px circles 5 px from the top, 10 px apart, the last 5 px from the
// right edge, each with a 12 px icon in its middle. Buttons from the right: 0 close, 1 maximise, 2
// minimise.
constexpr int kIconSize = 12;
int button_centre_x(int window_width, int from_right) {
  return window_width - 5 - 11 - from_right * 32;
}
constexpr int kButtonCentreY = 5 + 11;

// How strongly the icon drawn in a button looks like each of the named icons: the ink (how far each
// pixel's brightness is from the button's own, taken inside the circle above the icon) against
// each icon's shape.
std::vector<double> likeness(const Picture& p, int from_right,
                             const std::vector<std::string>& names) {
  const int cx = button_centre_x(p.width, from_right);
  const double ground = p.luma(cx, kButtonCentreY - 9);
  std::vector<double> ink;
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x)
      ink.push_back(
          std::abs(p.luma(cx - kIconSize / 2 + x, kButtonCentreY - kIconSize / 2 + y) - ground));
  std::vector<double> out;
  for (const auto& n : names) out.push_back(correlation(ink, icon_mask(n, kIconSize)));
  return out;
}

const std::vector<std::string> kIconNames = {"window-minimize", "linux-arrow-expand",
                                             "linux-arrow-collapse", "close"};

// The icon among kIconNames that the button shows, when one clearly does.
std::optional<std::string> shown_icon(const Picture& p, int from_right) {
  auto l = likeness(p, from_right, kIconNames);
  auto best = std::max_element(l.begin(), l.end());
  if (*best < 0.8) return std::nullopt;
  return kIconNames[static_cast<std::size_t>(best - l.begin())];
}

TEST(StartupGtk, TheHeaderShowsTheWindowButtonsAndMaximiseMaximisesTheWindow) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  }
  Xvfb x(kScreenWidth, kScreenHeight);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  XSetErrorHandler(ignore_x_error);
  MaximisingManager manager(x.display());
  ASSERT_TRUE(manager.ready());
  XScreen screen(x.display());
  ASSERT_TRUE(screen.ready());

  const fs::path home = make_app_home("zelto-startup-gtk-");
  auto app = spawn(app_command(home, x.display()));
  ASSERT_TRUE(app) << "zelto did not start";

  std::optional<Window> window = screen.wait_for_window_of(app->child.pid());
  ASSERT_TRUE(window) << "no window of zelto appeared";

  // The front end is up once the buttons are drawn.
  std::optional<Picture> before;
  std::array<std::optional<std::string>, 3> icons;
  for (int i = 0; i < 600; ++i) {
    before = screen.picture(*window);
    if (before) {
      for (int b = 0; b < 3; ++b) icons[static_cast<std::size_t>(b)] = shown_icon(*before, b);
      if (icons[0] && icons[1] && icons[2]) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(before);
  if (::getenv("ZELTO_KEEP_PICTURES"))
    save_png(*before, home.parent_path() / "startup-gtk-before.png");
  EXPECT_EQ(icons[2], "window-minimize");
  EXPECT_EQ(icons[1], "linux-arrow-expand");
  EXPECT_EQ(icons[0], "close");
  auto at = screen.geometry(*window);
  ASSERT_TRUE(at);
  ASSERT_LT((*at)[2], kScreenWidth) << "the window starts maximised";

  // A click on the maximise button.
  const int click_x = (*at)[0] + button_centre_x((*at)[2], 1);
  const int click_y = (*at)[1] + kButtonCentreY;
  zelto::platform::Command click;
  click.program = "/usr/bin/xdotool";
  click.args = {"mousemove", std::to_string(click_x), std::to_string(click_y), "click", "1"};
  click.env = {{"DISPLAY", x.display()}, {"PATH", "/usr/bin:/bin"}};
  auto clicking = spawn(click);
  ASSERT_TRUE(clicking);
  (void)clicking->child.wait();

  std::optional<Picture> after;
  std::optional<std::string> shown;
  for (int i = 0; i < 200; ++i) {
    after = screen.picture(*window);
    if (after && after->width == kScreenWidth) {
      shown = shown_icon(*after, 1);
      if (shown == "linux-arrow-collapse") break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(after);
  if (::getenv("ZELTO_KEEP_PICTURES"))
    save_png(*after, home.parent_path() / "startup-gtk-after.png");
  EXPECT_EQ(manager.maximise_requests(), 1) << "the window asked to be maximised once";
  EXPECT_EQ(screen.geometry(*window), (std::array<int, 4>{0, 0, kScreenWidth, kScreenHeight}));
  EXPECT_EQ(shown, "linux-arrow-collapse");
  EXPECT_EQ(shown_icon(*after, 0), "close");
  EXPECT_EQ(shown_icon(*after, 2), "window-minimize");

  stop(app);
  report_app_output(home);
  fs::remove_all(home);
}

}  // namespace
