// The GTK backend under a real X server (Xvfb): the test page from zelto://localhost/ round-trips a
// call over the bridge, its picture shows what the page drew, and local storage outlives a run.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/xvfb_testing.h"

namespace fs = std::filesystem;

namespace {

using zelto::window::testing::Xvfb;

const fs::path kApp = fs::path(ZELTO_BINARY_DIR) / "platform/window/testdata/zelto-window-test-app";

// Waits for the child within the limit; kills it past that. The exit code, or nothing.
std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int keep_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

std::vector<nlohmann::json> read_report(const fs::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

struct Pixel {
  int r, g, b;
  bool operator==(const Pixel&) const = default;
};

Pixel pixel(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* row =
      cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  std::uint32_t argb;
  std::memcpy(&argb, row + 4 * x, 4);
  return {static_cast<int>((argb >> 16) & 255), static_cast<int>((argb >> 8) & 255),
          static_cast<int>(argb & 255)};
}

class WindowGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the window test application was not built";
    dir_ = fs::temp_directory_path() / ("zelto-gtk-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One run of the test application showing its page; its exit code.
  std::optional<int> run_app(const Xvfb& x, const std::string& token, const fs::path& snapshot,
                             const std::string& image = "") {
    std::vector<std::string> argv = {"--token", token, "--snapshot", snapshot.string()};
    if (!image.empty()) argv.insert(argv.end(), {"--image", image});
    return run_with(x, argv);
  }
  // `prefix` runs the application (a private session bus, for one).
  std::optional<int> run_with(const Xvfb& x, std::vector<std::string> args,
                              std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {kApp.string(), "--show", "--report", (dir_ / "report").string(),
                             "--data-dir", (dir_ / "data").string()});
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid =
        spawn(argv, {"DISPLAY=" + x.display(), "ZELTO_WINDOW_BACKEND=gtk", "NO_AT_BRIDGE=1"});
    return wait_for(pid, std::chrono::seconds(90));
  }

  fs::path dir_;
};

TEST_F(WindowGtk, PageRoundTripsACallShowsItAndKeepsLocalStorage) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";

  ASSERT_EQ(run_app(x, "first-token", dir_ / "first.png"), 0);
  auto report = read_report(dir_ / "report");
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0]["echo"], "round trip from main");
  EXPECT_EQ(report[0]["origin"], "zelto://localhost");
  EXPECT_EQ(report[0]["label"], "main");
  EXPECT_TRUE(report[0]["stored"].is_null());
  // The policy sent with the page keeps its inline script from running.
  EXPECT_TRUE(report[0]["inline"].is_null());
  EXPECT_EQ(report[0]["facts"], (nlohmann::json{{"decorated", false},
                                                {"size", {{"width", 800}, {"height", 600}}},
                                                {"visibleWhenHidden", false},
                                                {"visibleWhenRevealed", true}}));
  EXPECT_EQ(report[1], (nlohmann::json{{"exit", 0}}));

  cairo_surface_t* png = cairo_image_surface_create_from_png((dir_ / "first.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 800);
  EXPECT_EQ(cairo_image_surface_get_height(png), 600);
  // The box turns green only after the answer came back; the rest is the window's background.
  EXPECT_EQ(pixel(png, 200, 150), (Pixel{0, 255, 0}));
  EXPECT_EQ(pixel(png, 700, 550), (Pixel{0x0E, 0x19, 0x25}));
  cairo_surface_destroy(png);

  // The second run also shows the first run's picture through the asset protocol; a file in the
  // webview's own data is refused.
  ASSERT_EQ(run_app(x, "second-token", dir_ / "second.png", (dir_ / "first.png").string()), 0);
  report = read_report(dir_ / "report");
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[2]["stored"], "first-token");
  EXPECT_EQ(report[2]["image"], 800);
  fs::copy_file(dir_ / "first.png", dir_ / "data" / "inside.png");
  ASSERT_EQ(run_app(x, "third-token", dir_ / "third.png", (dir_ / "data" / "inside.png").string()),
            0);
  report = read_report(dir_ / "report");
  ASSERT_EQ(report.size(), 6u);
  EXPECT_EQ(report[4]["image"], "not loaded");
}

// A PNG of 3 x 2 pixels from straight RGBA: with alpha, or without (RGB, whose rows a pixbuf pads).
void write_png(const fs::path& file, const std::vector<std::uint8_t>& rgba, bool alpha) {
  cairo_surface_t* s =
      cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, 3, 2);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* p = &rgba[4 * i];
    auto premultiplied = [&](int c) { return static_cast<std::uint32_t>(c * p[3] / 255); };
    std::uint32_t argb = (static_cast<std::uint32_t>(p[3]) << 24) | (premultiplied(p[0]) << 16) |
                         (premultiplied(p[1]) << 8) | premultiplied(p[2]);
    std::memcpy(data + (i / 3) * stride + (i % 3) * 4, &argb, 4);
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

