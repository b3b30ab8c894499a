// The workbench in the real application's GTK window under Xvfb, driven by real X input (xdotool
// keys and mouse): keys typed from the first moment of a start, the middle button, the window's
// title, the workbench menu, the panels that open for typing, the Enter of a tab's new name, and
// tabs dragged along the bar. What the user sees is read from the window's pixels, what the shell
// did from the files its commands write, and the stored tab row from the database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

constexpr const char* kBash =
    "shell.default = b\nshell.profiles.b.shell_type = Bash\nshell.profiles.b.path = /bin/bash\n";

// Polls `ok` every 50 ms for up to `limit`.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 15s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ok();
}

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The real application on its own X server, with its own home folder.
class GtkWorkbench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xdotool")) {
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    XSetErrorHandler(ignore_x_error);
    ASSERT_TRUE(screen_.ready());
    home_ = make_app_home("zelto-workbench-gtk-");
    fs::create_directories(home_ / ".zelto");
    std::ofstream(home_ / ".zelto" / "zelto.config") << kBash;
  }

  void TearDown() override {
    if (app_) quit();
    if (!home_.empty()) {
      report_app_output(home_);
      fs::remove_all(home_);
    }
  }

  // Starts the application and waits for its window.
  void start() {
    app_ = spawn(app_command(home_, x_.display()));
    ASSERT_TRUE(app_) << "zelto did not start";
    window_ = screen_.wait_for_window_of(static_cast<int>(app_->child.pid()));
    ASSERT_TRUE(window_) << "no window of zelto appeared";
  }

  // Asks the application to quit, as the end of the session does, and waits for it.
  void quit() {
    (void)app_->child.killer().signal(SIGTERM);
    (void)app_->child.wait();
    app_.reset();
  }

  void xdo(std::vector<std::string> args) { xdotool(x_.display(), std::move(args)); }
  void key(const std::string& k) { xdo({"key", k}); }
  void type(const std::string& text) { xdo({"type", "--delay", "8", text}); }
  void line(const std::string& text) {
    type(text);
    key("Return");
  }
  void move(int x, int y) { xdo({"mousemove", std::to_string(x), std::to_string(y)}); }
  void click(int x, int y, int button = 1) {
    move(x, y);
    xdo({"click", std::to_string(button)});
  }
  // Without a window manager the keyboard follows the pointer: it rests over the terminal.
  void point_at_terminal() { move(400, 400); }

  Picture picture() {
    auto p = screen_.picture(*window_);
    EXPECT_TRUE(p) << "no picture of the window";
    return p ? *p : Picture{};
  }

  // The file once it exists (and, with `want`, holds it), waited for.
  std::optional<std::string> wait_for_file(const std::string& name,
                                           std::optional<std::string> want = std::nullopt,
                                           std::chrono::milliseconds limit = 15s) {
    std::optional<std::string> text;
    eventually(
        [&] {
          text = file_text(home_ / name);
          return text && (!want || *text == *want);
        },
        limit);
    return text;
  }

  // The rows of a query on the application's database.
  std::vector<std::vector<std::string>> query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    const auto path = (home_ / ".zelto" / "zelto-v2.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          std::vector<std::string> row;
          for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* v = sqlite3_column_text(st, i);
            row.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
          }
          rows.push_back(std::move(row));
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }
  void change(const std::string& sql) {
    sqlite3* db = nullptr;
    const auto path = (home_ / ".zelto" / "zelto-v2.db").string();
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  int windows_of_app() {
    return static_cast<int>(screen_.windows_of(static_cast<int>(app_->child.pid())).size());
  }

  Xvfb x_{1280, 800};
  XScreen screen_{x_.display()};
  fs::path home_;
  std::optional<zelto::platform::PipedProcess> app_;
  std::optional<Window> window_;
};

TEST_F(GtkWorkbench, KeysTypedFromTheMomentTheWindowMapsArriveInOrderAndTheWindowIsNamed) {
  start();
  // The page is still loading: WebKit has no document to give the keys to yet.
  point_at_terminal();
  line("echo abcdefghijklmnopqrstuvwxyz0123456789 > ~/early.txt");
  EXPECT_EQ(wait_for_file("early.txt", "abcdefghijklmnopqrstuvwxyz0123456789\n"),
            "abcdefghijklmnopqrstuvwxyz0123456789\n");
  EXPECT_EQ(screen_.title(*window_), "Zelto");
}

