// The window registry, the window builder and the window commands, on the real window shell with
// the browser backend (no display needed): focus order, workspace claims, what a destroyed window
// leaves behind, window labels, showing the user's window, and the window state file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/random.h"
#include "platform/window/app.h"
#include "src/commands/window_commands.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"
#include "src/windows/window_state.h"

namespace zw = zelto::window;
namespace zc = zelto::commands;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Labels = std::vector<std::string>;

// The order runs from the oldest focus to the latest, and a label appears once: after a, b, a the
// list is b, a. The last entry is the user's window, and an empty list gives nullopt.
TEST(WindowRegistry, FocusOrderFollowsFocusGainsAndForgetsDestroyedWindows) {
  zc::WindowRegistry r;
  EXPECT_EQ(r.last_focused_window_label(), std::nullopt);
  r.focus_gained("a");
  r.focus_gained("b");
  r.focus_gained("a");
  EXPECT_EQ(r.focus_order(), (Labels{"b", "a"}));
  EXPECT_EQ(r.last_focused_window_label(), "a");
  r.focus_gained("c");
  r.forget_window("c");  // the most recent one goes: the one before it is the user's again
  EXPECT_EQ(r.last_focused_window_label(), "a");
  r.forget_window("a");
  EXPECT_EQ(r.focus_order(), (Labels{"b"}));
  r.forget_window("b");
  EXPECT_EQ(r.last_focused_window_label(), std::nullopt);
}

// Each case keeps an 800 x 600 window at the given place and restores it against a set of screens.
// Position is the only thing that can be dropped; the size is restored in every case.
TEST(WindowState, AKeptPlaceStaysOnlyWhenItOverlapsAScreen) {
  const fs::path dir =
      fs::temp_directory_path() / ("zelto-window-place-" + zelto::random::uuid_v4_simple());
  fs::create_directories(dir);
  struct Case {
    const char* what;
    int x, y;
    std::vector<zw::Monitor> monitors;
    bool kept;
  };
  const zw::Monitor screen{.name = {}, .x = 0, .y = 0, .width = 1280, .height = 800};
  const zw::Monitor right{.name = {}, .x = 1280, .y = 0, .width = 1920, .height = 1080};
  // Twice as many physical pixels: 1280 x 800 logical ones.
  const zw::Monitor dense{.name = {}, .x = 0, .y = 0, .width = 2560, .height = 1600, .scale = 2};
  // At x = 1000 the window spans 1000 to 1800 and shares 280 columns with the screen; at x = -700
  // it ends at 100 and still shows. At y = 800 it begins exactly where the screen ends, and
  // touching is not overlapping. The dense screen is 2560 / 2 = 1280 logical pixels wide, so x =
  // 1300 is outside it, though it would be inside in physical pixels. With no screens to compare
  // against, the place is kept.
  for (const auto& c : std::vector<Case>{
           {"on the screen", 100, 50, {screen}, true},
           {"partly off its right edge", 1000, 50, {screen}, true},
           {"left of the screen by less than its width", -700, 0, {screen}, true},
           {"past the right edge", 5000, 100, {screen}, false},
           {"just past the bottom edge", 0, 800, {screen}, false},
           {"on a second screen", 2000, 100, {screen, right}, true},
           {"where a second screen was", 2000, 100, {screen}, false},
           {"past a dense screen in logical pixels", 1300, 0, {dense}, false},
           {"no screens known (browser)", 5000, 100, {}, true},
       }) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "state.json";
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the store below reads it. Each case overwrites the file of the one before.
    std::ofstream(file)
        << nlohmann::json{{"main", {{"x", c.x}, {"y", c.y}, {"width", 800}, {"height", 600}}}}
               .dump();
    zc::WindowStateStore store(file);
    zw::WindowOptions options;
    options.label = "main";
    store.restore(options, c.monitors);
    EXPECT_EQ(options.width, 800);  // the size comes back either way
    // A dropped place comes back as nullopt, not 0, since 0 is a valid coordinate.
    EXPECT_EQ(options.x, c.kept ? std::optional(c.x) : std::nullopt);
    EXPECT_EQ(options.y, c.kept ? std::optional(c.y) : std::nullopt);
  }
  fs::remove_all(dir);
}

