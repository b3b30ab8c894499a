// Terminals through the whole native path: the real executable with the browser window backend and
// its own host, pages talking to the bridge as the front end does, and a real bash behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/e2e_page.h"

namespace {

using Json = nlohmann::json;
using zelto::e2e::bash_options;
using zelto::e2e::Page;

class TerminalsEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  TerminalsEndToEnd() : BrowserAppTest("zelto-terminals-") {}
};

TEST_F(TerminalsEndToEnd, SpawnTypeResizeAttachWatchAndStopReadAlong) {
  auto urls = windows(1);
  ASSERT_TRUE(urls.contains("main"));
  Page a(urls["main"]);
  ASSERT_EQ(a.call("new_window")["ok"], true);
  ASSERT_EQ(a.call("new_window")["ok"], true);
  urls = windows(3);
  ASSERT_EQ(urls.size(), 3u);
  urls.erase("main");
  Page b(urls.begin()->second);
  Page c(std::next(urls.begin())->second);

  auto spawned =
      a.call("pty_spawn", {{"options", bash_options("e2e-1")}, {"onData", "__CHANNEL__:1"}});
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  EXPECT_TRUE(spawned["value"]["shellProcessId"].is_number_unsigned()) << spawned.dump();
  ASSERT_EQ(a.call("pty_write", {{"terminalId", "e2e-1"}, {"data", "echo h\"\"i\n"}})["ok"], true);
  EXPECT_TRUE(a.wait_output(1, "hi\r\n")) << a.output[1];

  auto resized =
      a.call("pty_resize", {{"terminalId", "e2e-1"}, {"size", {{"cols", 120}, {"rows", 40}}}});
  ASSERT_EQ(resized["ok"], true) << resized.dump();
  ASSERT_EQ(a.call("pty_write", {{"terminalId", "e2e-1"}, {"data", "stty size\n"}})["ok"], true);
  EXPECT_TRUE(a.wait_output(1, "40 120")) << a.output[1];

  // Another window takes the terminal over, with the kept output replayed.
  auto attached = b.call("pty_attach", {{"terminalId", "e2e-1"}, {"onData", "__CHANNEL__:5"}});
  ASSERT_EQ(attached["ok"], true) << attached.dump();
  EXPECT_EQ(attached["value"]["terminalId"], "e2e-1");
  EXPECT_TRUE(b.wait_output(5, "40 120")) << b.output[5];
  auto refused = a.call("pty_write", {{"terminalId", "e2e-1"}, {"data", "x"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"],
            (Json{{"code", "sessionNotFound"}, {"message", "No session runs under e2e-1"}}));
  ASSERT_EQ(b.call("pty_replayed", {{"terminalId", "e2e-1"}})["ok"], true);

  // Watching twice from one window leaves one watch: the first channel ends.
  ASSERT_EQ(c.call("pty_watch", {{"terminalId", "e2e-1"}, {"onData", "__CHANNEL__:2"}})["ok"],
            true);
  auto again = c.call("pty_watch",
                      {{"terminalId", "e2e-1"}, {"host", nullptr}, {"onData", "__CHANNEL__:3"}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_TRUE(c.pump([&] { return std::ranges::count(c.ended, 2u) == 1; }));
  ASSERT_EQ(b.call("pty_write", {{"terminalId", "e2e-1"}, {"data", "echo w$((6*7))\n"}})["ok"],
            true);
  EXPECT_TRUE(c.wait_output(3, "w42")) << c.output[3];
  EXPECT_EQ(std::ranges::count(c.ended, 3u), 0);

  // The owner stops the read-along: the watcher hears that its watch ended.
  auto stopped = b.call("pty_stop_read_along", {{"terminalId", "e2e-1"}});
  ASSERT_EQ(stopped["ok"], true) << stopped.dump();
  EXPECT_TRUE(stopped["value"].is_null());
  auto ended = c.wait_event("pty-watch-ended:e2e-1");
  ASSERT_TRUE(ended);
  EXPECT_TRUE((*ended)["payload"].is_null());
  EXPECT_TRUE(c.pump([&] { return std::ranges::count(c.ended, 3u) == 1; }));
  auto rewatch = c.call("pty_watch", {{"terminalId", "e2e-1"}, {"onData", "__CHANNEL__:4"}});
  EXPECT_EQ(rewatch["error"]["code"], "readAlongStopped") << rewatch.dump();
}

}  // namespace
