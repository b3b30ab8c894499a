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

// The colour family of a pixel: a tab's colour on the bar, or the paint of a terminal.
enum class Hue { none, red, yellow, green, blue };

Hue hue_of(std::uint32_t rgb) {
  const int r = static_cast<int>((rgb >> 16) & 255), g = static_cast<int>((rgb >> 8) & 255),
            b = static_cast<int>(rgb & 255);
  const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  if (hi - lo < 20) return Hue::none;
  double h = 0;
  if (hi == r)
    h = 60.0 * (g - b) / (hi - lo);
  else if (hi == g)
    h = 60.0 * (2.0 + static_cast<double>(b - r) / (hi - lo));
  else
    h = 60.0 * (4.0 + static_cast<double>(r - g) / (hi - lo));
  if (h < 0) h += 360;
  if (h >= 300 || h < 25) return Hue::red;
  if (h < 80) return Hue::yellow;
  if (h < 185) return Hue::green;
  if (h < 270) return Hue::blue;
  return Hue::none;
}

const char* name_of(Hue h) {
  switch (h) {
    case Hue::red:
      return "red";
    case Hue::yellow:
      return "yellow";
    case Hue::green:
      return "green";
    case Hue::blue:
      return "blue";
    default:
      return "none";
  }
}

// One tab on the bar: its colour and where it is drawn.
struct BarTab {
  Hue hue;
  int left, right;
};

// The coloured tabs on the bar, left to right, read on a row above their titles.
std::vector<BarTab> bar_tabs(const Picture& p) {
  constexpr int kRow = 7;
  std::vector<BarTab> out;
  for (int x = 0; x < p.width - 40; ++x) {
    const Hue h = hue_of(p.rgb[static_cast<std::size_t>(kRow * p.width + x)]);
    if (h == Hue::none) continue;
    // a gap of a few pixels (an edge, a shadow) does not split a tab
    if (!out.empty() && out.back().hue == h && x - out.back().right <= 6)
      out.back().right = x;
    else
      out.push_back({h, x, x});
  }
  std::erase_if(out, [](const BarTab& t) { return t.right - t.left < 20; });
  return out;
}

std::string describe(const std::vector<BarTab>& tabs) {
  std::string out;
  for (const auto& t : tabs)
    out += std::string(name_of(t.hue)) + "@" + std::to_string(t.left) + "-" +
           std::to_string(t.right) + " ";
  return out;
}

// Whether the tab shows its close button (drawn on the active tab, and on one under the pointer).
bool shows_close(const Picture& p, const BarTab& t) {
  for (int y = 12; y <= 22; ++y)
    for (int x = t.right - 22; x <= t.right - 4; ++x)
      if (p.luma(x, y) > 140) return true;
  return false;
}

// The tab row: its colours from left to right, as drawn and as stored.
class TabRow : public GtkWorkbench {
 protected:
  std::vector<Hue> drawn_order(const Picture& p) {
    std::vector<Hue> out;
    for (const auto& t : bar_tabs(p)) out.push_back(t.hue);
    return out;
  }
  std::vector<std::string> stored_order() {
    std::vector<std::string> out;
    for (auto& row : query("SELECT COALESCE(color, '') FROM workspace_tab WHERE workspace_id = "
                           "'WS-DEFAULT' ORDER BY position"))
      out.push_back(row[0]);
    return out;
  }
  std::string stored_active() {
    auto rows = query(
        "SELECT COALESCE(color, '') FROM workspace_tab WHERE workspace_id = 'WS-DEFAULT' AND "
        "is_active = 1");
    return rows.empty() ? "" : rows[0][0];
  }
  Hue shown_terminal(const Picture& p) {
    return hue_of(p.rgb[static_cast<std::size_t>(450 * p.width + 300)]);
  }

