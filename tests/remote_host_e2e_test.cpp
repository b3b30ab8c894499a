// Two instances of the real executable pair with each other and one types into a shell of the
// other: each in a home of its own with the browser window backend, driven through its window's
// bridge as the front end does. The first case runs both in one network namespace with only
// loopback up and a relay on a loopback address; the others put them in namespaces of their own
// (tests/netns/topology.sh): behind two NATs with a relay between, or on one bridge without one.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e_page.h"
#include "tests/isolated_net.h"

namespace zelto::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPlainBash = R"({"shell_type":"Bash","path":"/bin/bash",
  "args":["--norc","--noprofile"],"enable_shell_integration":false,"inject_zelto_cli":false,
  "load_user_rc":false})";

// What a command prints, trailing line break dropped.
std::string output_of(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Reads `pipe` until a line starting with `prefix`; the line, or nothing at the end of the output.
std::optional<std::string> line_starting(platform::PipeEnd& pipe, const std::string& prefix) {
  std::string text;
  char buf[512];
  for (;;) {
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
      if (text.compare(start, prefix.size(), prefix) == 0) return text.substr(start, end - start);
    auto n = pipe.read_some(buf);
    if (!n || *n == 0) return std::nullopt;
    text.append(buf, *n);
  }
}

// While it lives, this thread's network namespace is the named one (of `ip netns`): the sockets
// it opens meanwhile stay in that namespace.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    if (name.empty()) return;
    back_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = back_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNamespace() {
    if (entered_) (void)setns(back_, CLONE_NEWNET);
    if (back_ >= 0) close(back_);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int back_ = -1;
  bool entered_ = false;
};

// One instance: its home (with its own runtime, config and state folders), the process and the
// page of its main window. `netns` names the namespace it runs in; empty: this one.
struct Machine {
  Machine(const std::string& label, std::string netns_name) : netns(std::move(netns_name)) {
    home = fs::temp_directory_path() / ("zelto-remote-" + label + "-" + random::uuid_v4_simple());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    platform::Command command;
    const auto zelto = (fs::path(ZELTO_BINARY_DIR) / "zelto").string();
    if (netns.empty()) {
      command.program = zelto;
      command.args = {"run", "--background"};
    } else {
      command.program = fs::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip";
      command.args = {"netns", "exec", netns, zelto, "run", "--background"};
    }
    command.env = {{"HOME", home.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home / "urls").string()},
                   {"XDG_RUNTIME_DIR", (home / "run").string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_STATE_HOME", (home / "state").string()}};
    auto started = platform::spawn_piped(command, platform::StdinMode::null_device);
    if (!started) return;
    app.emplace(std::move(*started));
    const auto url = main_window_url(home / "urls");
    if (url.empty()) return;
    InNamespace in(netns);
    page = std::make_unique<Page>(url, 20s);
  }
  ~Machine() {
    page.reset();
    if (app) {
      (void)app->child.kill();
      (void)app->child.wait();
      (void)platform::kill_process_group(app->process_group);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  json value(const std::string& command, const json& args = json::object()) {
    auto reply = page->call(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  }
  json state() { return value("pairing_state"); }
  // Opens the pairing window; the invitation it shows (with a relay: this machine's endpoint id).
  std::string open_window() {
    value("pairing_set_open", {{"open", true}});
    auto invitation = state()["invitation"];
    return invitation.is_string() ? invitation.get<std::string>() : "";
  }
  // The endpoint id of the key file, as the probe tool reads it.
  std::string key_id() {
    const auto probe = (fs::path(ZELTO_BINARY_DIR) / "p2p-probe").string();
    return output_of(probe + " id '" + (home / ".zelto" / "pairing-key").string() + "'");
  }
  void offer_bash() {
    auto offered = page->call_text(
        "host_offer_profiles",
        std::string(R"({"profiles":[{"name":"bash","integrationVersion":"1","profile":)") +
            kPlainBash + R"(}],"default":null})");
    EXPECT_EQ(offered["ok"], true) << offered.dump();
  }
  // The other machine's entry in host_connections (null when it has none).
  json connection(const std::string& id) {
    auto all = value("host_connections");
    return all.contains(id) ? all[id] : json(nullptr);
  }
  // Asks again every 50 ms until `done` holds. `done` calls a command, whose reply reads every
  // message sent before it (a page whose read ran out of time would be unusable).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  std::string netns;
  fs::path home;
  std::optional<platform::PipedProcess> app;
  std::unique_ptr<Page> page;
};

// The pairing by invitation of `a` with `b` (both enabled, neither window open yet): B shows its
// invitation, A pairs with it, B lets A ask, and both confirm the same check code. The two ids.
struct Ids {
  std::string a, b;
};
Ids pair_by_invitation(Machine& a, Machine& b) {
  Ids ids;
  ids.b = b.open_window();
  ids.a = a.open_window();
  EXPECT_EQ(ids.b.size(), 64u);
  EXPECT_EQ(ids.a.size(), 64u);
  const auto pair = a.page->send("pairing_pair", {{"id", ids.b}, {"onRequest", "__CHANNEL__:7"}});
  auto asked = b.page->wait_event("pairing-asked");
  EXPECT_TRUE(asked.has_value());
  if (!asked) return ids;
  b.value("pairing_answer", {{"id", (*asked)["payload"]["id"]}, {"confirmed", true}});
  auto b_request = b.page->wait_event("pairing-request");
  std::optional<json> a_request;
  a.page->pump([&] {
    for (const auto& m : a.page->texts)
      if (m.value("t", "") == "channel" && m.value("channel", 0) == 7) a_request = m["value"];
    return a_request.has_value();
  });
  EXPECT_TRUE(b_request && a_request);
  if (!b_request || !a_request) return ids;
  const auto& check = (*b_request)["payload"]["check"];
  EXPECT_TRUE(check.is_string() && !check.get<std::string>().empty()) << b_request->dump();
  EXPECT_EQ(check, (*a_request)["check"]);
  b.value("pairing_answer", {{"id", (*b_request)["payload"]["id"]}, {"confirmed", true}});
  a.value("pairing_answer", {{"id", (*a_request)["id"]}, {"confirmed", true}});
  auto paired = a.page->wait_reply(pair, 30s);
  EXPECT_EQ(paired["ok"], true) << paired.dump();
  EXPECT_EQ(paired["value"]["endpointId"], ids.b);
  return ids;
}

// `A` starts B's offered bash, attaches to it on channel 3 and types into it; the terminal's id.
std::string type_into_a_shell_of(Machine& a, const std::string& b_id) {
  auto started = a.page->call("host_start_shell", {{"host", b_id}, {"profile", "bash"}});
  EXPECT_EQ(started["ok"], true) << started.dump();
  if (!started["value"].is_string()) return "";
  const std::string terminal = started["value"];
  auto attached = a.page->call(
      "pty_attach", {{"terminalId", terminal}, {"host", b_id}, {"onData", "__CHANNEL__:3"}});
  EXPECT_EQ(attached["ok"], true) << attached.dump();
  a.value("pty_write", {{"terminalId", terminal}, {"data", "echo hi-$((40+2))\r"}});
  EXPECT_TRUE(a.page->wait_output(3, "hi-42")) << a.page->output[3];
  return terminal;
}

// The relay listening on 127.77.0.1 in this process's namespace.
class RemoteHostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Command command;
    command.program = (fs::path(ZELTO_BINARY_DIR) / "zelto-relay").string();
    command.args = {"--listen", "127.77.0.1:7842"};
    auto started = platform::spawn_piped(command, platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    relay_.emplace(std::move(*started));
    ASSERT_TRUE(line_starting(relay_->stdout_pipe, "listening "));
  }
  void TearDown() override {
    if (relay_) {
      (void)relay_->child.kill();
      (void)relay_->child.wait();
    }
  }
  std::optional<platform::PipedProcess> relay_;
};

TEST_F(RemoteHostEndToEnd, PairByInvitationTypeIntoTheOthersShellAndLoseItWhenRemoved) {
  Machine a("a", ""), b("b", "");
  ASSERT_TRUE(a.page && b.page);
  for (auto* m : {&a, &b}) m->value("pairing_enable", {{"relay", "http://127.77.0.1/"}});
  const auto ids = pair_by_invitation(a, b);
  ASSERT_FALSE(HasFailure());

  for (auto [self, other] : {std::pair{&a, ids.b}, std::pair{&b, ids.a}}) {
    const auto file = self->home / ".zelto" / "paired.json";
    auto machines = json::parse(slurp(file))["machines"];
    ASSERT_EQ(machines.size(), 1u) << machines.dump();
    EXPECT_EQ(machines[0]["endpointId"], other);
    EXPECT_EQ(self->state()["machines"], machines);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  b.offer_bash();
  auto connected = a.page->call("host_connect", {{"id", ids.b}});
  EXPECT_EQ(connected["value"], json({{"os", "linux"}})) << connected.dump();
  json entry;
  EXPECT_TRUE(a.until([&] {
    entry = a.connection(ids.b);
    return entry.is_object() && entry["profiles"] == json({"bash"});
  })) << entry.dump();
  EXPECT_EQ(entry["status"], "connected");
  EXPECT_TRUE(entry["way"] == "direct" || entry["way"] == "relay") << entry.dump();

  const auto terminal = type_into_a_shell_of(a, ids.b);
  ASSERT_FALSE(terminal.empty());

  // B removes A: A's shell there ends with the connection, and A forgets B.
  EXPECT_EQ(b.value("pairing_remove", {{"id", ids.a}}), json(true));
  EXPECT_TRUE(a.page->wait_event("pty-exit:" + terminal));
  EXPECT_TRUE(a.until([&] { return a.state()["machines"] == json::array(); }));
  auto refused = a.page->call("host_connect", {{"id", ids.b}});
  EXPECT_EQ(refused["error"],
            json({{"code", "notPaired"},
                  {"message", "This machine is not paired with that machine (any more)"}}))
      << refused.dump();
}

// The holder of the namespaces: SOURCE_DIR KIND WORK_DIR RELAY_BINARY. It prints "ready PREFIX"
// once they are made, and removes them when its input ends.
constexpr const char* kTopologyScript = R"SH(
source "$1/tests/netns/topology.sh"
topo_need_root
# What still runs in A or B (the instances of a test that was killed) ends with the namespaces.
end_all() {
  local n p
  for n in A B; do
    for p in $(ip netns pids "$(ns_name "$n")" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  done
  topo_cleanup
}
trap end_all EXIT
case $2 in
  nat) topo_nat ;;
  nat-random) topo_nat fully-random ;;
  lan) topo_lan ;;
esac
if [[ $2 != lan ]]; then
  start_in RELAY "$3/relay.out" "$4" --listen 203.0.113.10:7842
  wait_line "$3/relay.out" 10 '^listening ' >/dev/null || exit 1
fi
echo "ready $TOPO_PREFIX"
read -r _ || true
)SH";

// The namespaces of tests/netns/topology.sh, made and held by a shell that removes them (with the
// relay it started and whatever still runs in A or B) when its input ends.
class Topology {
 public:
  // `kind`: nat, nat-random or lan.
  explicit Topology(const std::string& kind) {
    work_ = fs::temp_directory_path() / ("zelto-remote-topo-" + random::uuid_v4_simple());
    fs::create_directories(work_);
    platform::Command command;
    command.program = "/bin/bash";
    command.args = {"-c",
                    kTopologyScript,
                    "topology",
                    ZELTO_SOURCE_DIR,
                    kind,
                    work_.string(),
                    (fs::path(ZELTO_BINARY_DIR) / "zelto-relay").string()};
    command.env = platform::environment_map();
    auto started = platform::spawn_piped(command, platform::StdinMode::pipe);
    if (!started) return;
    shell_.emplace(std::move(*started));
    if (auto line = line_starting(shell_->stdout_pipe, "ready ")) prefix_ = line->substr(6);
  }
  ~Topology() {
    if (shell_) {
      shell_->stdin_pipe.close();
      (void)shell_->child.wait();
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  bool ready() const { return !prefix_.empty(); }
  // Runs `command` (a shell command line) in the namespace `name`; its exit status.
  int in(const std::string& name, const std::string& command) const {
    return std::system(("ip netns exec " + ns(name) + " " + command).c_str());
  }
  std::string ns(const std::string& name) const { return prefix_ + "-" + name; }
  // When it is not ready: the shell's exit status (77: this machine cannot make the namespaces)
  // and what it said on its error output.
  std::pair<int, std::string> failure() {
    if (!shell_) return {-1, "bash did not start"};
    std::string out;
    char buf[4096];
    shell_->stdin_pipe.close();
    while (auto n = shell_->stderr_pipe.read_some(buf)) {
      if (*n == 0) break;
      out.append(buf, *n);
    }
    auto status = shell_->child.wait();
    shell_.reset();
    return {status.value_or(-1), out};
  }

 private:
  fs::path work_;
  std::optional<platform::PipedProcess> shell_;
  std::string prefix_;
};

// A and B in namespaces of their own; a machine that cannot make them skips.
class TopologyEndToEnd : public ::testing::Test {
 protected:
  void make(const std::string& kind) {
    topology_.emplace(kind);
    if (!topology_->ready()) {
      auto [status, said] = topology_->failure();
      if (status == 77) GTEST_SKIP() << said;
      FAIL() << "the namespaces could not be made (" << status << "): " << said;
    }
    a_.emplace("a", topology_->ns("A"));
    b_.emplace("b", topology_->ns("B"));
    ASSERT_TRUE(a_->page && b_->page);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    topology_.reset();
  }

  // Over the NATs: both enabled with the relay, paired by invitation, B offering bash; A connects.
  Ids pair_over_the_nats() {
    for (auto* m : {&*a_, &*b_}) m->value("pairing_enable", {{"relay", "http://203.0.113.10/"}});
    const auto ids = pair_by_invitation(*a_, *b_);
    b_->offer_bash();
    return ids;
  }

  std::optional<Topology> topology_;  // outlives the machines in it
  std::optional<Machine> a_, b_;
};

TEST_F(TopologyEndToEnd, BehindTwoNatsTheWayGoesFromTheRelayToDirectOnce) {
  make("nat");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto ids = pair_over_the_nats();
  ASSERT_FALSE(HasFailure());
  // The router holds the direct path back while A connects, so that the connection is seen on the
  // relay first (the punch would otherwise be through before the host's opening is).
  ASSERT_EQ(topology_->in("ROUTER",
                          "nft add rule ip filter forward ip saddr 203.0.113.2 "
                          "ip daddr 203.0.113.6 drop"),
            0);
  ASSERT_EQ(topology_->in("ROUTER",
                          "nft add rule ip filter forward ip saddr 203.0.113.6 "
                          "ip daddr 203.0.113.2 drop"),
            0);
  auto connected = a_->page->call("host_connect", {{"id", ids.b}});
  ASSERT_EQ(connected["value"], json({{"os", "linux"}})) << connected.dump();
  json entry;
  ASSERT_TRUE(a_->until([&] {
    entry = a_->connection(ids.b);
    return entry.is_object() && entry["profiles"] == json({"bash"});
  })) << entry.dump();
  EXPECT_EQ(entry["way"], "relay") << entry.dump();
  // What the opening announces has come by now; the probes of the same round, every 2 s, find the
  // way once the router lets them through.
  std::this_thread::sleep_for(1s);
  const auto before = a_->connection(ids.b);
  EXPECT_EQ(before["way"], "relay");
  const auto announced = a_->page->events("host-connections-changed").size();
  ASSERT_EQ(topology_->in("ROUTER", "nft flush chain ip filter forward"), 0);
  ASSERT_TRUE(a_->until([&] {
    entry = a_->connection(ids.b);
    return entry["way"] == "direct";
  })) << entry.dump();
  // One announcement for the switch, and nothing after it.
  std::this_thread::sleep_for(2s);
  entry = a_->connection(ids.b);
  EXPECT_EQ(a_->page->events("host-connections-changed").size(), announced + 1);
  auto expected = before;
  expected["way"] = "direct";
  EXPECT_EQ(entry, expected);

  const auto terminal = type_into_a_shell_of(*a_, ids.b);
  EXPECT_FALSE(terminal.empty());
}

TEST_F(TopologyEndToEnd, BehindFullyRandomNatsTheWayStaysOnTheRelayAndTypingWorks) {
  make("nat-random");
  if (IsSkipped() || HasFatalFailure()) return;
  const auto ids = pair_over_the_nats();
  ASSERT_FALSE(HasFailure());
  auto connected = a_->page->call("host_connect", {{"id", ids.b}});
  ASSERT_EQ(connected["value"], json({{"os", "linux"}})) << connected.dump();
  const auto terminal = type_into_a_shell_of(*a_, ids.b);
  EXPECT_FALSE(terminal.empty());
  // The punch has had its time meanwhile; no path but the relay's.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(a_->connection(ids.b)["way"], "relay");
  a_->value("pty_write", {{"terminalId", terminal}, {"data", "echo still-$((6*7))\r"}});
  EXPECT_TRUE(a_->page->wait_output(3, "still-42")) << a_->page->output[3];
}

TEST_F(TopologyEndToEnd, OnOneBridgeWithoutARelayTheOtherIsNearbyAndPairsDirect) {
  make("lan");
  if (IsSkipped() || HasFatalFailure()) return;
  for (auto* m : {&*a_, &*b_}) m->value("pairing_enable", {{"relay", nullptr}});
  // B's window opens its endpoint, whose discovery hears the machines nearby; without a relay
  // there is no invitation to show.
  EXPECT_EQ(b_->open_window(), "");
  EXPECT_EQ(a_->open_window(), "");
  const auto a_id = a_->key_id();
  ASSERT_EQ(a_id.size(), 64u);
  // B hears of A within 5 s of A's window opening.
  json nearby;
  EXPECT_TRUE(b_->until(
      [&] {
        nearby = b_->state()["nearby"];
        return !nearby.empty();
      },
      5s));
  ASSERT_EQ(nearby.size(), 1u) << nearby.dump();
  EXPECT_EQ(nearby[0]["id"], a_id);
  const auto name = nearby[0]["name"];
  EXPECT_TRUE(name.is_string() && !name.get<std::string>().empty()) << nearby.dump();

  // B pairs with the machine it found; A lets it ask and both confirm.
  const auto pair = b_->page->send("pairing_pair", {{"id", a_id}, {"onRequest", "__CHANNEL__:7"}});
  auto asked = a_->page->wait_event("pairing-asked");
  ASSERT_TRUE(asked);
  a_->value("pairing_answer", {{"id", (*asked)["payload"]["id"]}, {"confirmed", true}});
  auto a_request = a_->page->wait_event("pairing-request");
  ASSERT_TRUE(a_request);
  a_->value("pairing_answer", {{"id", (*a_request)["payload"]["id"]}, {"confirmed", true}});
  std::optional<json> b_request;
  b_->page->pump([&] {
    for (const auto& m : b_->page->texts)
      if (m.value("t", "") == "channel" && m.value("channel", 0) == 7) b_request = m["value"];
    return b_request.has_value();
  });
  ASSERT_TRUE(b_request);
  EXPECT_EQ((*b_request)["check"], (*a_request)["payload"]["check"]);
  b_->value("pairing_answer", {{"id", (*b_request)["id"]}, {"confirmed", true}});
  auto paired = b_->page->wait_reply(pair, 30s);
  ASSERT_EQ(paired["ok"], true) << paired.dump();
  EXPECT_EQ(paired["value"], json({{"name", name}, {"endpointId", a_id}}));

  auto connected = b_->page->call("host_connect", {{"id", a_id}});
  ASSERT_EQ(connected["value"], json({{"os", "linux"}})) << connected.dump();
  EXPECT_EQ(b_->connection(a_id)["way"], "direct");
}

}  // namespace
}  // namespace zelto::e2e