TEST(WindowRegistry, ClaimsStayWithTheirHolderUntilReleasedOrDestroyed) {
  zc::WindowRegistry r;
  // claim() returns the label of another window that holds the workspace, and nullopt when the
  // caller holds it after the call. Repeating a claim is harmless.
  EXPECT_EQ(r.claim("1", "A"), std::nullopt);
  EXPECT_EQ(r.claim("1", "A"), std::nullopt);  // twice: still its own
  EXPECT_EQ(r.claim("1", "B"), "A");
  r.release("1", "B");  // not B's to release
  EXPECT_EQ(r.claim_holder("1"), "A");
  r.release("1", "A");
  EXPECT_EQ(r.claim_holder("1"), std::nullopt);
  EXPECT_EQ(r.claim("1", "B"), std::nullopt);
  EXPECT_EQ(r.claim_holder("1"), "B");

  // Three claims of a destroyed window are all free again.
  for (auto w : {"x", "y", "z"}) EXPECT_EQ(r.claim(w, "C"), std::nullopt);
  // Forgetting a window frees its claims and no others: workspace 1, claimed by B earlier, is
  // still B's at the end.
  r.forget_window("C");
  for (auto w : {"x", "y", "z"}) {
    EXPECT_EQ(r.claim_holder(w), std::nullopt);
    EXPECT_EQ(r.claim(w, "B"), std::nullopt);
  }
  EXPECT_EQ(r.claim_holder("1"), "B");
}

// Runs `body` in setup of a real application (browser backend), then exits.
class WindowApp : public ::testing::Test {
 protected:
  // The folder is new for each test, so a window state file from another test cannot be picked up.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-windows-" + zelto::random::uuid_v4_simple());
    fs::create_directories(dir_);
    ::setenv("ZELTO_BROWSER_URLS", (dir_ / "urls").c_str(), 1);
    configure();
  }
  // A fresh configuration for another run in the same folder.
  void configure() {
    // run() moves config_ away, so a second run in the same test must call this first.
    config_ = zw::AppConfig{};
    config_.backend = zw::BackendKind::browser;
    config_.runtime_threads = 2;
    // The application's own handler is connected, so that destroying a window in a test clears its
    // focus entry and claims as it would in use.
    config_.window_event = zc::handle_window_event;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The registry is managed before the body, which builds windows and reads the registry. A failed
  // ASSERT in the body returns only from the body, so exit(0) is still reached and the run ends.
  void run(std::function<void(zw::App&)> body) {
    config_.setup = [body](zw::App& app) -> std::expected<void, std::string> {
      app.manage(std::make_shared<zc::WindowRegistry>());
      body(app);
      app.exit(0);
      return {};
    };
    ASSERT_EQ(zw::run(std::move(config_)), 0);
  }

  // The window is built but not shown. A label that is already open is an error here, so each call
  // within a run needs its own.
  static zw::Window build(zw::App& app, const std::string& label) {
    auto w = zc::build_main_window(app, label);
    EXPECT_TRUE(w) << label;
    return *w;
  }
  // Hands the handler a focus event directly, so a test decides the focus order itself and does
  // not depend on what the backend reports.
  static void focus(zw::App& app, const zw::Window& w) {
    zw::WindowEvent e(zw::WindowEvent::Kind::focused);
    zc::handle_window_event(app, w, e);
  }

  fs::path dir_;
  zw::AppConfig config_;
};

TEST_F(WindowApp, EveryWindowIsBuiltHiddenWithTheSameSettings) {
  run([](zw::App& app) {
    auto options = zc::main_window_options(app, "main");
    EXPECT_EQ(options.path, "index.html");
    EXPECT_EQ(options.title, "");
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(800, 600));
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.decorations);
    EXPECT_EQ(std::tuple(options.background.r, options.background.g, options.background.b,
                         options.background.a),
              std::tuple(0x0E, 0x19, 0x25, 0xFF));
    auto main = build(app, "main");
    // Building and showing are separate steps: a window stays hidden until something shows it,
    // which is why the tests below can tell a revealed window from one that was merely built.
    EXPECT_FALSE(zc::is_window_visible(main));
    EXPECT_EQ(main.is_decorated(), false);
    // The shell refuses a second window of a label; its text is the error.
    EXPECT_EQ(zc::build_main_window(app, "main").error(),
              "A window with this label is already open.");
  });
}