  // With the pointer away from the bar: the tabs drawn in `order`, whole; the close button on the
  // active one alone (hover leaves the others), and the terminal shown is that tab's.
  void expect_at_rest(const std::vector<Hue>& order, Hue active, const std::string& when) {
    point_at_terminal();
    Picture p;
    const auto agrees = [&] {
      if (drawn_order(p) != order || shown_terminal(p) != active) return false;
      for (const auto& t : bar_tabs(p))
        if (t.right - t.left < 100 || shows_close(p, t) != (t.hue == active)) return false;
      return true;
    };
    const bool settled = eventually([&] {
      p = picture();
      return agrees();
    });
    std::string closes;
    for (const auto& t : bar_tabs(p))
      if (shows_close(p, t)) closes += std::string(name_of(t.hue)) + " ";
    EXPECT_TRUE(settled) << when << ": drawn " << describe(bar_tabs(p))
                         << "with the close button on " << closes << "and the terminal "
                         << name_of(shown_terminal(p)) << " shown";
  }

  // Four tabs, stored, then coloured in the stored row red, green, yellow and blue, as a user's
  // earlier run left them; the application is started again on them.
  void four_coloured_tabs() {
    start();
    point_at_terminal();
    line("touch ~/t1");
    ASSERT_TRUE(wait_for_file("t1"));
    for (int n = 2; n <= 4; ++n) {
      key("ctrl+t");
      line("touch ~/t" + std::to_string(n));
      ASSERT_TRUE(wait_for_file("t" + std::to_string(n)));
    }
    ASSERT_TRUE(eventually([&] { return stored_order().size() == 4; }, 20s))
        << "the four tabs were not stored";
    quit();
    change(
        "UPDATE workspace_tab SET color = CASE position WHEN 0 THEN 'red' WHEN 1 THEN 'green' WHEN "
        "2 THEN "
        "'yellow' ELSE 'blue' END WHERE workspace_id = 'WS-DEFAULT'");
    start();
    point_at_terminal();
  }

  // Presses on the tab drawn in `hue` and moves by `dx` in steps of 45 px (the button stays down);
  // gives where the pointer is.
  int press_and_move(Hue hue, int dx) {
    const int from = centre_of(hue);
    move(from, Bar::kY);
    xdo({"mousedown", "1"});
    const int steps = (std::abs(dx) + 44) / 45;
    for (int i = 1; i <= steps; ++i) move(from + dx * i / steps, Bar::kY);
    return from + dx;
  }

  // The tabs drawn, waited for until they stand in `order`.
  bool drawn_eventually(const std::vector<Hue>& order, std::chrono::milliseconds limit = 5s) {
    return eventually([&] { return drawn_order(picture()) == order; }, limit);
  }

  // The centre of the tab drawn in `hue`.
  int centre_of(Hue hue) {
    for (const auto& t : bar_tabs(picture()))
      if (t.hue == hue) return (t.left + t.right) / 2;
    ADD_FAILURE() << "no " << name_of(hue) << " tab drawn";
    return 0;
  }
};

