// send_os_notification through the dispatcher to python-dbusmock's notification server on a
// private session bus, and the click that brings the right window forward.
#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop/notification_server_testing.h"
#include "platform/random.h"
#include "src/commands/command_list.h"
#include "src/commands/commands_test_support.h"
#include "src/commands/notification.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/windows/window.h"

namespace zelto::commands {
namespace {

namespace fs = std::filesystem;
namespace zw = zelto::window;
using app::Json;
using commands::testing::eventually;
using platform::testing::MockNotificationServer;

// The second case mixes U+3000 in front with U+00A0 and U+2003 behind. These take two or three
// bytes in UTF-8, so a byte-wise trim would miss them. The space between a and b has to stay.
TEST(NotificationText, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  \t\n"), "");
  EXPECT_EQ(trim_white_space("\u3000 a b\u00a0\u2003"), "a b");
  EXPECT_EQ(trim_white_space("x"), "x");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");  // broken UTF-8 stays
}

TEST(NotificationText, TheClickGoesToTheWorkspacesHolderElseTheSender) {
  WindowRegistry registry;
  registry.claim("ws", "other");
  // An object whose workspaceId is a string with a claim gives the claiming window. An unclaimed
  // id, a number, a different key, a bare string and no target at all fall back to "main", the
  // sender.
  const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
      {Json{{"workspaceId", "ws"}, {"more", 1}}, "other"},
      {Json{{"workspaceId", "nobody's"}}, "main"},
      {Json{{"workspaceId", 5}}, "main"},
      {Json{{"paneId", "ws"}}, "main"},
      {Json("ws"), "main"},
      {std::nullopt, "main"},
  };
  for (const auto& [target, label] : cases) {
    EXPECT_EQ(notification_click_label(&registry, "main", target), label)
        << (target ? target->dump() : "none");
  }
}

// A real application (browser backend) with the windows "main" and "other"; `body` runs on a
// thread of its own while the event loop runs, so that window changes take effect.
class NotificationApp : public ::testing::Test {
 protected:
  // The directory name holds a fresh UUID, so test processes running side by side do not share a
  // urls file.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-notify-" + random::uuid_v4_simple());
    fs::create_directories(dir_);
    ::setenv("ZELTO_BROWSER_URLS", (dir_ / "urls").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void run(std::function<void(zw::App&)> body) {
    zw::AppConfig config;
    config.backend = zw::BackendKind::browser;
    config.runtime_threads = 2;
    std::thread worker;
    config.setup = [&](zw::App& app) -> std::expected<void, std::string> {
      app.manage(std::make_shared<WindowRegistry>());
      EXPECT_TRUE(build_main_window(app, "main"));
      EXPECT_TRUE(build_main_window(app, "other"));
      // The thread outlives the setup callback, so app and body are captured by value. The lambda
      // is mutable because body takes a non-const App&.
      worker = std::thread([app, body]() mutable {
        body(app);
        // A failed ASSERT returns from body alone, so this line is still reached and the event
        // loop ends.
        app.exit(0);
      });
      return {};
    };
    // This blocks until the worker calls exit, so the join after it has little left to wait for.
    // Setup must have run by then, since joining a thread that was never started throws.
    EXPECT_EQ(zw::run(std::move(config)), 0);
    worker.join();
  }

  // When the dispatcher gives no answer the failure is recorded and a default Answer returned, so
  // callers can read its fields without a check.
  static app::testing::Answer notify(zw::App& app, Json args) {
    auto answer = app::testing::call(app::command_registry(), app, "send_os_notification", args);
    EXPECT_TRUE(answer);
    return answer.value_or(app::testing::Answer{});
  }
  // A window that does not exist counts as not visible.
  static bool visible(zw::App& app, const std::string& label) {
    auto w = app.window(label);
    return w && is_window_visible(*w);
  }

  fs::path dir_;
};

TEST_F(NotificationApp, SendsTrimmedTextAndRefusesABlankTitle) {
  MockNotificationServer server("body body-markup actions");
  ASSERT_TRUE(server.ready());
  run([&](zw::App& app) {
    auto blank = notify(app, {{"title", " \t "}, {"body", "x"}});
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.value, "Notification title must not be empty");
    // The blank title is refused before anything goes over the bus.
    EXPECT_TRUE(server.notify_calls().empty());

    auto sent = notify(app, {{"title", "  Tests passed "}, {"body", "   "}});
    EXPECT_TRUE(sent.ok) << sent.value;
    EXPECT_EQ(sent.value, nullptr);
    // A null target is accepted like an absent one. The body loses its outer spaces, and its <
    // arrives as &lt; at this server, which announces body-markup.
    auto two_lines = notify(app, {{"title", "A"}, {"body", " 1 < 2 "}, {"target", nullptr}});
    EXPECT_TRUE(two_lines.ok) << two_lines.value;
    auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    std::vector<std::string> printed;
    // The calls are owned here and must be unreferenced, and the printed text belongs to g_free.
    // FALSE leaves out type annotations, so the expected strings show plain numbers.
    for (auto* c : calls) {
      gchar* p = g_variant_print(c, FALSE);
      printed.emplace_back(p);
      g_free(p);
      g_variant_unref(c);
    }
    EXPECT_EQ(printed[0],
              "('Zelto', 0, '', 'Tests passed', '', ['default', 'Open'], "
              "{'desktop-entry': <'quarv.zelto'>}, -1)");
    EXPECT_EQ(printed[1],
              "('Zelto', 0, '', 'A', '1 &lt; 2', ['default', 'Open'], "
              "{'desktop-entry': <'quarv.zelto'>}, -1)");
    EXPECT_FALSE(notify(app, {{"title", 5}}).ok);
  });
}

TEST_F(NotificationApp, AClickRevealsTheClaimingWindowElseTheSender) {
  MockNotificationServer server("body actions");
  ASSERT_TRUE(server.ready());
  run([&](zw::App& app) {
    window_registry_state(app).claim("ws", "other");
    // The mock numbers its notifications from 1.
    ASSERT_TRUE(notify(app, {{"title", "t"}, {"target", {{"workspaceId", "ws"}, {"x", 1}}}}).ok);
    ASSERT_TRUE(notify(app, {{"title", "t"}, {"target", {{"workspaceId", "free"}}}}).ok);
    // Sending alone reveals nothing; the window appears after the click.
    EXPECT_FALSE(visible(app, "other"));
    ASSERT_TRUE(server.invoke_action(1, "default"));
    EXPECT_TRUE(eventually([&] { return visible(app, "other"); }));
    EXPECT_FALSE(visible(app, "main"));
    // Notification 2 names the workspace "free", which nobody claimed, so its click reveals the
    // sender "main".
    ASSERT_TRUE(server.invoke_action(2, "default"));
    EXPECT_TRUE(eventually([&] { return visible(app, "main"); }));
  });
}

// No mock server is started here, so nothing answers for the notification service.
TEST_F(NotificationApp, WithoutAServerTheBusErrorIsTheAnswer) {
  run([&](zw::App& app) {
    auto failed = notify(app, {{"title", "t"}});
    EXPECT_FALSE(failed.ok);
    ASSERT_TRUE(failed.value.is_string());
    EXPECT_NE(failed.value.get<std::string>().find("org.freedesktop.Notifications"),
              std::string::npos)
        << failed.value;
  });
}

}  // namespace
}  // namespace zelto::commands
