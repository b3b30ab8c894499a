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

#include "platform/process.h"
#include "platform/random.h"

// After the others: Xlib's macros (None, Bool, Status, ...) would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";
const fs::path kIcons = fs::path(ZELTO_SOURCE_DIR) / "frontend/src/assets/icons/window-controls";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

std::optional<zelto::platform::PipedProcess> spawn(zelto::platform::Command command) {
  auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  if (!started) return std::nullopt;
  return std::move(*started);
}

void stop(std::optional<zelto::platform::PipedProcess>& p) {
  if (!p) return;
  (void)p->child.kill();
  (void)p->child.wait();
  p.reset();
}

// An X server of the test's own on a free display.
class Xvfb {
 public:
  Xvfb() {
    int start = 400 + static_cast<int>(zelto::random::uuid_v4_simple()[0] % 16) * 30;
    for (int n = start; n < start + 30 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      zelto::platform::Command command;
      command.program = "/usr/bin/Xvfb";
      command.args = {":" + std::to_string(n),
                      "-screen",
                      "0",
                      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                      "-nolisten",
                      "tcp"};
      command.env = {{"PATH", "/usr/bin:/bin"}};
      server_ = spawn(command);
      if (!server_) return;
      for (int i = 0; i < 500; ++i) {
        if (fs::exists(socket)) {
          display_ = ":" + std::to_string(n);
          break;
        }
        if (server_->child.try_wait().value_or(std::nullopt)) break;  // lost the race for it
        std::this_thread::sleep_for(10ms);
      }
      if (display_.empty()) stop(server_);
    }
  }
  ~Xvfb() { stop(server_); }
  const std::string& display() const { return display_; }

 private:
  std::optional<zelto::platform::PipedProcess> server_;
  std::string display_;
};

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

// A picture of a window's content, as the X server holds it.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  double luma(int x, int y) const {
    std::uint32_t p = rgb[static_cast<std::size_t>(y * width + x)];
    return 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
  }
  void save(const fs::path& file) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(s);
    for (int y = 0; y < height; ++y)
      std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s),
                  &rgb[static_cast<std::size_t>(y * width)], static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
  }
};

// A window may go between two requests about it (GTK's short-lived ones do); the calls then fail
// and say so, instead of Xlib ending the test.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

class Screen {
 public:
  explicit Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ready() const { return dpy_ != nullptr; }

  // The shown top-level window of the process `pid`.
  std::optional<Window> window_of(int pid) {
    Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable ||
          a.override_redirect || a.width < 200) {
        continue;
      }
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &after, &data) == Success &&
          data && items == 1) {
        if (static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // The window's place on the screen and its size.
  std::optional<std::array<int, 4>> geometry(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return std::array<int, 4>{x, y, a.width, a.height};
  }

  std::optional<Picture> picture(Window w) {
    auto g = geometry(w);
    if (!g) return std::nullopt;
    XImage* image = XGetImage(dpy_, w, 0, 0, static_cast<unsigned>((*g)[2]),
                              static_cast<unsigned>((*g)[3]), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture p{(*g)[2], (*g)[3], {}};
    p.rgb.reserve(static_cast<std::size_t>(p.width * p.height));
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return p;
  }

 private:
  Display* dpy_;
};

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
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  XSetErrorHandler(ignore_x_error);
  MaximisingManager manager(x.display());
  ASSERT_TRUE(manager.ready());
  Screen screen(x.display());
  ASSERT_TRUE(screen.ready());

  const fs::path home =
      fs::temp_directory_path() / ("zelto-startup-gtk-" + zelto::random::uuid_v4_simple());
  for (const char* sub : {"run", "config", "state", "data"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  zelto::platform::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$0\" run > \"$HOME/out.log\" 2>&1", kZelto.string()};
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"DISPLAY", x.display()},
                 {"ZELTO_WINDOW_BACKEND", "gtk"},
                 {"NO_AT_BRIDGE", "1"},
                 // no session bus: nothing is started to provide one
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
  auto app = spawn(command);
  ASSERT_TRUE(app) << "zelto did not start";
  const int pid = app->child.pid();

  std::optional<Window> window;
  for (int i = 0; i < 300 && !window; ++i) {
    window = screen.window_of(pid);
    if (!window) std::this_thread::sleep_for(50ms);
  }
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
  if (::getenv("ZELTO_KEEP_PICTURES")) before->save(home.parent_path() / "startup-gtk-before.png");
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
  if (::getenv("ZELTO_KEEP_PICTURES")) after->save(home.parent_path() / "startup-gtk-after.png");
  EXPECT_EQ(manager.maximise_requests(), 1) << "the window asked to be maximised once";
  EXPECT_EQ(screen.geometry(*window), (std::array<int, 4>{0, 0, kScreenWidth, kScreenHeight}));
  EXPECT_EQ(shown, "linux-arrow-collapse");
  EXPECT_EQ(shown_icon(*after, 0), "close");
  EXPECT_EQ(shown_icon(*after, 2), "window-minimize");

  stop(app);
  if (::testing::Test::HasFailure()) {
    std::ifstream log(home / "out.log");
    std::stringstream text;
    text << log.rdbuf();
    ADD_FAILURE() << "zelto's output:\n" << text.str().substr(0, 4000);
  }
  fs::remove_all(home);
}

}  // namespace
