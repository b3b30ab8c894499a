// The host-level and process commands through the whole native path: the real executable with the
// browser window backend and its own host, pages calling through the bridge as the front end
// does, and a real bash.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e_page.h"

namespace {

using Json = nlohmann::json;
using zelto::e2e::bash_options;
using zelto::e2e::Page;
using namespace std::chrono_literals;

class HostCommandsEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  HostCommandsEndToEnd() : BrowserAppTest("zelto-host-commands-") {}
};

TEST_F(HostCommandsEndToEnd, SessionsProcessesAndAKillAcrossTwoWindows) {
  auto urls = windows(1);
  ASSERT_TRUE(urls.contains("main"));
  Page a(urls["main"]);
  ASSERT_EQ(a.call("new_window")["ok"], true);
  urls = windows(2);
  urls.erase("main");
  ASSERT_EQ(urls.size(), 1u);
  Page b(urls.begin()->second);

  auto spawned =
      a.call("pty_spawn", {{"options", bash_options("e2e-host-1")}, {"onData", "__CHANNEL__:1"}});
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  const auto shell_pid = spawned["value"]["shellProcessId"];

  for (auto [page, shown] : {std::pair{&a, true}, std::pair{&b, false}}) {
    auto sessions = page->call("host_sessions", {{"host", nullptr}});
    ASSERT_EQ(sessions["ok"], true) << sessions.dump();
    ASSERT_EQ(sessions["value"].size(), 1u) << sessions.dump();
    EXPECT_EQ(sessions["value"][0]["terminalId"], "e2e-host-1");
    EXPECT_EQ(sessions["value"][0]["shownInThisWindow"], shown);
  }

  // Its processes: a background job shows in the tree and is ended; the first process of the
  // system is not the terminal's to end.
  ASSERT_EQ(a.call("pty_write", {{"terminalId", "e2e-host-1"}, {"data", "sleep 100 &\n"}})["ok"],
            true);
  Json sleep_pid;
  for (int i = 0; i < 200 && sleep_pid.is_null(); ++i) {
    auto tree = a.call("pty_get_process_tree_by_terminal_id", {{"terminalId", "e2e-host-1"}});
    ASSERT_EQ(tree["ok"], true) << tree.dump();
    EXPECT_EQ(tree["value"]["rootProcessId"], shell_pid);
    for (const auto& p : tree["value"]["descendants"])
      if (p["name"] == "sleep") sleep_pid = p["processId"];
    if (sleep_pid.is_null()) std::this_thread::sleep_for(25ms);
  }
  ASSERT_FALSE(sleep_pid.is_null());
  auto first = a.call("pty_terminate_process", {{"terminalId", "e2e-host-1"}, {"processId", 1}});
  EXPECT_EQ(first["error"]["code"], "notInTerminalTree") << first.dump();
  auto negative =
      a.call("pty_terminate_process", {{"terminalId", "e2e-host-1"}, {"processId", -3}});
  EXPECT_EQ(negative["error"],
            "invalid args `processId` for command `pty_terminate_process`: invalid value: "
            "integer `-3`, expected u32");
  auto ended =
      a.call("pty_terminate_process", {{"terminalId", "e2e-host-1"}, {"processId", sleep_pid}});
  EXPECT_EQ(ended["ok"], true) << ended.dump();
  auto not_owner = b.call("pty_get_process_tree_by_terminal_id", {{"terminalId", "e2e-host-1"}});
  EXPECT_EQ(not_owner["error"],
            (Json{{"code", "sessionNotFound"}, {"message", "No session runs under e2e-host-1"}}));

  // The other window kills it: the owner hears so, and the host knows it no more.
  auto killed = b.call("host_kill_session", {{"terminalId", "e2e-host-1"}});
  ASSERT_EQ(killed["ok"], true) << killed.dump();
  EXPECT_TRUE(killed["value"].is_null());
  ASSERT_TRUE(a.pump([&] { return !a.events("pty-exit:e2e-host-1").empty(); }));
  EXPECT_EQ(a.events("pty-exit:e2e-host-1")[0]["payload"]["reason"]["kind"],
            "killedByAnotherClient");
  EXPECT_EQ(b.call("host_sessions")["value"], Json::array());
  auto again = b.call("host_kill_session", {{"terminalId", "e2e-host-1"}});
  EXPECT_EQ(again["error"]["code"], "sessionNotFound") << again.dump();
  auto write = a.call("pty_write", {{"terminalId", "e2e-host-1"}, {"data", "x"}});
  EXPECT_EQ(write["error"]["code"], "sessionNotFound");
}

TEST_F(HostCommandsEndToEnd, ConnectionsStatusesAndSharingOfThisMachine) {
  auto urls = windows(1);
  ASSERT_TRUE(urls.contains("main"));
  Page a(urls["main"]);

  // No paired machine is connected, and with pairing off none can be; the attempt leaves no
  // connecting machine behind.
  EXPECT_EQ(a.call("host_connections")["value"], Json::object());
  auto connect = a.call("host_connect", {{"id", "0123abcd"}});
  EXPECT_EQ(connect["ok"], false);
  EXPECT_EQ(connect["error"], (Json{{"code", "pairingOff"},
                                    {"message", "Pairing is off: switch on the Remote feature"}}));
  EXPECT_EQ(a.call("host_connections")["value"], Json::object());
  const auto announced = a.events("host-connections-changed").size();
  auto paired = a.call("host_sessions", {{"host", "0123abcd"}});
  EXPECT_EQ(paired["error"],
            (Json{{"code", "notConnected"}, {"message", "Not connected to that machine"}}));
  EXPECT_EQ(a.call("host_disconnect", {{"id", "0123abcd"}})["value"], nullptr);

  // Before anything opened this machine's connection, no host is asked; afterwards it is.
  auto before = a.call("host_program_statuses");
  ASSERT_EQ(before["ok"], true) << before.dump();
  EXPECT_EQ(before["value"], Json::array());
  EXPECT_EQ(a.call("host_share_status", {{"on", false}})["value"], nullptr);
  auto after = a.call("host_program_statuses");
  ASSERT_EQ(after["ok"], true) << after.dump();
  EXPECT_EQ(after["value"], Json::array());
  auto bad = a.call("host_share_status");
  EXPECT_EQ(bad["error"],
            "invalid args `on` for command `host_share_status`: command host_share_status "
            "missing required key on");
  // Only the attempt's connecting and its end were announced.
  EXPECT_EQ(a.events("host-connections-changed").size(), announced);
}

}  // namespace
