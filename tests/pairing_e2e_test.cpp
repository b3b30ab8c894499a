// The pairing switches and window through the real executable with the browser window backend, in a
// network namespace of its own with only loopback up: its real QUIC endpoint and mDNS discovery.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "tests/e2e_page.h"
#include "tests/isolated_net.h"

namespace zelto::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What a command prints, trailing line break dropped.
std::string output_of(const std::string& command) {
  std::string out;
  // `pclose` as the deleter closes the pipe and waits for the command on every way out. The exit
  // status is dropped, so a failed command shows only in its output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class PairingEndToEnd : public BrowserAppTest {
 protected:
  PairingEndToEnd() : BrowserAppTest("zelto-pairing-") {}

  fs::path key_file() const { return home_ / ".zelto" / "pairing-key"; }

  // The process's UDP sockets as `ss` shows them.
  std::size_t udp_sockets() {
    const auto pid = std::to_string(app_->child.pid());
    std::istringstream lines(output_of("ss -uanp"));
    std::size_t count = 0;
    // The comma after the process id is part of the match, so process 123 does not also count the
    // sockets of 1234.
    for (std::string line; std::getline(lines, line);)
      if (line.find("pid=" + pid + ",") != std::string::npos) ++count;
    return count;
  }
  // The UDP ports of the process other than mDNS's.
  std::vector<std::string> udp_ports() {
    const auto pid = std::to_string(app_->child.pid());
    std::istringstream lines(output_of("ss -uanp"));
    std::vector<std::string> ports;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("pid=" + pid + ",") == std::string::npos) continue;
      std::istringstream fields(line);
      std::string state, recv_q, send_q, local;
      fields >> state >> recv_q >> send_q >> local;
      // Cuts at the last colon, because an IPv6 address has colons of its own: `[::]:41000` gives
      // 41000.
      auto port = local.substr(local.rfind(':') + 1);
      if (port != "5353") ports.push_back(port);
    }
    return ports;
  }
  // Checks about every 10 ms for some 10 seconds, and once more after the last wait. `done` may
  // run many times, so it has to bear repetition.
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }
  void expect_key_file() {
    const auto text = slurp(key_file());
    // Exactly 64 characters, all lower-case hex digits, also means that there is no line break at
    // the end.
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(key_file().c_str(), &st), 0);
    // The mask drops the file type bits. What remains must let the owner read and write and give
    // nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
};

TEST_F(PairingEndToEnd, EnableOpensNothingUntilTheWindowOpensAndTheHolderWindowsEndCloseIt) {
  auto urls = windows(1);
  ASSERT_TRUE(urls.contains("main"));
  MessagePage main(urls["main"]);
  ASSERT_EQ(main.call("new_window"), json(nullptr));
  urls = windows(2);
  urls.erase("main");
  ASSERT_EQ(urls.size(), 1u);
  const std::string second_label = urls.begin()->first;
  MessagePage second(urls.begin()->second);

  EXPECT_EQ(main.call("pairing_enable", {{"relay", nullptr}}), json(nullptr));
  // Enabling alone, with no paired machine, opens no socket and writes no key. Both appear once
  // the pairing window is opened.
  EXPECT_EQ(udp_sockets(), 0u);
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(main.call("pairing_state"),
            json::parse(R"({"invitation":null,"machines":[],"closesInMs":null,"nearby":[]})"));

  // The second window holds the pairing window; both windows hear of it.
  EXPECT_EQ(second.call("pairing_set_open", {{"open", true}}), json(nullptr));
  EXPECT_TRUE(main.event("pairing-changed"));
  EXPECT_TRUE(!second.events("pairing-changed").empty() || second.event("pairing-changed"));
  expect_key_file();
  EXPECT_GE(udp_sockets(), 1u);
  auto state = main.call("pairing_state");
  ASSERT_TRUE(state["closesInMs"].is_number_unsigned()) << state.dump();
  // The window stays open for 300000 ms, five minutes. The lower bound leaves one second for the
  // time between opening it and asking.
  EXPECT_GE(state["closesInMs"].get<std::uint64_t>(), 299000u);
  EXPECT_LE(state["closesInMs"].get<std::uint64_t>(), 300000u);
  // Pairing was enabled without a relay, and the invitation is null even with the window open. The
  // next test gives a relay and gets one.
  EXPECT_EQ(state["invitation"], nullptr);

  // Its destruction closes the pairing window, and with nothing paired the endpoint goes.
  auto destroyed = main.call("plugin:window|destroy", {{"label", second_label}});
  // A refused command comes back as an object with a `rejected` member, which is what is ruled out
  // here.
  EXPECT_FALSE(destroyed.is_object() && destroyed.contains("rejected")) << destroyed.dump();
  // The sockets may go a little after the window does, so this is polled.
  EXPECT_TRUE(eventually([&] { return udp_sockets() == 0; }));
  EXPECT_EQ(main.call("pairing_state")["closesInMs"], nullptr);
}

