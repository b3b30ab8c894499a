// Shells, placement, panes, session files and the command runner through the whole native path:
// the real executable with the browser window backend and its own host, pages talking to the
// bridge as the front end does, and a real bash behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/host_test_support.h"
#include "tests/e2e_page.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelto::e2e::bash_options;
using zelto::e2e::Page;

// Builds the text a command answers with when it refuses an argument. The tests that try several
// bad inputs compare it as a prefix, so there `why` may stop early, as "invalid type" does; the
// single checks compare the whole text. The string turns into a Json string, so it can be compared
// directly with a reply's error.
Json argument_error(const std::string& command, const std::string& key, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// Each test drives the running application through pages and reads the outcome from the replies.
// two_pages gives two windows of one application, which is what a test of ownership needs;
// placement_of looks past the page's reply at what the host really holds.
class SessionCommandsEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  SessionCommandsEndToEnd() : BrowserAppTest("zelto-session-e2e-") {}

  // The main window's page and a second window's.
  std::pair<std::unique_ptr<Page>, std::unique_ptr<Page>> two_pages() {
    // windows(n) gives the addresses by window name. The new window is opened through the main
    // page, so that page has to be connected first.
    auto urls = windows(1);
    EXPECT_TRUE(urls.contains("main"));
    auto main = std::make_unique<Page>(urls["main"]);
    EXPECT_EQ(main->call("new_window")["ok"], true);
    urls = windows(2);
    // The second window's name is not known beforehand. With "main" taken out, the one entry left
    // is the new window.
    urls.erase("main");
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
    // result cannot do.
    EXPECT_EQ(urls.size(), 1u);
    return {std::move(main), std::make_unique<Page>(urls.begin()->second)};
  }
  // The placement this machine's host keeps for the terminal, asked as another client.
  Json placement_of(const std::string& terminal_id) {
    auto client = zelto::host::testing::TestClient::open(home_ / ".zelto" / "host.json");
    client.request(zelto::host::req::ListSessions{}, 1);
    auto reply = client.reply();
    // Two separate failures: no reply came, or the reply carries an error. Both give null, as do a
    // reply of another kind and an id the host does not list, so a caller's comparison with a real
    // placement fails as an ordinary test failure.
    if (!reply || !reply->reply) return nullptr;
    auto* sessions = std::get_if<zelto::host::resp::Sessions>(&*reply->reply);
    if (!sessions) return nullptr;
    for (const auto& s : sessions->sessions)
      if (s.terminal_id == terminal_id) return Json::parse(zelto::json::to_json(s.placement));
    return nullptr;
  }
};

