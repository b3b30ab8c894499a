// Desktop notifications against python-dbusmock's notification server on a private session bus.
#include "platform/desktop/notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/desktop/notification_server_testing.h"
#include "platform/platform_test_support.h"

namespace zelto::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::MockNotificationServer;

// Copies the string field at position `i`. The child is a new reference, so it is released only
// after its text has been copied.
std::string str(GVariant* tuple, gsize i) {
  GVariant* v = g_variant_get_child_value(tuple, i);
  std::string s = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return s;
}

// Polls about 10 seconds at most (1000 times 10 ms). `done` is asked once more for the result, so
// the condition must stay true once it has become true.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(DesktopNotifications, NotifySendsTheFieldsAndEscapesOnlyForAMarkupServer) {
  // One server per round: its destructor waits until the name is free, so the second round cannot
  // reach the first round's server. The same body is sent both times and only the expected text
  // differs.
  for (const auto& [caps, body] : std::vector<std::pair<std::string, std::string>>{
           {"body actions", "a <b> & c"}, {"body body-markup actions", "a &lt;b&gt; &amp; c"}}) {
    MockNotificationServer server(caps);
    ASSERT_TRUE(server.ready());
    auto client = NotificationClient::connect();
    ASSERT_TRUE(client) << client.error();
    auto id = (*client)->notify({"Zelto", "Build done", "a <b> & c", "quarv.zelto"}, nullptr);
    ASSERT_TRUE(id) << id.error();
    auto calls = server.notify_calls();
    // The mock is asked for Notify calls alone, so the GetCapabilities call that notify() makes
    // first is not counted.
    ASSERT_EQ(calls.size(), 1u);
    GVariant* call = calls[0];
    // Positions in the Notify tuple: 0 is the application's name, 3 the summary, 4 the body.
    EXPECT_EQ(str(call, 0), "Zelto");
    EXPECT_EQ(str(call, 3), "Build done");
    EXPECT_EQ(str(call, 4), body) << caps;
    // FALSE leaves out type annotations, so the replaced id prints as 0 and not as uint32 0.
    gchar* printed = g_variant_print(call, FALSE);
    // replaces_id 0, no icon, the two actions, the desktop entry and the server's own expiry.
    EXPECT_EQ(std::string(printed),
              "('Zelto', 0, '', 'Build done', '" + body +
                  "', ['default', 'Open'], {'desktop-entry': <'quarv.zelto'>}, -1)");
    g_free(printed);
    for (auto* c : calls) g_variant_unref(c);
  }
}

TEST(DesktopNotifications, TheDefaultActionClicksOnceAndACloseDropsTheHandler) {
  MockNotificationServer server("body actions");
  ASSERT_TRUE(server.ready());
  auto client = NotificationClient::connect();
  ASSERT_TRUE(client) << client.error();
  // Atomic because the handlers count on the client's thread while the test reads here.
  std::atomic<int> first_clicks = 0, second_clicks = 0;
  std::promise<std::thread::id> clicked_on;
  auto first = (*client)->notify({"Zelto", "one", "", ""}, [&] {
    // Only the first click sets the promise: setting it twice would throw on the client's thread
    // and hide the count that the test wants to check.
    if (++first_clicks == 1) clicked_on.set_value(std::this_thread::get_id());
  });
  auto second = (*client)->notify({"Zelto", "two", "", ""}, [&] { ++second_clicks; });
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*client)->pending_clicks(), 2u);
  // Another action than the default one is no click; the handler stays.
  ASSERT_TRUE(server.invoke_action(*first, "other"));
  // Signals arrive in the order sent. Had "other" used up the handler, this one would find none
  // and the wait below would time out.
  ASSERT_TRUE(server.invoke_action(*first, "default"));
  auto on = clicked_on.get_future();
  ASSERT_EQ(on.wait_for(10s), std::future_status::ready);
  EXPECT_NE(on.get(), std::this_thread::get_id()) << "clicks arrive on the client's thread";
  // The first click removed the handler, so this repeat must leave `first_clicks` at 1.
  ASSERT_TRUE(server.invoke_action(*first, "default"));
  ASSERT_TRUE(server.close(*second));
  // Polled because the mock's reply says only that the signal was sent, not that the client's
  // thread has handled it. Zero means that the click took one handler and the close the other.
  EXPECT_TRUE(eventually([&] { return (*client)->pending_clicks() == 0; }));
  ASSERT_TRUE(server.invoke_action(*second, "default"));
  // A later notification's click shows that the signals above were all handled.
  std::promise<void> third_clicked;
  // The handler refers to a local promise, so the test has to wait for this click before it ends.
  auto third = (*client)->notify({"Zelto", "three", "", ""}, [&] { third_clicked.set_value(); });
  ASSERT_TRUE(third);
  ASSERT_TRUE(server.invoke_action(*third, "default"));
  ASSERT_EQ(third_clicked.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first_clicks, 1);
  EXPECT_EQ(second_clicks, 0);
}

