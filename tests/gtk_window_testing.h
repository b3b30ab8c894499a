// Test support for the real application's window under Xvfb: a home folder of its own, the command
// that starts `zelto run` on the GTK backend, and a view of the X server's windows and pixels.
// Include it after the other headers: Xlib's macros (None, Bool, Status, ...) clash with their
// names.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/random.h"

namespace zelto::tests {

inline const std::filesystem::path kZelto = std::filesystem::path(ZELTO_BINARY_DIR) / "zelto";

// A fresh home folder under the temp folder, named from `prefix`, with the XDG folders (and any
// `extra` ones) inside; the runtime folder is private, as a login's is.
inline std::filesystem::path make_app_home(const std::string& prefix,
                                           std::initializer_list<const char*> extra = {}) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / (prefix + zelto::random::uuid_v4_simple());
  for (const char* sub : {"run", "config", "state", "data"}) fs::create_directories(home / sub);
  for (const char* sub : extra) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all);
  return home;
}

// `zelto run` on the GTK backend on `display`, living in `home`, its output in home/out.log.
inline zelto::platform::Command app_command(const std::filesystem::path& home,
                                            const std::string& display) {
  zelto::platform::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$0\" run > \"$HOME/out.log\" 2>&1", kZelto.string()};
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"DISPLAY", display},
                 {"ZELTO_WINDOW_BACKEND", "gtk"},
                 {"NO_AT_BRIDGE", "1"},
                 // no session bus: nothing is started to provide one
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
  return command;
}

// When the test has failed, adds the application's output (home/out.log) to the failures.
inline void report_app_output(const std::filesystem::path& home) {
  if (!::testing::Test::HasFailure()) return;
  std::ifstream log(home / "out.log");
  std::stringstream text;
  text << log.rdbuf();
  ADD_FAILURE() << "zelto's output:\n" << text.str().substr(0, 4000);
}

// A window may go between two requests about it (GTK's short-lived ones do); the calls then fail
// and say so, instead of Xlib ending the test.
inline int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

struct Rgb {
  int r, g, b;
};

// A picture of a window's content, as the X server holds it.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  double luma(int x, int y) const {
    std::uint32_t p = rgb[static_cast<std::size_t>(y * width + x)];
    return 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
  }
};

// The shown windows of an X server and their pixels (not "Screen": Xlib has a type of that name).
class XScreen {
 public:
  explicit XScreen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~XScreen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;
  bool ready() const { return dpy_ != nullptr; }

  // The shown top-level window of the process `pid`.
  std::optional<Window> window_of(int pid) {
    auto all = windows_of(pid);
    if (all.empty()) return std::nullopt;
    return all.front();
  }

  // Every shown top-level window of the process `pid`.
  std::vector<Window> windows_of(int pid) {
    std::vector<Window> found;
    Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", True);
    if (pid_atom == None) return found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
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
          data && items == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found.push_back(children[i]);
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // The window's title (_NET_WM_NAME, as window lists show it).
  std::string title(Window w) {
    Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, name, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      out.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return out;
  }

  // window_of, waited for up to 15 s while the application starts.
  std::optional<Window> wait_for_window_of(int pid) {
    std::optional<Window> window;
    for (int i = 0; i < 300 && !window; ++i) {
      window = window_of(pid);
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window;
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

// Runs xdotool with `args` on `display` (real input through the XTEST extension) and waits for it.
inline void xdotool(const std::string& display, std::vector<std::string> args) {
  zelto::platform::Command command;
  command.program = "/usr/bin/xdotool";
  command.args = std::move(args);
  command.env = {{"DISPLAY", display}, {"PATH", "/usr/bin:/bin"}};
  auto run = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  ASSERT_TRUE(run) << "xdotool did not start";
  (void)run->child.wait();
}

}  // namespace zelto::tests
