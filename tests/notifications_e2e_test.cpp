// Operating-system notifications through the whole native path: the real executable on a private
// session bus with python-dbusmock's notification server, pages of two windows talking to the
// bridge as the front end does, and the click that the server reports coming back to the right page
// as "os-notification-clicked".
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/desktop/notification_server_testing.h"
#include "tests/e2e_page.h"

namespace {

using Json = nlohmann::json;
using zelto::e2e::Page;
using zelto::platform::testing::MockNotificationServer;

// Takes over the caller's reference: the variant is released here and must not be used afterwards.
// The text is copied first, since GLib's buffer has to be freed with `g_free`.
std::string printed(GVariant* call) {
  gchar* p = g_variant_print(call, FALSE);
  std::string out(p);
  g_free(p);
  g_variant_unref(call);
  return out;
}

class NotificationsEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  NotificationsEndToEnd() : BrowserAppTest("zelto-notify-e2e-") {
    extra_env_["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void SetUp() override {
    server_.emplace("body actions");
    // If the mock is not ready, this returns before the base set-up runs.
    ASSERT_TRUE(server_->ready());
    BrowserAppTest::SetUp();
  }

  std::vector<std::string> notify_calls() {
    std::vector<std::string> out;
    for (auto* c : server_->notify_calls()) out.push_back(printed(c));
    return out;
  }

  // Optional so that a test can take the service off the bus halfway through.
  std::optional<MockNotificationServer> server_;
};

TEST_F(NotificationsEndToEnd, AClickReachesThePageOfTheWorkspacesWindowElseTheSender) {
  auto urls = windows(1);
  Page main(urls["main"]);
  ASSERT_EQ(main.call("new_window")["ok"], true);
  urls = windows(2);
  // The new window's label is not known in advance, so it is found as the one entry left after
  // `main` is removed.
  urls.erase("main");
  ASSERT_EQ(urls.size(), 1u);
  const std::string other_label = urls.begin()->first;
  Page other(urls.begin()->second);
  // This claim decides where the first click goes: the target below names `ws-1`, so the click
  // must reach this page although the other one sends the notification.
  ASSERT_EQ(other.call("window_claim_workspace", {{"workspaceId", "ws-1"}})["value"], nullptr);

  // A title of blanks only counts as empty and is refused before anything reaches the bus.
  auto blank = main.call("send_os_notification", {{"title", "  \t"}, {"body", "x"}});
  EXPECT_EQ(blank["ok"], false);
  EXPECT_EQ(blank["error"], "Notification title must not be empty");
  EXPECT_TRUE(notify_calls().empty());

  // The mock numbers its notifications from 1.
  const Json target = {
      {"workspaceId", "ws-1"}, {"tabId", "t-2"}, {"extra", {{"n", 1}, {"s", "x"}}}};
  // The title arrives trimmed as `Build done`, and a body of blanks becomes an empty one.
  auto first = main.call("send_os_notification",
                         {{"title", " Build done "}, {"body", "   "}, {"target", target}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["value"], nullptr);
  ASSERT_EQ(main.call("send_os_notification", {{"title", "No target"}, {"body", "b"}})["ok"], true);
  auto calls = notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  // In the order of the Notify call: application name, id to replace (0 for none), icon, title,
  // body, action key with its label, hints, and the timeout, where -1 leaves the choice to the
  // server.
  EXPECT_EQ(calls[0],
            "('Zelto', 0, '', 'Build done', '', ['default', 'Open'], "
            "{'desktop-entry': <'quarv.zelto'>}, -1)");

  ASSERT_TRUE(server_->invoke_action(1, "default"));
  auto clicked = other.wait_event("os-notification-clicked");
  ASSERT_TRUE(clicked);
  EXPECT_EQ((*clicked)["payload"], target) << "the whole target, its extra members included";
  EXPECT_EQ((*clicked)["to"], other_label);
  // The second notification had no target, so its click goes back to the window that sent it, with
  // a null payload.
  ASSERT_TRUE(server_->invoke_action(2, "default"));
  auto to_sender = main.wait_event("os-notification-clicked");
  ASSERT_TRUE(to_sender);
  EXPECT_EQ((*to_sender)["payload"], nullptr);
  EXPECT_EQ((*to_sender)["to"], "main");
  EXPECT_EQ(other.payloads("os-notification-clicked").size(), 1u) << "nothing more for the other";

  // With no notification service on the bus the bus's own error text is the answer, and logged.
  server_.reset();
  auto failed = main.call("send_os_notification", {{"title", "t"}});
  ASSERT_EQ(failed["ok"], false);
  ASSERT_TRUE(failed["error"].is_string());
  const std::string text = failed["error"];
  EXPECT_NE(text.find("org.freedesktop.Notifications"), std::string::npos) << text;
  std::string log;
  // The log line may be written later than the reply arrives, so the file is read again for up to
  // about 5 seconds. The last text read also serves the two checks after the loop.
  for (int i = 0; i < 500; ++i) {
    log = zelto::e2e::slurp(home_ / ".local" / "state" / "zelto" / "logs" / "zelto.log");
    if (log.find("OS notification failed: " + text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find("OS notification failed: " + text), std::string::npos) << log;
  EXPECT_NE(log.find("OS notification: Build done"), std::string::npos);
}

}  // namespace