// The clipboard's targets as another X client sees them.
std::string clipboard_targets(const Xvfb& x) {
  std::string command =
      "DISPLAY=" + x.display() + " xclip -selection clipboard -t TARGETS -o 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// An image put on the clipboard by another program comes back to the page as straight RGBA rows
// without padding, with its size, in a binary reply; after resources|close the id is refused. Text
// is read too.
TEST_F(WindowGtk, ClipboardImageComesBackAsRgbaAndItsIdIsGoneAfterClose) {
  if (::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> rgba;
    bool alpha;
  };
  // A translucent pixel shows that alpha stays straight (premultiplied it would read 128,128,128).
  const std::vector<Case> cases = {
      {"with alpha",
       {255, 0,   0,   255, 0, 255, 0, 255, 0,  0,  255, 255,  //
        255, 255, 255, 128, 0, 0,   0, 0,   10, 20, 30,  255},
       true},
      {"without alpha",
       {255, 0,   0,  255, 0, 255, 0, 255, 0,  0,  255, 255,  //
        200, 100, 50, 255, 0, 0,   0, 255, 10, 20, 30,  255},
       false},
  };
  std::size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path png = dir_ / "clip.png";
    write_png(png, c.rgba, c.alpha);
    pid_t owner =
        spawn({"xclip", "-selection", "clipboard", "-t", "image/png", "-quiet", "-i", png.string()},
              {"DISPLAY=" + x.display()});
    for (int i = 0; i < 500 && clipboard_targets(x).find("image/png") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(clipboard_targets(x).find("image/png"), std::string::npos);

    EXPECT_EQ(run_with(x, {"--page", "services.html?clipboard-image"}), 0);
    ::kill(owner, SIGTERM);
    wait_for(owner, std::chrono::seconds(10));
    auto report = read_report(dir_ / "report");
    ASSERT_EQ(report.size(), reports + 2);
    auto result = report[reports]["result"];
    reports = report.size();
    EXPECT_EQ(result["size"], (nlohmann::json{{"width", 3}, {"height", 2}})) << result.dump();
    EXPECT_EQ(result["bytes"], true);
    EXPECT_EQ(result["rgba"], nlohmann::json(c.rgba));
    EXPECT_EQ(result["closed"], (nlohmann::json{{"value", nullptr}}));
    const std::string unknown = "resource id " + result["rid"].dump() + " is unknown";
    EXPECT_EQ(result["sizeAfterClose"], (nlohmann::json{{"error", unknown}}));
    EXPECT_EQ(result["closeAgain"], (nlohmann::json{{"error", unknown}}));
  }

  // Nothing on the clipboard: no image.
  EXPECT_EQ(run_with(x, {"--page", "services.html?clipboard-image"}), 0);
  auto report = read_report(dir_ / "report");
  ASSERT_EQ(report.size(), reports + 2);
  EXPECT_EQ(report[reports]["result"],
            (nlohmann::json{{"read", {{"error", "The clipboard holds no image"}}}}));
  reports = report.size();

  // Text another program holds is read the same way (asked for, answered later).
  const fs::path text = dir_ / "clip.txt";
  std::ofstream(text) << "zelto clipboard \u2713";
  pid_t owner = spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", text.string()},
                      {"DISPLAY=" + x.display()});
  for (int i = 0; i < 500 && clipboard_targets(x).find("UTF8_STRING") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(run_with(x, {"--page", "services.html?clipboard-text"}), 0);
  ::kill(owner, SIGTERM);
  wait_for(owner, std::chrono::seconds(10));
  report = read_report(dir_ / "report");
  ASSERT_EQ(report.size(), reports + 2);
  EXPECT_EQ(report[reports]["result"],
            (nlohmann::json{{"text", {{"value", "zelto clipboard \u2713"}}}}));
}

// On a session bus of its own, with and without python-dbusmock's notification server: the shell's
// answer and the page's own Notification.permission agree (WebKit shows a refusal to the page as
// "default", so that a refusal cannot be told from no decision); a location request is refused.
TEST_F(WindowGtk, NotificationPermissionFollowsTheSessionBus) {
  if (::system("command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null") != 0)
    GTEST_SKIP() << "dbus-run-session or gdbus is missing";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::string with_server =
      "/usr/bin/python3 -m dbusmock --template notification_daemon & m=$!; "
      "gdbus wait --session --timeout 30 org.freedesktop.Notifications && \"$@\"; s=$?; "
      "kill $m; wait $m; exit $s";
  struct Case {
    std::string script;
    bool granted;
  };
  std::size_t reports = 0;
  for (const auto& c : std::vector<Case>{{with_server, true}, {"exec \"$@\"", false}}) {
    SCOPED_TRACE(c.granted ? "with a server" : "without a server");
    EXPECT_EQ(run_with(x, {"--page", "services.html?notification"},
                       {"dbus-run-session", "--", "sh", "-c", c.script, "sh"}),
              0);
    auto report = read_report(dir_ / "report");
    ASSERT_EQ(report.size(), reports + 2);
    EXPECT_EQ(report[reports]["result"], (nlohmann::json{{"granted", {{"value", c.granted}}},
                                                         {"web", c.granted ? "granted" : "default"},
                                                         {"location", "denied"}}));
    reports = report.size();
  }
}

}  // namespace