TEST_F(GtkWorkbench, TheMiddleButtonPastesThePrimarySelectionNotTheClipboard) {
  // Another program holds both: the clipboard and the primary selection.
  auto hold = [&](const char* selection, std::string_view text) {
    auto p = zelto::platform::spawn_piped({"/usr/bin/xclip",
                                           {"-quiet", "-selection", selection},
                                           {{"DISPLAY", x_.display()}},
                                           std::nullopt},
                                          zelto::platform::StdinMode::pipe);
    EXPECT_TRUE(p);
    if (!p) return std::optional<zelto::platform::PipedProcess>();
    EXPECT_TRUE(p->stdin_pipe.write_all(text));
    p->stdin_pipe.close();
    return std::optional(std::move(*p));
  };
  if (!fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is not installed";
  auto clipboard = hold("clipboard", "from-the-clipboard");
  auto primary = hold("primary", "from-the-primary-selection");
  start();
  point_at_terminal();
  line("cat > ~/middle.txt");
  ASSERT_TRUE(wait_for_file("middle.txt"));
  click(400, 400, 2);
  key("Return");
  key("ctrl+d");
  EXPECT_EQ(wait_for_file("middle.txt", "from-the-primary-selection\n"),
            "from-the-primary-selection\n");
  stop(clipboard);
  stop(primary);
}

// Where the bar's buttons and the workbench menu are drawn, read from the window's pixels.
struct Bar {
  static constexpr int kY = 17;  // the middle of the tab bar

  // The x of each bright mark (a glyph) on the bar's middle row right of `from`, left to right.
  static std::vector<int> marks(const Picture& p, int from, int to) {
    std::vector<int> out;
    int start = -1;
    for (int x = from; x < to; ++x) {
      const bool bright = p.luma(x, kY) > 150 || p.luma(x, kY - 2) > 150 || p.luma(x, kY + 2) > 150;
      if (bright && start < 0) start = x;
      if (!bright && start >= 0) {
        if (x - start < 20) out.push_back((start + x) / 2);
        start = -1;
      }
    }
    return out;
  }
};

// The box of the context menu open over column `x` (the rows where a long run of its panel colour
// crosses that column, below the bar), if one is open.
std::optional<std::array<int, 4>> menu_box(const Picture& p, int x) {
  const auto panel = [&](int px, int py) {
    const std::uint32_t c = p.rgb[static_cast<std::size_t>(py * p.width + px)];
    return std::abs(static_cast<int>((c >> 16) & 255) - 26) <= 2 &&
           std::abs(static_cast<int>((c >> 8) & 255) - 37) <= 2 &&
           std::abs(static_cast<int>(c & 255) - 49) <= 2;
  };
  std::optional<std::array<int, 4>> box;
  for (int y = 34; y < p.height; ++y) {
    if (!panel(x, y)) continue;
    int left = x, right = x;
    while (left > 0 && panel(left - 1, y)) --left;
    while (right + 1 < p.width && panel(right + 1, y)) ++right;
    if (right - left < 100) continue;
    if (!box) box = std::array<int, 4>{left, y, right, y};
    (*box)[0] = std::min((*box)[0], left), (*box)[2] = std::max((*box)[2], right), (*box)[3] = y;
  }
  if (box && (*box)[3] - (*box)[1] < 40) return std::nullopt;
  return box;
}

// The palette and the scrollback search take the keys typed the moment they are asked for, and give
// the keyboard back to the terminal; the chevron beside "+" opens the workbench menu.
TEST_F(GtkWorkbench, PanelsThatOpenForTypingTakeTheKeysAtOnceAndTheChevronOpensTheMenu) {
  start();
  point_at_terminal();
  line("touch ~/ready");
  ASSERT_TRUE(wait_for_file("ready"));

  // Typed at once into the search; after Escape the keys are the terminal's, and none leaked.
  key("ctrl+f");
  type("nothing here");
  key("Escape");
  line("touch ~/after-search");
  EXPECT_TRUE(wait_for_file("after-search"))
      << "the keys after the search did not reach the shell alone";

  const auto marks = Bar::marks(picture(), 160, 300);
  ASSERT_GE(marks.size(), 2u) << "no '+' and chevron drawn right of the tab";
  click(marks[1], Bar::kY);
  std::optional<std::array<int, 4>> menu;
  EXPECT_TRUE(eventually([&] { return (menu = menu_box(picture(), marks[1] - 30)).has_value(); }))
      << "the chevron opened nothing";
  ASSERT_TRUE(menu);
  // Its last item is "New Window".
  click(((*menu)[0] + (*menu)[2]) / 2, (*menu)[3] - 25);
  EXPECT_TRUE(eventually([&] { return windows_of_app() == 2; }))
      << "the menu's New Window opened none";

  // The new window lies over the first (no window manager places it): the keys are its own.
  point_at_terminal();
  line("touch ~/ready-2");
  ASSERT_TRUE(wait_for_file("ready-2"));
  // "new window" typed at once into the palette, Enter runs it.
  key("ctrl+p");
  line("new window");
  EXPECT_TRUE(eventually([&] { return windows_of_app() == 3; }))
      << "the palette's command did not run";
}

// The Enter that confirms a tab's new name is the name field's: the half-typed command of the
// terminal that gets the keyboard back does not run.
TEST_F(GtkWorkbench, TheEnterThatConfirmsATabsNameDoesNotRunTheHalfTypedCommand) {
  start();
  point_at_terminal();
  line("touch ~/ready");
  ASSERT_TRUE(wait_for_file("ready"));
  type("touch ~/ran-by-enter");
  std::this_thread::sleep_for(300ms);

  click(60, Bar::kY, 3);
  std::optional<std::array<int, 4>> menu;
  ASSERT_TRUE(eventually([&] { return (menu = menu_box(picture(), 120)).has_value(); }))
      << "the tab's menu did not open";
  // Close tab, Close all tabs, a line, then Rename tab.
  const int top = (*menu)[1];
  click((*menu)[0] + 60, top + 22 + 37 + 37 + 9);
  std::this_thread::sleep_for(300ms);
  type("build");
  key("Return");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(home_ / "ran-by-enter")) << "the name's Enter ran the command";
  EXPECT_FALSE(fs::exists(home_ / "ran-by-enterbuild")) << "the name field did not open";
  // The half-typed line is intact and the keyboard is the terminal's again.
  point_at_terminal();
  line("2");
  EXPECT_TRUE(wait_for_file("ran-by-enter2"));
  EXPECT_FALSE(fs::exists(home_ / "ran-by-enter"));
}

}  // namespace