TEST_F(WindowApp, NewWindowLabelsAreMillisecondsSinceTheEpochBumpedWhenTaken) {
  using std::chrono::system_clock;
  // 1,234,567,891 microseconds are 1,234,567.891 milliseconds, and the fraction is cut off, not
  // rounded up. A clock set before the epoch gives 0, so a label never holds a minus sign.
  EXPECT_EQ(zc::window_label_at(system_clock::time_point(1'234'567'891us)), "win-1234567");
  EXPECT_EQ(zc::window_label_at(system_clock::time_point(-5s)), "win-0");
  run([](zw::App& app) {
    auto at = system_clock::time_point(1'000ms);
    EXPECT_EQ(zc::new_window_label(app, at), "win-1000");
    build(app, "win-1000");
    build(app, "win-1001");
    // 1000 and 1001 are both taken, so the number goes up until it finds a free one.
    EXPECT_EQ(zc::new_window_label(app, at), "win-1002");
    // These two calls can fall within the same millisecond. The second still gets its own label
    // because the first window is already open when the label is chosen.
    auto first = zc::create_main_window(app);
    auto second = zc::create_main_window(app);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->label(), second->label());
    EXPECT_TRUE(first->label().starts_with("win-"));
    // Unlike build_main_window, create_main_window also shows the window.
    EXPECT_TRUE(zc::is_window_visible(*first));
  });
}

TEST_F(WindowApp, NoWindowIsCreatedWhileQuitting) {
  run([](zw::App& app) {
    // The gate's function answers whether the application is quitting. It is managed before the
    // first creation, since creation asks it each time.
    app.manage(
        std::make_shared<zc::WindowCreationGate>(zc::WindowCreationGate{[] { return true; }}));
    auto created = zc::create_main_window(app);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Zelto is quitting.");
    zc::show_main_window(app);  // logs, creates nothing
    EXPECT_TRUE(app.windows().empty());
  });
}

TEST_F(WindowApp, ShowMainWindowCreatesOneWhenNoneIsOpen) {
  run([](zw::App& app) {
    zc::show_main_window(app);
    auto all = app.windows();
    // The list is held in a local variable because the reference bound below points into it.
    ASSERT_EQ(all.size(), 1u);
    const auto& [label, w] = *all.begin();
    EXPECT_TRUE(label.starts_with("win-"));
    EXPECT_TRUE(zc::is_window_visible(w));
    EXPECT_EQ(w.is_minimized(), false);
  });
}

TEST_F(WindowApp, ShowMainWindowShowsHiddenWindowsAndRevealsTheUsersWindow) {
  run([](zw::App& app) {
    // The windows start in different states: a is visible and minimised, b and d are hidden, c is
    // hidden, minimised and the one focused last.
    auto a = build(app, "a"), b = build(app, "b"), c = build(app, "c"), d = build(app, "d");
    a.show();
    a.minimize();  // minimised but visible: left as it is
    c.minimize();
    focus(app, c);
    EXPECT_EQ(zc::focused_or_any_window(app)->label(), "c");
    zc::show_main_window(app);
    for (const auto& w : {a, b, c, d}) EXPECT_TRUE(zc::is_window_visible(w)) << w.label();
    // Hidden windows are shown, but only the target is restored from its minimised state. That is
    // c, the last focused; a was already visible and stays minimised.
    EXPECT_EQ(a.is_minimized(), true);
    EXPECT_EQ(c.is_minimized(), false);

    // The most recently focused window was closed: the first window of the list is the target.
    d.minimize();
    c.destroy();
    // Only c had been given focus through the handler, so destroying it empties the order. Showing
    // the windows added no entries of its own.
    EXPECT_EQ(zc::window_registry_state(app).last_focused_window_label(), std::nullopt);
    focus(app, d);
    d.destroy();
    // d was the only focused window and is gone, so the choice falls back to the first window that
    // is open.
    EXPECT_EQ(zc::focused_or_any_window(app)->label(), "a");
  });
}

TEST_F(WindowApp, ClaimingAnotherWindowsWorkspaceRevealsThatWindow) {
  run([](zw::App& app) {
    auto a = build(app, "A");
    build(app, "B");
    auto& registry = zc::window_registry_state(app);
    // A successful claim shows nothing, so the holder is still hidden. B's refused claim below is
    // what reveals A, and it returns A's label so that the caller knows who holds the workspace.
    EXPECT_EQ(zc::window_claim_workspace(app, {"A", 1}, registry, "ws"), std::nullopt);
    EXPECT_FALSE(zc::is_window_visible(a));
    EXPECT_EQ(zc::window_claim_workspace(app, {"B", 2}, registry, "ws"), "A");
    EXPECT_TRUE(zc::is_window_visible(a));
    // A release by a window that is not the holder is ignored.
    zc::window_release_workspace({"B", 2}, registry, "ws");
    EXPECT_EQ(registry.claim_holder("ws"), "A");
    // A destroyed holder leaves its claims free.
    a.destroy();
    EXPECT_EQ(registry.claim_holder("ws"), std::nullopt);
    EXPECT_EQ(zc::window_claim_workspace(app, {"B", 2}, registry, "ws"), std::nullopt);
  });
}

TEST_F(WindowApp, ADestroyedWindowIsCleanedUpInOrderAndOnlyForItsLabel) {
  // Declared outside the run, so the steps can be compared after the application has ended,
  // including anything its exit might have added.
  std::vector<std::string> steps;
  run([&](zw::App& app) {
    auto record = [&](std::string name) {
      // `name` is captured by copy because it is gone once record() returns, while the steps are
      // kept long after that. `steps` outlives the run and is captured by reference.
      return [&steps, name](const std::string& label) { steps.push_back(name + " " + label); };
    };
    app.manage(std::make_shared<zc::WindowDestroyedSteps>(zc::WindowDestroyedSteps{
        .drop_quit_requests = record("quit"),
        .drop_terminals_shown = record("shown"),
        .drop_terminal_routes = record("routes"),
        .drop_watch_routes = record("watches"),
        .end_path_watches = {},  // a module that has not registered its step is skipped
        .tell_hosts_window_closed = record("hosts"),
        .close_pairing_window = record("pairing")}));
    auto a = build(app, "A"), b = build(app, "B");
    auto& registry = zc::window_registry_state(app);
    focus(app, a);
    focus(app, b);
    (void)registry.claim("1", "B");
    (void)registry.claim("2", "A");
    // Losing the focus changes nothing: B stays the user's window.
    zw::WindowEvent lost(zw::WindowEvent::Kind::unfocused);
    zc::handle_window_event(app, b, lost);
    EXPECT_EQ(registry.last_focused_window_label(), "B");
    // The cleanup is finished when destroy() returns: the checks right below already see the focus
    // entry and B's claim gone, and A's left in place.
    b.destroy();
    EXPECT_EQ(registry.focus_order(), (Labels{"A"}));
    EXPECT_EQ(registry.claim_holder("1"), std::nullopt);
    EXPECT_EQ(registry.claim_holder("2"), "A");
  });
  // The order is part of the contract, and each step gets the label of the destroyed window. A is
  // still open when the application exits, and no step runs for it.
  EXPECT_EQ(steps, (Labels{"quit B", "shown B", "routes B", "watches B", "hosts B", "pairing B"}));
}

TEST_F(WindowApp, SizePlaceAndMaximizedComeBackButNeverVisibility) {
  // The "zelto" folder does not exist yet; the store has to create it when it saves.
  const fs::path file = dir_ / "zelto" / ".window-state.json";
  {
    // A file that is not valid JSON counts as an empty state, so a damaged file does not keep the
    // application from starting.
    std::ofstream(dir_ / "broken.json") << "{not json";
    zc::WindowStateStore broken(dir_ / "broken.json");
    EXPECT_EQ(broken.placement("main"), std::nullopt);
  }
  run([&](zw::App& app) {
    auto store = std::make_shared<zc::WindowStateStore>(file);
    // Managed before the window is built, so that the size, move and close events below find a
    // store to record them.
    app.manage(store);
    auto main = build(app, "main");
    auto resized = [&](int w, int h) {
      zw::WindowEvent e(zw::WindowEvent::Kind::resized);
      e.width = w;
      e.height = h;
      zc::handle_window_event(app, main, e);
    };
    resized(1000, 700);
    zw::WindowEvent moved(zw::WindowEvent::Kind::moved);
    moved.x = 40;
    moved.y = 30;
    zc::handle_window_event(app, main, moved);
    main.show();
    main.maximize();
    resized(1280, 800);  // the screen's size while maximized is not the size to come back to
    EXPECT_EQ(
        store->placement("main"),
        (zc::WindowPlacement{.width = 1000, .height = 700, .x = 40, .y = 30, .maximized = true}));
    main.destroy();  // saved when it closes
  });
  auto saved = nlohmann::json::parse(std::ifstream(file));
  EXPECT_EQ(saved["main"],
            (nlohmann::json{
                {"width", 1000}, {"height", 700}, {"x", 40}, {"y", 30}, {"maximized", true}}));
  // The window was shown before it closed, yet its visibility is not written, so a restored window
  // starts hidden like any other.
  EXPECT_FALSE(saved["main"].contains("visible"));

  configure();
  run([&](zw::App& app) {
    // A new store on the same file, so the values below can only have come from disk.
    app.manage(std::make_shared<zc::WindowStateStore>(file));
    auto options = zc::main_window_options(app, "main");
    EXPECT_EQ(std::pair(options.width, options.height), std::pair(1000, 700));
    EXPECT_EQ(options.x, 40);
    EXPECT_EQ(options.y, 30);
    auto main = build(app, "main");
    // The maximised state is applied while the window is still hidden. The options above keep 1000
    // x 700, the size it returns to when it is no longer maximised.
    EXPECT_EQ(main.is_maximized(), true);
    EXPECT_FALSE(zc::is_window_visible(main));
    // Windows other than main start at the default size.
    EXPECT_EQ(zc::main_window_options(app, "win-5").width, 800);
  });
}

}  // namespace