TEST_F(TabRow, ATabDraggedAcrossThreeOthersKeepsEveryTabOnTheBarAndBarShownTabAndStoredRowAgree) {
  const std::vector<Hue> start_order = {Hue::red, Hue::green, Hue::yellow, Hue::blue};
  const std::vector<Hue> dropped = {Hue::green, Hue::yellow, Hue::blue, Hue::red};
  four_coloured_tabs();
  // Each tab's terminal painted in its tab's colour: the one shown tells which tab is shown.
  const char* paint[] = {"41", "42", "43", "44"};
  for (int n = 1; n <= 4; ++n) {
    key("ctrl+" + std::to_string(n));
    line(std::string("printf '\\e[") + paint[n - 1] + "m'; clear; touch ~/p" + std::to_string(n));
    ASSERT_TRUE(wait_for_file("p" + std::to_string(n)));
  }
  key("ctrl+2");
  expect_at_rest(start_order, Hue::green, "before the drag");

  // The red tab pressed and moved along the bar in steps of 45 px, past the three others.
  const int from = centre_of(Hue::red);
  move(from, Bar::kY);
  xdo({"mousedown", "1"});
  for (int step = 1, x = from; step <= 12; ++step) {
    x += 45;
    move(x, Bar::kY);
    Picture p;
    const bool all = eventually(
        [&] {
          p = picture();
          auto hues = drawn_order(p);
          std::sort(hues.begin(), hues.end());
          return hues == std::vector<Hue>{Hue::red, Hue::yellow, Hue::green, Hue::blue};
        },
        2s);
    EXPECT_TRUE(all) << "step " << step << ": drawn " << describe(bar_tabs(p));
    EXPECT_EQ(shown_terminal(p), Hue::green) << "step " << step;
  }
  xdo({"mouseup", "1"});
  expect_at_rest(dropped, Hue::green, "after the drop");

  // Ctrl+2 shows the bar's second tab.
  key("ctrl+2");
  expect_at_rest(dropped, Hue::yellow, "after Ctrl+2");
  line("touch ~/saved");
  ASSERT_TRUE(wait_for_file("saved"));
  const std::vector<std::string> want = {"green", "yellow", "blue", "red"};
  EXPECT_TRUE(
      eventually([&] { return stored_order() == want && stored_active() == "yellow"; }, 20s))
      << "the stored row is not the bar's";

  quit();
  start();
  EXPECT_TRUE(eventually([&] { return drawn_order(picture()) == dropped; }, 20s))
      << "after the restart: drawn " << describe(bar_tabs(picture()));
  EXPECT_EQ(stored_order(), want);
}

TEST_F(TabRow, EscapeOrAReleaseAwayFromTheBarPutTheRowBackAndATabDroppedOnAnotherMakesAStack) {
  const std::vector<Hue> row = {Hue::red, Hue::green, Hue::yellow, Hue::blue};
  four_coloured_tabs();
  ASSERT_TRUE(drawn_eventually(row, 20s)) << "drawn " << describe(bar_tabs(picture()));
  const std::vector<std::string> stored = stored_order();

  // The first tab dragged past the second (two widths on), then Escape with the button still down.
  const int width = bar_tabs(picture())[0].right - bar_tabs(picture())[0].left;
  press_and_move(Hue::red, 2 * width + 20);
  EXPECT_TRUE(eventually([&] { return drawn_order(picture()) != row; }, 3s))
      << "the bar does not show where the tab lands";
  key("Escape");
  EXPECT_TRUE(drawn_eventually(row)) << "after Escape: drawn " << describe(bar_tabs(picture()));
  xdo({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(drawn_order(picture()), row);

  // The shown tab (the last) dragged, then out of the bar and released over its own pane.
  move(press_and_move(Hue::blue, -(2 * width + 20)), 320);
  EXPECT_TRUE(drawn_eventually(row)) << "below the bar: drawn " << describe(bar_tabs(picture()));
  xdo({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(drawn_order(picture()), row);
  EXPECT_EQ(stored_order(), stored);

  // The yellow tab dragged onto the middle of the red one, 45 px at a time.
  const int red = centre_of(Hue::red);
  press_and_move(Hue::yellow, red - centre_of(Hue::yellow));
  xdo({"mouseup", "1"});
  point_at_terminal();
  line("touch ~/stacked");
  ASSERT_TRUE(wait_for_file("stacked"));
  EXPECT_TRUE(eventually(
      [&] {
        return query(
                   "SELECT COALESCE(t.color, '') FROM workspace_tab t JOIN workspace_tab_stack s "
                   "ON s.stack_id = "
                   "t.stack_id WHERE t.workspace_id = 'WS-DEFAULT' ORDER BY t.position") ==
               std::vector<std::vector<std::string>>{{"red"}, {"yellow"}};
      },
      20s))
      << "no stack of the red and the yellow tab stored";
  // The collapsed stack stands for both on the bar.
  EXPECT_TRUE(eventually([&] {
    auto hues = drawn_order(picture());
    return std::count(hues.begin(), hues.end(), Hue::green) == 1 &&
           std::count(hues.begin(), hues.end(), Hue::blue) == 1 && hues.size() <= 3;
  })) << "drawn "
      << describe(bar_tabs(picture()));
}

}  // namespace