TEST(DesktopNotifications, NoServerGivesTheBusErrorsMessage) {
  auto client = NotificationClient::connect();
  ASSERT_TRUE(client) << client.error();
  // No mock runs in this test. The GetCapabilities call inside notify() already fails, so the
  // handler is never stored, which the last check confirms.
  auto id = (*client)->notify({"Zelto", "nobody listens", "", ""}, [] {});
  ASSERT_FALSE(id);
  // rfind with position 0 matches only at the very start, so npos means that the text lacks the
  // GDBus prefix.
  EXPECT_EQ(id.error().rfind("GDBus.Error", 0), std::string::npos) << id.error();
  EXPECT_NE(id.error().find("org.freedesktop.Notifications"), std::string::npos) << id.error();
  EXPECT_EQ((*client)->pending_clicks(), 0u);
}

// The answer of the notification permission query: an owner on the bus, none, and no bus at all.
TEST(DesktopNotifications, ServicePresentOnlyWhileTheBusHasAnOwner) {
  // Holds after earlier tests too, because each mock's destructor waits for the name to be given
  // up.
  EXPECT_FALSE(notification_service_present());
  {
    MockNotificationServer server("body actions");
    ASSERT_TRUE(server.ready());
    EXPECT_TRUE(notification_service_present());
  }
  EXPECT_FALSE(notification_service_present());
  // Copied into a string because setenv may invalidate the pointer from getenv. The address is put
  // back at the end for the tests that follow in this process.
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelto-no-bus", 1);
  // The address is well formed but nothing listens there, so connecting fails and the answer is
  // false.
  EXPECT_FALSE(notification_service_present());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

// A bus that can start a notification service on demand counts as having one: a bus of the test's
// own whose service folder names one (which would fail to start; it is never asked to).
TEST(DesktopNotifications, ServicePresentWhenTheBusCanStartOne) {
  test_support::TempFolder dir("notify-bus");
  fs::create_directories(dir / "services");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // daemon reads it. The same goes for the configuration below.
  std::ofstream(dir / "services/org.freedesktop.Notifications.service")
      << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
  // The bus listens on a socket in this folder and takes its startable services from this folder
  // alone. The open policy lets any client connect and ask.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << (dir / "bus").string() << "</listen><servicedir>" << (dir / "services").string()
      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
         "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
  const std::string config = "--config-file=" + (dir / "bus.conf").string();
  pid_t daemon = fork();
  if (daemon == 0) {
    // --nofork keeps the daemon in the process that fork() returned, so the kill and waitpid below
    // reach it.
    execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The socket's file appears when the daemon binds its address. Asking before that would give
  // false for want of a bus.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "bus"); }));
  std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  // Nothing owns the name on this bus, so the true answer has to come from the list of startable
  // names.
  EXPECT_TRUE(notification_service_present());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
}

}  // namespace
}  // namespace zelto::platform