// Sends good and malformed arguments to the shell and profile commands and checks the exact
// refusals. Malformed arguments are refused with a plain string, while a machine that is not
// connected gives an object with a code and a message.
TEST_F(SessionCommandsEndToEnd, ShellsAndOfferedProfilesAreReadStrictly) {
  auto urls = windows(1);
  Page page(urls["main"]);
  auto shells = page.call("list_shells");
  ASSERT_EQ(shells["ok"], true) << shells.dump();
  bool bash = false;
  // The other shells depend on the machine, so just the presence of Bash is required.
  for (const auto& s : shells["value"]) bash = bash || s["shell_type"] == "Bash";
  EXPECT_TRUE(bash) << shells.dump();

  const std::string c = "host_offer_profiles";
  // Takes the profile as raw text, because a Json object cannot hold the same key twice and the
  // duplicate cases need exactly that.
  auto offer = [](const std::string& profile) {
    return R"({"profiles":[{"name":"p","integrationVersion":"1","profile":)" + profile + "}]}";
  };
  struct Case {
    std::string args;
    std::string why;
  };
  for (const auto& k : {
           // Shell names are matched with their case: "powershell" is refused although
           // "PowerShell" is a known one.
           Case{offer(R"({"shell_type":"powershell"})"),
                "unknown variant `powershell`, expected one of `PowerShell`, `ZSH`, `Bash`"},
           // Written twice: the parsed call shows one key, the text two.
           Case{offer(R"({"shell_type":"Bash","path":"/bin/sh","path":"/bin/bash"})"),
                "duplicate field `path`"},
           Case{offer(R"({"shell_type":"Bash","inject_path":true,"inject_zelto_cli":false})"),
                "duplicate field `inject_zelto_cli`"},
           Case{R"({"profiles":{}})", "invalid type: map, expected a sequence"},
       }) {
    auto refused = page.call_text(c, k.args);
    EXPECT_EQ(refused["ok"], false) << k.args;
    // rfind with position 0 can match only at the start, so a result of 0 means the error begins
    // with the expected text.
    EXPECT_EQ(refused["error"].get<std::string>().rfind(argument_error(c, "profiles", k.why), 0),
              0u)
        << k.args << " " << refused.dump();
  }
  // The same data in other accepted spellings: the first entry and its profile are arrays read by
  // position, and the second writes its shell type as a map with one key and a null value.
  auto offered = page.call_text(
      c, R"({"profiles":[["p",["Bash","/bin/bash",null,null,null,false,false,false],"1"],
                          {"name":"q","integrationVersion":"1","profile":{"shell_type":{"ZSH":null}}}],
                          "default":"q"})");
  ASSERT_EQ(offered["ok"], true) << offered.dump();
  EXPECT_TRUE(offered["value"].is_null());

  auto not_connected = page.call("host_start_shell", {{"host", "m1"}});
  EXPECT_EQ(not_connected["error"],
            (Json{{"code", "notConnected"}, {"message", "Not connected to that machine"}}));
  // The three braces make an array that holds one object with one key. With one pair fewer,
  // `files` would itself be an object.
  auto files = page.call("host_install_shell_integration",
                         {{"version", "3"}, {"files", {{{"relativePath", "a.sh"}}}}});
  EXPECT_EQ(files["error"],
            argument_error("host_install_shell_integration", "files", "missing field `content`"));
  auto installed = page.call(
      "host_install_shell_integration",
      {{"version", "3"}, {"files", {{{"relativePath", "a.sh"}, {"content", "echo a\n"}}}}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
}

// Follows one terminal from spawn to closed pane. Window a spawns it and so owns it; window b
// exists to show that another window of the same application cannot act on it.
TEST_F(SessionCommandsEndToEnd, PlacementLineEditorActionsAndAClosedPane) {
  auto [a, b] = two_pages();
  // "__CHANNEL__:1" names the page's channel 1 for the terminal's output. The end of that channel
  // is checked below by the same number.
  auto spawned =
      a->call("pty_spawn", {{"options", bash_options("e2e-p")}, {"onData", "__CHANNEL__:1"}});
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();

  auto placed = a->call("pty_place", {{"terminalId", "e2e-p"}, {"placement", Json::object()}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  // An empty placement is accepted: the host fills the missing fields with null and the missing
  // splits with an empty array.
  EXPECT_EQ(placement_of("e2e-p"), (Json{{"workspace", nullptr},
                                         {"tab", nullptr},
                                         {"splits", Json::array()},
                                         {"title", nullptr},
                                         {"directory", nullptr}}));
  // An unfamiliar split direction does not fail the call. "diagonal" is kept as "unknown", with
  // the ratio and the side unchanged. A null host reaches the same terminal as leaving the host
  // out.
  placed =
      a->call("pty_place",
              {{"host", nullptr},
               {"terminalId", "e2e-p"},
               {"placement",
                {{"title", "T"},
                 {"splits", {{{"direction", "diagonal"}, {"ratio", 0.5}, {"second", true}}}}}}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  EXPECT_EQ(placement_of("e2e-p")["splits"],
            (Json::array({{{"direction", "unknown"}, {"ratio", 0.5}, {"second", true}}})));

  const std::string c = "pty_place";
  struct Case {
    std::string placement;
    std::string why;
  };
  // `splits` may be left out, as above, but may not be null. The position has to be a whole
  // number, so 1.5 is a wrong type.
  for (const auto& k : {
           Case{R"({"splits":[{"direction":"vertical","second":true}]})", "missing field `ratio`"},
           Case{R"({"tab":{"id":"t","title":"T","position":1.5}})", "invalid type"},
           Case{R"({"splits":null})", "invalid type: null"},
           Case{R"({"title":"a","title":"b"})", "duplicate field `title`"},
       }) {
    auto refused = a->call_text(c, R"({"terminalId":"e2e-p","placement":)" + k.placement + "}");
    EXPECT_EQ(refused["ok"], false) << k.placement;
    EXPECT_EQ(refused["error"].get<std::string>().rfind(argument_error(c, "placement", k.why), 0),
              0u)
        << k.placement << " " << refused.dump();
  }
  // The last refused call carried the titles "a" and "b", so a call applied in part would show
  // here.
  EXPECT_EQ(placement_of("e2e-p")["title"], "T");  // nothing was sent

  // The session is running, yet b gets the same error as for an id that does not exist, since the
  // terminal belongs to a.
  auto not_owner =
      b->call("pty_execute_line_editor_action", {{"terminalId", "e2e-p"}, {"action", "accept"}});
  EXPECT_EQ(not_owner["error"],
            (Json{{"code", "sessionNotFound"}, {"message", "No session runs under e2e-p"}}));

  // The owner closes its pane: the route goes with its stream, whose channel ends.
  auto closed = a->call("pty_pane_closed", {{"terminalId", "e2e-p"}});
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  // The end of the channel is a message of its own, so the page is pumped until it arrives. The
  // count has to be exactly one.
  EXPECT_TRUE(a->pump([&] { return std::ranges::count(a->ended, 1u) == 1; }));
  auto gone = a->call("pty_write", {{"terminalId", "e2e-p"}, {"data", "x"}});
  EXPECT_EQ(gone["error"]["code"], "sessionNotFound") << gone.dump();
}

// Uses one terminal's session to reach files and run programs: a watch, a limited read, a filtered
// listing and then the runner. The order matters, because the listing relies on both files being
// there.
TEST_F(SessionCommandsEndToEnd, SessionFilesAWatchedPathAndTheCommandRunner) {
  auto urls = windows(1);
  Page page(urls["main"]);
  auto spawned =
      page.call("pty_spawn", {{"options", bash_options("e2e-f")}, {"onData", "__CHANNEL__:1"}});
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  const auto dir = home_ / "watched";
  fs::create_directories(dir);
  // Written before the watch starts, so b.txt is the change the watch has to report. The temporary
  // stream closes the file at the end of the statement.
  std::ofstream(dir / "a.txt") << "hello";

  // A bare 7 is not a channel. The channel has to be written as "__CHANNEL__:7", as in the next
  // call.
  auto bad_channel = page.call("session_watch_path",
                               {{"terminalId", "e2e-f"}, {"path", dir.string()}, {"onChange", 7}});
  EXPECT_EQ(bad_channel["ok"], false) << bad_channel.dump();
  auto watch =
      page.call("session_watch_path",
                {{"terminalId", "e2e-f"}, {"path", dir.string()}, {"onChange", "__CHANNEL__:7"}});
  ASSERT_EQ(watch["ok"], true) << watch.dump();
  EXPECT_EQ(watch["value"], 0);  // the refused call took no id
  std::ofstream(dir / "b.txt") << "";
  ASSERT_TRUE(page.pump([&] { return !page.messages[7].empty(); })) << dir;
  // The message says that something changed but not what: its text is just null.
  EXPECT_EQ(page.messages[7][0], "null");
  EXPECT_TRUE(page.call("session_unwatch_path", {{"watch", 0}})["value"].is_null());
  EXPECT_EQ(page.call("session_unwatch_path", {{"watch", -1}})["ok"], false);

  // a.txt holds the 5 bytes of "hello". With a limit of 4 the content is "hell" and truncated is
  // true.
  auto file =
      page.call("session_read_text_file",
                {{"terminalId", "e2e-f"}, {"path", (dir / "a.txt").string()}, {"maxBytes", 4}});
  EXPECT_EQ(file["value"], (Json{{"content", "hell"}, {"truncated", true}})) << file.dump();
  // The directory now holds a.txt and b.txt; the query "a" leaves out the second.
  auto listed = page.call(
      "session_list_dir",
      {{"terminalId", "e2e-f"}, {"path", dir.string()}, {"query", "a"}, {"kind", "file"}});
  EXPECT_EQ(listed["value"],
            (Json::array({{{"name", "a.txt"}, {"isDirectory", false}, {"isFile", true}}})))
      << listed.dump();
  auto bad_kind = page.call(
      "session_list_dir",
      {{"terminalId", "e2e-f"}, {"path", dir.string()}, {"query", ""}, {"kind", "folder"}});
  EXPECT_EQ(bad_kind["ok"], false);

  // The timeout is a Json so that a call can pass either null or a number of milliseconds.
  auto run = [&](std::string terminal, std::string program, std::vector<std::string> args,
                 Json timeout) {
    return page.call("command_runner_execute", {{"terminalId", terminal},
                                                {"program", program},
                                                {"args", args},
                                                {"cwd", dir.string()},
                                                {"timeoutMs", timeout},
                                                {"promptSession", "ps-e2e"},
                                                {"answers", {"prompt"}}});
  };
  // A program that fails is still a successful call: exit code 3 is part of the value, and the two
  // output streams come back apart.
  auto ran = run("e2e-f", "sh", {"-c", "echo out; echo err >&2; exit 3"}, nullptr);
  EXPECT_EQ(ran["value"],
            (Json{{"stdout", "out\n"}, {"stderr", "err\n"}, {"exitCode", 3}, {"truncated", false}}))
      << ran.dump();
  // The program would take 5 s but may run 200 ms. The runner reports the timeout as exit code
  // 124, the code the timeout command uses too.
  auto slow = run("e2e-f", "sleep", {"5"}, 200);
  EXPECT_EQ(slow["value"]["exitCode"], 124) << slow.dump();
  // `true` cannot fail by itself, so the error comes from the unknown terminal.
  auto nowhere = run("nowhere", "true", {}, nullptr);
  EXPECT_EQ(nowhere["error"],
            (Json{{"code", "sessionNotFound"}, {"message", "No session runs under nowhere"}}));
  // timeoutMs is left out as well, but the refusal is about promptSession, which is a required key
  // even when no answers are offered.
  auto missing = page.call("command_runner_execute", {{"terminalId", "e2e-f"},
                                                      {"program", "true"},
                                                      {"args", Json::array()},
                                                      {"cwd", "/"},
                                                      {"answers", Json::array()}});
  EXPECT_EQ(missing["error"],
            argument_error("command_runner_execute", "promptSession",
                           "command command_runner_execute missing required key promptSession"));
}

}  // namespace
