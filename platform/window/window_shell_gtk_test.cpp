// The shell services of the GTK backend under a real X server (Xvfb), driven with xdotool the way a
// user would: close requests that a page keeps or lets go, folder dialogs, message boxes, moving a
// window by its drag region, files dropped from another program, and the monitors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/xvfb_testing.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using zelto::window::testing::Xvfb;

const fs::path kTestData = fs::path(ZELTO_BINARY_DIR) / "platform/window/testdata";
const fs::path kApp = kTestData / "zelto-window-test-app";
const fs::path kDragSource = kTestData / "zelto-drag-source";
constexpr const char* kTitle = "zelto-shell-test";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int keep_fd = -1, int stdout_fd = -1) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    if (stdout_fd >= 0) ::dup2(stdout_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code within the limit; past it the child is killed and there is none.
std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return std::nullopt;
}

class ShellGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the window test application was not built";
    if (::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is missing";
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    dir_ = fs::temp_directory_path() /
           ("zelto-shell-gtk-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (app_ > 0) wait_for(app_, 0s);
    fs::remove_all(dir_);
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + x_.display(), "ZELTO_WINDOW_BACKEND=gtk", "NO_AT_BRIDGE=1",
            "GTK_USE_PORTAL=0", "GDK_SCALE=1"};
  }

  void start(const std::string& scenario, const std::string& arg = "") {
    app_ = spawn({kApp.string(), "--show", "--page", "shell.html", "--scenario", scenario, "--arg",
                  arg, "--title", kTitle, "--report", (dir_ / "report").string(), "--data-dir",
                  (dir_ / "data").string()},
                 env());
  }
  std::optional<int> finish(std::chrono::seconds limit = 60s) {
    auto code = wait_for(app_, limit);
    app_ = -1;
    return code;
  }

  std::vector<Json> report() const {
    std::vector<Json> out;
    std::ifstream in(dir_ / "report");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  // The first report line that holds `key`, waiting for it; null when none came.
  Json wait_report(const std::string& key, std::function<bool(const Json&)> also = nullptr,
                   std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : report()) {
        if (line.contains("error")) {
          ADD_FAILURE() << "the page failed: " << line.dump();
          return nullptr;
        }
        if (line.contains(key) && (!also || also(line))) return line;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no report with " << key << " came";
    return nullptr;
  }

  // xdotool on the test's display; its standard output.
  std::string xdo(const std::string& args) const {
    std::string command = "DISPLAY=" + x_.display() + " timeout 30 xdotool " + args;
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      ::pclose(p);
    }
    return out;
  }
  std::vector<std::string> windows_named(const std::string& name) const {
    std::vector<std::string> ids;
    std::istringstream in(xdo("search --onlyvisible --name '" + name + "'"));
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
  }
  // A window named so that is not among `known`, waiting for it to show.
  std::string wait_window(const std::string& name, const std::vector<std::string>& known = {}) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& id : windows_named(name)) {
        if (std::find(known.begin(), known.end(), id) == known.end()) return id;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no window named " << name << " showed";
    return {};
  }
  std::pair<int, int> geometry(const std::string& id, const char* a, const char* b) const {
    std::istringstream in(xdo("getwindowgeometry --shell " + id));
    int x = -1, y = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(a)) x = std::stoi(line.substr(std::strlen(a)));
      if (line.starts_with(b)) y = std::stoi(line.substr(std::strlen(b)));
    }
    return {x, y};
  }
  std::pair<int, int> place_of(const std::string& id) const { return geometry(id, "X=", "Y="); }
  std::pair<int, int> size_of(const std::string& id) const {
    return geometry(id, "WIDTH=", "HEIGHT=");
  }
  // Moves the pointer in small steps, as a hand does, so that drags see the motion.
  void glide(int from_x, int from_y, int to_x, int to_y) {
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
      xdo("mousemove " + std::to_string(from_x + (to_x - from_x) * i / steps) + " " +
          std::to_string(from_y + (to_y - from_y) * i / steps));
      std::this_thread::sleep_for(20ms);
    }
  }

  Xvfb x_;
  fs::path dir_;
  pid_t app_ = -1;
};

