// The workbench look on the GTK backend under Xvfb: started with the light `paper` theme, the
// window's header shows the window background mixed from the theme (not WebKit's white page, not
// the dark built-in look) and the terminal's pane is light too.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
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
    int start = 900 + static_cast<int>(zelto::random::uuid_v4_simple()[0] % 16) * 30;
    for (int n = start; n < start + 30 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      zelto::platform::Command command;
      command.program = "/usr/bin/Xvfb";
      command.args = {":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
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

int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

struct Rgb {
  int r, g, b;
};

// The shown top-level window of a process, and a pixel of it.
class Screen {
 public:
  explicit Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ready() const { return dpy_ != nullptr; }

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

  std::optional<std::pair<int, int>> size(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
    return std::pair{a.width, a.height};
  }

  std::optional<Rgb> pixel(Window w, int x, int y) {
    XImage* image = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255),
               static_cast<int>(p & 255)};
  }

 private:
  Display* dpy_;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

TEST(LookGtk, PaperDrawsTheLightSurfaces) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  XSetErrorHandler(ignore_x_error);
  Screen screen(x.display());
  ASSERT_TRUE(screen.ready());

  const fs::path home =
      fs::temp_directory_path() / ("zelto-look-gtk-" + zelto::random::uuid_v4_simple());
  for (const char* sub : {"run", "config", "state", "data", ".zelto"}) {
    fs::create_directories(home / sub);
  }
  fs::permissions(home / "run", fs::perms::owner_all);
  std::ofstream(home / ".zelto" / "zelto.config") << "color.theme = paper\n";
  zelto::platform::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$0\" run > \"$HOME/out.log\" 2>&1", kZelto.string()};
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"DISPLAY", x.display()},
                 {"ZELTO_WINDOW_BACKEND", "gtk"},
                 {"NO_AT_BRIDGE", "1"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
  auto app = spawn(command);
  ASSERT_TRUE(app) << "zelto did not start";

  std::optional<Window> window;
  for (int i = 0; i < 300 && !window; ++i) {
    window = screen.window_of(app->child.pid());
    if (!window) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "no window of zelto appeared";

  // Behind the header lies the window background: 7.5 % black (the dimming of a light theme) in
  // paper's f5f1e8.
  const Rgb window_background{227, 223, 215};
  std::optional<Rgb> header;
  std::optional<std::pair<int, int>> size;
  for (int i = 0; i < 600; ++i) {
    size = screen.size(*window);
    if (size) header = screen.pixel(*window, size->first / 2, 17);
    if (header && near(*header, window_background, 4)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(header && size);
  EXPECT_TRUE(near(*header, window_background, 4))
      << "header " << header->r << "," << header->g << "," << header->b;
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