TEST_F(PairingEndToEnd, TheInvitationIsTheKeyFilesEndpointId) {
  auto urls = windows(1);
  MessagePage main(urls["main"]);
  EXPECT_EQ(main.call("pairing_enable", {{"relay", "http://127.0.0.1/"}}), json(nullptr));
  EXPECT_EQ(main.call("pairing_set_open", {{"open", true}}), json(nullptr));
  auto state = main.call("pairing_state");
  const auto probe = (fs::path(ZELTO_BINARY_DIR) / "p2p-probe").string();
  // Has to come after the window was opened, since that is what makes the key file. The probe
  // works out the id from the file independently of the application.
  const auto id = output_of(probe + " id '" + key_file().string() + "'");
  // Stops here if the probe printed an error or nothing, before its output is compared as an id.
  ASSERT_EQ(id.size(), 64u) << id;
  EXPECT_EQ(state["invitation"], id);
  // Off: the endpoint closes at once.
  EXPECT_EQ(main.call("pairing_disable"), json(nullptr));
  // Not polled: the sockets must already be gone when the command has been answered.
  EXPECT_EQ(udp_sockets(), 0u);
}

TEST_F(PairingEndToEnd, TheExitClosesAnOpenEndpointAndEnds) {
  auto urls = windows(1);
  MessagePage main(urls["main"]);
  const fs::path desk = home_ / "desk";
  // A paired machine keeps the endpoint open without the window.
  fs::create_directories(home_ / ".zelto");
  // The temporary stream is closed at the end of the statement, so the list is complete on disk
  // before pairing is enabled.
  std::ofstream(home_ / ".zelto" / "paired.json")
      << R"({"version":1,"machines":[{"name":"Desk","endpointId":")"
      << output_of((fs::path(ZELTO_BINARY_DIR) / "p2p-probe").string() + " id '" + desk.string() +
                   "'")
      << R"("}]})";
  EXPECT_EQ(main.call("pairing_enable", {{"relay", nullptr}}), json(nullptr));
  // The pairing window is never opened in this test: the listed machine alone is enough for
  // sockets to appear.
  ASSERT_TRUE(eventually([&] { return udp_sockets() > 0; }));
  EXPECT_EQ(main.call("pairing_state")["machines"],
            json::parse(slurp(home_ / ".zelto" / "paired.json"))["machines"]);
  // Destroying the last window ends the application, whose exit closes the endpoint first.
  main.send("plugin:window|destroy", {{"label", "main"}});
  // A failed wait becomes -1, so only a regular exit with code 0 passes.
  EXPECT_EQ(app_->child.wait().value_or(-1), 0);
}

TEST_F(PairingEndToEnd, APairedKeyIsGreetedByTheHostAndAStrangerIsRefused) {
  auto urls = windows(1);
  MessagePage main(urls["main"]);
  const auto probe = (fs::path(ZELTO_BINARY_DIR) / "p2p-probe").string();
  const fs::path friendly = home_ / "friend", stranger = home_ / "stranger";
  fs::create_directories(home_ / ".zelto");
  std::ofstream(home_ / ".zelto" / "paired.json")
      << R"({"version":1,"machines":[{"name":"Friend","endpointId":")"
      << output_of(probe + " id '" + friendly.string() + "'") << R"("}]})";
  (void)output_of(probe + " id '" + stranger.string() + "'");
  EXPECT_EQ(main.call("pairing_enable", {{"relay", nullptr}}), json(nullptr));
  std::vector<std::string> ports;
  ASSERT_TRUE(eventually([&] {
    // Each try stores the ports it saw, so after success `ports` holds the values that met the
    // condition. The key file is awaited too, because the id is read from it next.
    ports = udp_ports();
    return !ports.empty() && fs::exists(key_file());
  }));
  // The dial below uses the first port, which is only unambiguous when there is exactly one
  // besides mDNS's.
  ASSERT_EQ(ports.size(), 1u);
  const auto id = output_of(probe + " id '" + key_file().string() + "'");
  auto dial = [&](const fs::path& key) {
    // The error stream is joined in, so the reason for a failed dial is part of the text that is
    // checked.
    return output_of(probe + " dial --key '" + key.string() + "' --peer " + id +
                     "@127.0.0.1:" + ports[0] + " --alpn zelto/host/1 --accept-stream 2>&1");
  };
  // The host speaks first: its 12-byte greeting, then its hello.
  const auto served = dial(friendly);
  EXPECT_NE(served.find("stream: 025a454c544f2d484f535403"), std::string::npos) << served;
  // The stranger dials the same address in the same way. Only its key differs, and that key is not
  // in the paired list.
  const auto refused = dial(stranger);
  EXPECT_NE(refused.find("no stream: "), std::string::npos) << refused;
  EXPECT_NE(refused.find("connection closed by the peer (application code 1 \"refused\")"),
            std::string::npos)
      << refused;
}