TEST_F(ShellGtk, CloseRequestGoesToAListeningPageThatKeepsOrDestroysTheWindow) {
  struct Case {
    const char* scenario;
    bool page_asked;
    bool destroyed;
  };
  for (auto c : {Case{"close-keep", true, false}, Case{"close-destroy", true, true},
                 Case{"close-none", false, true}}) {
    SCOPED_TRACE(c.scenario);
    fs::remove(dir_ / "report");
    start(c.scenario);
    ASSERT_EQ(finish(), 0);
    auto lines = report();
    auto has = [&](const Json& want) {
      return std::find(lines.begin(), lines.end(), want) != lines.end();
    };
    EXPECT_TRUE(has({{"ready", true}}));
    if (c.page_asked && !c.destroyed) {
      // The request reached the page while the window stayed open.
      EXPECT_TRUE(has({{"closeRequested", true}, {"visible", true}}));
    } else {
      EXPECT_EQ(has({{"closeRequested", true}}), c.page_asked);
    }
    EXPECT_EQ(has({{"destroyed", "main"}}), c.destroyed);
    EXPECT_TRUE(has({{"exit", 0}}));
  }
}

TEST_F(ShellGtk, FolderDialogAnswersTheTypedFolderAndNullWhenCancelled) {
  fs::path folder = dir_ / "picked folder";
  fs::create_directories(folder);
  // Opened in the test's folder: the chooser would start in "Recent" otherwise, whose location
  // field does not take a folder.
  start("dialog", dir_.string());
  ASSERT_FALSE(wait_report("opening").is_null());
  auto box = wait_window("Pick a folder");
  ASSERT_FALSE(box.empty());
  xdo("windowfocus --sync " + box);
  // The location field takes the path; it opens with Ctrl+L (typing "/" would open it too, but
  // eats the next letter).
  xdo("key ctrl+l");
  std::this_thread::sleep_for(300ms);
  xdo("type --delay 20 '" + folder.string() + "'");
  std::this_thread::sleep_for(300ms);  // the location field completes as it is typed into
  xdo("key Return");
  auto first = wait_report("chosen");
  EXPECT_EQ(first["chosen"], folder.string());

  ASSERT_FALSE(wait_report("opening", [](const Json& l) { return l["opening"] == 1; }).is_null());
  box = wait_window("Pick a folder");
  ASSERT_FALSE(box.empty());
  xdo("windowfocus --sync " + box);
  xdo("key Escape");
  ASSERT_EQ(finish(), 0);
  auto lines = report();
  std::vector<Json> chosen;
  for (const auto& l : lines)
    if (l.contains("chosen")) chosen.push_back(l["chosen"]);
  EXPECT_EQ(chosen, (std::vector<Json>{folder.string(), nullptr}));
}

TEST_F(ShellGtk, ConfirmShowsAMessageBoxWhoseEscapeAnswersFalse) {
  start("confirm");
  ASSERT_FALSE(wait_report("ready").is_null());
  // The box carries its window's name; it is the one that is not the window's size.
  std::string box;
  auto until = std::chrono::steady_clock::now() + 30s;
  while (box.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& id : windows_named(kTitle)) {
      if (size_of(id) != std::pair(800, 600)) box = id;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(box.empty()) << "no message box showed";
  xdo("windowfocus --sync " + box);
  xdo("key Escape");
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(wait_report("confirmed")["confirmed"], false);
}

TEST_F(ShellGtk, PressingOnTheDragRegionAndMovingMovesTheWindow) {
  start("drag");
  ASSERT_FALSE(wait_report("ready").is_null());
  auto main = wait_window(kTitle);
  auto [x0, y0] = place_of(main);
  xdo("mousemove " + std::to_string(x0 + 300) + " " + std::to_string(y0 + 50));
  xdo("mousedown 1");
  ASSERT_FALSE(wait_report("pressed").is_null());
  glide(x0 + 300, y0 + 50, x0 + 400, y0 + 50);
  xdo("mouseup 1");
  auto [x1, y1] = place_of(main);
  EXPECT_NEAR(x1 - x0, 100, 10);
  EXPECT_NEAR(y1 - y0, 0, 10);
  xdo("windowfocus --sync " + main);
  xdo("key x");
  EXPECT_EQ(wait_report("afterRelease")["afterRelease"], "No mouse button is held.");
  ::kill(app_, SIGTERM);
  finish(10s);
}

TEST_F(ShellGtk, AFileDraggedFromAnotherProgramReachesThePageWithItsPath) {
  if (!fs::exists(kDragSource)) GTEST_SKIP() << "the drag source was not built";
  fs::path file = dir_ / "dropped file.txt";
  std::ofstream(file) << "dropped\n";
  start("drop");
  ASSERT_FALSE(wait_report("ready").is_null());
  auto main = wait_window(kTitle);
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t source = spawn({kDragSource.string(), file.string(), "900", "100", "60"}, env(), -1, quiet);
  ::close(quiet);
  ASSERT_FALSE(wait_window("zelto-drag-source").empty());
  xdo("mousemove 1000 200");
  xdo("mousedown 1");
  glide(1000, 200, 400, 300);
  glide(400, 300, 1000, 250);  // out of the window and back
  glide(1000, 250, 400, 300);
  glide(400, 300, 410, 310);
  xdo("mouseup 1");
  auto drop =
      wait_report("dragDrop", [](const Json& l) { return l["dragDrop"]["type"] == "drop"; });
  EXPECT_EQ(drop["dragDrop"]["paths"], Json::array({file.string()}));
  EXPECT_EQ(drop["dragDrop"]["position"], (Json{{"x", 410}, {"y", 310}}));
  auto enter =
      wait_report("dragDrop", [](const Json& l) { return l["dragDrop"]["type"] == "enter"; });
  EXPECT_EQ(enter["dragDrop"]["paths"], Json::array({file.string()}));
  EXPECT_EQ(finish(), 0);
  // In order, "over"s aside: the leave of leaving the window comes, the one GTK reports just
  // before a drop does not.
  std::vector<std::string> types;
  for (const auto& l : report()) {
    if (!l.contains("dragDrop")) continue;
    std::string type = l["dragDrop"]["type"];
    if (type != "over") types.push_back(type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"enter", "leave", "enter", "drop"}));
  wait_for(source, 10s);
}

TEST_F(ShellGtk, AClickedMenuItemSendsItsIdAndEscapeSendsNothing) {
  start("menu");
  ASSERT_FALSE(wait_report("popped").is_null());
  auto main = wait_window(kTitle);
  // The menu pops up at (100, 100) of the window, which sits at the screen's corner.
  auto find_menu = [&] {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& id : windows_named("")) {
        if (place_of(id) == std::pair(100, 100)) return id;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::string();
  };
  auto popup = find_menu();
  ASSERT_FALSE(popup.empty()) << "no menu showed";
  auto [width, height] = size_of(popup);
  // Two items of one height: the second one's middle is three quarters down.
  xdo("mousemove " + std::to_string(100 + width / 2) + " " + std::to_string(100 + height * 3 / 4));
  std::this_thread::sleep_for(200ms);  // the item lights up under the pointer
  xdo("click 1");
  ASSERT_FALSE(wait_report("popped", [](const Json& l) { return l["popped"] == 2; }).is_null());
  ASSERT_FALSE(find_menu().empty());
  xdo("key Escape");
  // Keys reach the page again once the menu is gone; "x" ends the run with what it heard.
  xdo("windowfocus --sync " + main);
  xdo("key x");
  ASSERT_EQ(finish(), 0);
  auto seen = wait_report("clicks");
  EXPECT_EQ(seen["clicks"], Json::array({"second"}));
  EXPECT_EQ(seen["errors"], (Json{{"quit", "The predefined menu item Quit is not supported"},
                                  {"unknown", "resource id 9999 is unknown"},
                                  {"itself", "A menu cannot hold itself."}}));
  // Setting the application menu answers the one installed before.
  EXPECT_EQ(seen["appMenus"][0], nullptr);
  EXPECT_EQ(seen["appMenus"][1][1], seen["otherId"]);
}

TEST_F(ShellGtk, MonitorsAndPlacesComeFromTheDisplay) {
  start("monitors");
  ASSERT_EQ(finish(), 0);
  auto line = wait_report("available");
  ASSERT_EQ(line["available"].size(), 1u) << line.dump();
  const Json& screen = line["available"][0];
  EXPECT_EQ(screen["size"], (Json{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(screen["position"], (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(screen["scaleFactor"], 1.0);
  EXPECT_EQ(line["primary"], screen);
  EXPECT_EQ(line["current"], screen);
  EXPECT_EQ(line["scale"], 1.0);
  // Undecorated and without a window manager: content and frame start at the same place.
  EXPECT_EQ(line["inner"], line["outer"]);
}

}  // namespace