TEST_F(PairingEndToEnd, ABadRelayAndAnUnreadablePairedListAreTheCommandsErrors) {
  auto urls = windows(1);
  MessagePage main(urls["main"]);
  EXPECT_EQ(main.call("pairing_enable", {{"relay", "relay.example"}}),
            json({{"rejected",
                   {{"code", "pairingUnreachable"},
                    {"message",
                     "Could not reach the other machine: relay.example is not the address of a "
                     "relay"}}}}));
  fs::create_directories(home_ / ".zelto");
  // The JSON breaks off after the first member, so the file exists but cannot be parsed.
  std::ofstream(home_ / ".zelto" / "paired.json") << "{\"version\": 1,";
  auto refused = main.call("pairing_enable", {{"relay", nullptr}});
  EXPECT_EQ(refused["rejected"]["code"], "internal") << refused.dump();
  // A sentence that names the file and what is wrong with it; the file stays as it was.
  const std::string file = (home_ / ".zelto" / "paired.json").string();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the message begins with this text. The reason in the brackets is left open.
  EXPECT_EQ(refused["rejected"]["message"].get<std::string>().rfind(
                "The paired machines file " + file + " cannot be read (", 0),
            0u)
      << refused.dump();
  auto state = main.call("pairing_state");
  EXPECT_EQ(state["rejected"]["code"], "internal");
  EXPECT_EQ(state["rejected"]["message"], refused["rejected"]["message"]);
  // Neither refused command may have repaired or overwritten the broken file.
  EXPECT_EQ(slurp(home_ / ".zelto" / "paired.json"), "{\"version\": 1,");
  // A folder in its place is named as such.
  fs::remove(home_ / ".zelto" / "paired.json");
  fs::create_directories(home_ / ".zelto" / "paired.json");
  // The message now names the folder although pairing was not enabled again, so the state call
  // looks at the path afresh.
  EXPECT_EQ(main.call("pairing_state")["rejected"]["message"],
            "The paired machines file " + file +
                " cannot be read (it is a folder); it is left as it is. Remove it or put it right "
                "to pair machines again.");
}

TEST_F(PairingEndToEnd, PairAndRemoveAnswerBeforeAnyDialWhenTheyCannotGoOn) {
  auto urls = windows(1);
  MessagePage main(urls["main"]);
  const auto probe = (fs::path(ZELTO_BINARY_DIR) / "p2p-probe").string();
  const auto other = output_of(probe + " id '" + (home_ / "other").string() + "'");
  const auto unlisted = output_of(probe + " id '" + (home_ / "unlisted").string() + "'");
  fs::create_directories(home_ / ".zelto");
  std::ofstream(home_ / ".zelto" / "paired.json")
      << R"({"version":1,"machines":[{"name":"Other","endpointId":")" << other << R"("}]})";
  // None of these calls gets as far as a dial. The text is checked before the endpoint: a
  // malformed id gives `noInvitation` even with pairing off, while a good id with blanks around it
  // gets as far as `pairingOff`.
  auto pair = [&](const std::string& id) {
    return main.call("pairing_pair", {{"id", id}, {"onRequest", "__CHANNEL__:1"}});
  };
  EXPECT_EQ(pair("not an id")["rejected"]["code"], "noInvitation");
  // A good invitation while this machine's endpoint is closed.
  EXPECT_EQ(pair(" " + unlisted + "\n")["rejected"]["code"], "pairingOff");
  // Nothing listed under the id, or no id at all: nothing to tell.
  EXPECT_EQ(main.call("pairing_remove", {{"id", unlisted}}), json(true));
  // True means there was nothing left to tell the other machine, and text that is no id is treated
  // like an unlisted one.
  EXPECT_EQ(main.call("pairing_remove", {{"id", "nonsense"}}), json(true));
  // Listed, with pairing off: removed here, the other machine not told.
  EXPECT_EQ(main.call("pairing_remove", {{"id", other}}), json(false));
  // The false answer above concerned only the telling: the entry itself is gone from the list.
  EXPECT_EQ(main.call("pairing_state")["machines"], json::array());
}

}  // namespace
}  // namespace zelto::e2e
