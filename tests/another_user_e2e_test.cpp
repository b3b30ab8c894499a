// Another user of this machine goes after the running application (browser window backend): it
// floods the host's port, the bridge's port and the sign-in's redirect port with idle connections,
// and plants a script for the page's local-file route. Every real client of the owner is still
// served during each flood; the application's descriptors and CPU stay small. The attacker is a
// throwaway user made by the test (tests/another_user.h); without root the tests are skipped (77).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/local_host.h"
#include "host/wire.h"
#include "platform/p2p/p2p.h"
#include "platform/process.h"
#include "tests/another_user.h"
#include "tests/e2e_page.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using zelto::e2e::bash_options;
using zelto::e2e::Page;
using zelto::e2e::slurp;
using zelto::testing::AnotherUser;
using namespace std::chrono_literals;

const fs::path kFlood = fs::path(ZELTO_SOURCE_DIR) / "tests/fixtures/another_user/flood.py";
const fs::path kFakeOpener = fs::path(ZELTO_SOURCE_DIR) / "tests/fixtures/fake_xdg_open";
const fs::path kProbe = fs::path(ZELTO_BINARY_DIR) / "p2p-probe";
const char* const kIp = "/usr/sbin/ip";

// What a process costs while a flood runs: its open descriptors (the most seen) and its CPU.
class Usage {
 public:
  explicit Usage(std::uint32_t pid) : pid_(pid), start_(std::chrono::steady_clock::now()) {
    ticks_ = ticks();
  }
  void sample() { most_fds_ = std::max(most_fds_, fds()); }
  std::size_t most_fds() const { return most_fds_; }
  // Percent of one core since the start.
  double cpu_percent() const {
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return 100.0 * static_cast<double>(ticks() - ticks_) /
           static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
  }

 private:
  std::size_t fds() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  }
  std::uint64_t ticks() const {
    std::istringstream stat(slurp("/proc/" + std::to_string(pid_) + "/stat"));
    std::string field;
    std::getline(stat, field, ')');  // past the command name, which may hold blanks
    std::vector<std::string> rest;
    while (stat >> field) rest.push_back(field);
    // utime and stime are fields 14 and 15; rest[0] is field 3.
    return rest.size() > 12 ? std::stoull(rest[11]) + std::stoull(rest[12]) : 0;
  }

  std::uint32_t pid_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t ticks_ = 0;
  std::size_t most_fds_ = 0;
};

// The attacker's flood.py run as the other user: ready once its flood is in place, its figures
// once told to stop.
class Flood {
 public:
  // `prefix` runs it somewhere else (in a network namespace).
  Flood(const AnotherUser& user, std::vector<std::string> args,
        std::vector<std::string> prefix = {}) {
    args.insert(args.begin(), {"/usr/bin/python3", kFlood.string()});
    auto argv = user.as(args);
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    zelto::platform::Command command;
    command.program = argv.front();
    command.args.assign(argv.begin() + 1, argv.end());
    command.env = {{"PATH", "/usr/bin:/bin"}};
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::pipe);
    if (started) process_.emplace(std::move(*started));
  }
  ~Flood() { stop(); }

  bool ready() { return process_ && line() == "ready"; }
  std::string stop() {
    if (!process_) return {};
    process_->stdin_pipe.close();
    auto figures = line();
    (void)process_->child.wait();
    process_.reset();
    return figures;
  }

 private:
  std::string line() {
    std::string out;
    char c;
    while (true) {
      auto n = process_->stdout_pipe.read_some(std::span<char>(&c, 1));
      if (!n || *n == 0 || c == '\n') return out;
      out.push_back(c);
    }
  }
  std::optional<zelto::platform::PipedProcess> process_;
};

// The resident memory of a process, in KiB.
std::size_t resident_kib(std::uint32_t pid) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// Two network namespaces on one link, the application's (192.0.2.2) and the LAN's (192.0.2.3 for
// a real machine, 192.0.2.4 for the attacker's), named after this process; the calling thread, and
// what it starts, moves into the application's.
class Lan {
 public:
  static std::optional<Lan> make() {
    if (::geteuid() != 0 || !fs::exists(kIp)) return std::nullopt;
    Lan lan;
    const std::string p = "zg" + std::to_string(::getpid());
    lan.app_ = p + "-app";
    lan.lan_ = p + "-lan";
    const std::string ip = kIp;
    const bool made =
        std::system((ip + " netns add " + lan.app_ + " && " + ip + " netns add " + lan.lan_ +
                     " && " + ip + " link add " + p + "a netns " + lan.app_ +
                     " type veth peer name " + p + "l netns " + lan.lan_ + " && " + ip + " -n " +
                     lan.app_ + " addr add 192.0.2.2/24 dev " + p + "a && " + ip + " -n " +
                     lan.lan_ + " addr add 192.0.2.3/24 dev " + p + "l && " + ip + " -n " +
                     lan.lan_ + " addr add 192.0.2.4/24 dev " + p + "l && " + ip + " -n " +
                     lan.app_ + " link set " + p + "a up && " + ip + " -n " + lan.lan_ +
                     " link set " + p + "l up && " + ip + " -n " + lan.app_ +
                     " link set lo up && " + ip + " -n " + lan.lan_ + " link set lo up")
                        .c_str()) == 0;
    lan.home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(("/run/netns/" + lan.app_).c_str(), O_RDONLY | O_CLOEXEC);
    if (!made || lan.home_ < 0 || there < 0 || ::setns(there, CLONE_NEWNET) != 0) {
      if (there >= 0) ::close(there);
      return std::nullopt;
    }
    ::close(there);
    return lan;
  }
  Lan(Lan&& o) noexcept
      : app_(std::move(o.app_)), lan_(std::move(o.lan_)), home_(std::exchange(o.home_, -1)) {}
  ~Lan() {
    if (home_ < 0) return;
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
    (void)std::system((std::string(kIp) + " netns del " + app_ + " 2>/dev/null").c_str());
    (void)std::system((std::string(kIp) + " netns del " + lan_ + " 2>/dev/null").c_str());
  }
  // A command run on the LAN's side.
  std::vector<std::string> on_lan() const { return {kIp, "netns", "exec", lan_}; }

 private:
  Lan() = default;
  std::string app_, lan_;
  int home_ = -1;
};

// One GET as a browser sends it; the status, or 0 when no answer came.
int http_get(std::uint16_t port, const std::string& target, std::string* body = nullptr,
             std::string* type = nullptr) {
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(5s);
    net::ip::tcp::endpoint at(net::ip::make_address("127.0.0.1"), port);
    stream.connect(at);
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
    req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(beast::http::field::user_agent, "Mozilla/5.0");
    beast::http::write(stream, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream, buffer, res);
    if (body) *body = res.body();
    if (type) *type = std::string(res[beast::http::field::content_type]);
    return static_cast<int>(res.result_int());
  } catch (const std::exception&) {
    return 0;
  }
}

class AnotherUserEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  AnotherUserEndToEnd() : BrowserAppTest("zelto-another-user-") {}

  std::uint32_t pid() const { return app_->child.pid(); }
  fs::path endpoint_file() const { return home_ / ".zelto" / "host.json"; }

  // The figures of a flood, printed for the record.
  static void report(const std::string& what, const Usage& usage, const std::string& figures,
                     const std::string& served) {
    std::printf("figures: %s: %s; %s; application: at most %zu descriptors, %.1f%% CPU\n",
                what.c_str(), served.c_str(), figures.c_str(), usage.most_fds(),
                usage.cpu_percent());
    std::fflush(stdout);
  }
};

// A real client of the host: dials with the token from host.json and opens as the application
// does. True once the host's hello came.
bool host_client_gets_in(const fs::path& endpoint_file) {
  auto stream = zelto::host::dial_local_host(endpoint_file);
  if (!stream) return false;
  (void)stream->set_read_timeout(5s);
  zelto::host::ClientHello hello;
  hello.zelto = false;
  return zelto::host::open_client_side(*stream, hello).has_value();
}

TEST_F(AnotherUserEndToEnd, IdleConnectionsOfAnotherUserDoNotLockTheOwnerOutOfTheHost) {
  auto user = AnotherUser::make_or_skip();
  Page page(windows(1)["main"]);
  auto endpoint = zelto::host::read_endpoint_file(endpoint_file());
  ASSERT_TRUE(endpoint) << endpoint.error().message;

  // Forty idle connections opened again as soon as they are closed, and forty of the owner's own
  // that say nothing.
  Flood flood(user, {"hold", std::to_string(endpoint->port), "40", "0.2"});
  ASSERT_TRUE(flood.ready());
  std::vector<zelto::platform::Socket> own_idle;
  for (int i = 0; i < 40; ++i) {
    auto s = zelto::platform::connect_loopback(endpoint->port, 1s);
    ASSERT_TRUE(s);
    own_idle.push_back(std::move(*s));
  }
  Usage usage(pid());
  int served = 0;
  constexpr int kClients = 59;
  for (int i = 0; i < kClients; ++i) {
    if (host_client_gets_in(endpoint_file())) ++served;
    usage.sample();
    std::this_thread::sleep_for(20ms);
  }
  // The window's first terminal starts on this machine's host.
  auto spawned =
      page.call("pty_spawn", {{"options", bash_options("flooded")}, {"onData", "__CHANNEL__:1"}});
  usage.sample();
  const auto figures = flood.stop();
  report("host port", usage, figures,
         std::to_string(served) + " of " + std::to_string(kClients) + " real clients served");
  EXPECT_EQ(served, kClients);
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  ASSERT_EQ(page.call("pty_write", {{"terminalId", "flooded"}, {"data", "echo o\"\"k\n"}})["ok"],
            true);
  EXPECT_TRUE(page.wait_output(1, "ok\r\n")) << page.output[1];
}

TEST_F(AnotherUserEndToEnd, IdleConnectionsOfAnotherUserDoNotFillTheBridge) {
  auto user = AnotherUser::make_or_skip();
  const auto url = windows(1)["main"];
  const auto port = static_cast<std::uint16_t>(std::stoi(zelto::e2e::page_address(url).port));
  // As many idle sockets as the descriptor table holds, less a few, opened again twice a second.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const auto count = std::min<rlim_t>(19990, limit.rlim_max - 10);
  Flood flood(user, {"hold", std::to_string(port), std::to_string(count), "0.5"});
  ASSERT_TRUE(flood.ready());
  Usage usage(pid());
  usage.sample();

  // The page connects, its assets load, and a terminal opens in it.
  int served = 0, asked = 0;
  Page page(url);
  ++asked;
  ++served;
  // For three seconds, while the flood opens its connections again.
  for (int i = 0; i < 60; ++i, ++asked) {
    if (http_get(port, "/index.html") == 200) ++served;
    usage.sample();
    std::this_thread::sleep_for(50ms);
  }
  auto spawned =
      page.call("pty_spawn", {{"options", bash_options("flooded")}, {"onData", "__CHANNEL__:1"}});
  ++asked;
  if (spawned["ok"] == true) ++served;
  // The owner's own idle connections beyond the bound make room for new ones.
  std::vector<zelto::platform::Socket> own_idle;
  for (int i = 0; i < 200; ++i) {
    auto s = zelto::platform::connect_loopback(port, 1s);
    if (s) own_idle.push_back(std::move(*s));
  }
  ++asked;
  if (http_get(port, "/index.html") == 200) ++served;
  usage.sample();
  const auto figures = flood.stop();
  report("bridge port", usage, figures,
         std::to_string(served) + " of " + std::to_string(asked) + " real requests served");
  EXPECT_EQ(served, asked);
  EXPECT_LT(usage.most_fds(), 500u);
  ASSERT_EQ(spawned["ok"], true) << spawned.dump();
  ASSERT_EQ(page.call("pty_write", {{"terminalId", "flooded"}, {"data", "echo o\"\"k\n"}})["ok"],
            true);
  EXPECT_TRUE(page.wait_output(1, "ok\r\n")) << page.output[1];
}

TEST_F(AnotherUserEndToEnd, IdleConnectionsOfAnotherUserDoNotKeepTheBrowserFromTheSignIn) {
  auto user = AnotherUser::make_or_skip();
  // The application again, with a stand-in browser that only writes down what it is sent to.
  stop_app();
  extra_env_ = {{"PATH", kFakeOpener.string() + ":/usr/bin:/bin"},
                {"ZELTO_FAKE_OPENER_LOG", (home_ / "opened").string()},
                {"ZELTO_FAKE_OPENER_CA", ""}};
  fs::remove(home_ / "urls");
  start_app();
  zelto::e2e::MessagePage page(windows(1)["main"]);
  const auto sign_in =
      page.send("sign_ins_sign_in", {{"origin", "https://forge.test"},
                                     {"provider",
                                      {{"authorizeUrl", "https://127.0.0.1:9/authorize"},
                                       {"tokenUrl", "https://127.0.0.1:9/token"},
                                       {"clientId", "client-1"},
                                       {"scopes", Json::array()},
                                       {"username", "oauth2"}}}});
  std::smatch m;
  std::string opened;
  for (int i = 0; i < 500; ++i) {
    opened = slurp(home_ / "opened");
    if (std::regex_search(opened, m,
                          std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2F.*"
                                     "state=([0-9a-f]{32})")))
      break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(m.size(), 3u) << opened;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  const std::string state = m[2].str();

  Flood flood(user, {"hold", std::to_string(port), "40", "0.2"});
  ASSERT_TRUE(flood.ready());
  Usage usage(pid());
  // Browser-like callbacks: four that do not count, then the real one.
  int answered = 0;
  for (int i = 0; i < 4; ++i) {
    std::string body;
    if (http_get(port, "/?state=another&code=x", &body) == 404 &&
        body.find("Nothing here.") != std::string::npos) {
      ++answered;
    }
    usage.sample();
  }
  std::string body;
  if (http_get(port, "/?state=" + state + "&code=the-code", &body) == 200 &&
      body.find("Zelto has the sign-in from here.") != std::string::npos) {
    ++answered;
  }
  usage.sample();
  const auto figures = flood.stop();
  report("sign-in redirect port", usage, figures,
         std::to_string(answered) + " of 5 browser callbacks answered");
  EXPECT_EQ(answered, 5);
  // The code went on to the token request, which has no provider to reach here.
  auto reply = page.reply(sign_in);
  EXPECT_TRUE(reply.contains("rejected")) << reply.dump();
}

TEST_F(AnotherUserEndToEnd, AFloodOfMadeUpMachinesAndAddressesOnTheLanLeavesRoomForARealOne) {
  auto user = AnotherUser::make_or_skip();
  auto lan = Lan::make();
  if (!lan) {
    std::fprintf(stderr, "skipped: no network namespaces could be made\n");
    std::_Exit(77);
  }
  // The application again, on the application's side of the link.
  stop_app();
  fs::remove(home_ / "urls");
  start_app();
  zelto::e2e::MessagePage page(windows(1)["main"]);
  ASSERT_EQ(page.call("pairing_enable", {{"relay", nullptr}}), Json(nullptr));
  ASSERT_EQ(page.call("pairing_set_open", {{"open", true}}), Json(nullptr));
  const std::size_t memory_before = resident_kib(pid());

  // Three hundred made-up machines offering pairing, then a real one, and all the while addresses
  // for the real one's name, from another user on the LAN.
  std::ofstream ids(home_ / "fake-ids");
  for (int i = 0; i < 300; ++i) {
    ids << zelto::p2p::endpoint_id_to_base32(
               zelto::p2p::endpoint_id_of(zelto::p2p::generate_secret_key()))
        << "\n";
  }
  ids.close();
  fs::permissions(home_ / "fake-ids", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::others_read | fs::perms::group_read);
  Flood machines(user, {"mdns-machines", "192.0.2.4", (home_ / "fake-ids").string()},
                 lan->on_lan());
  ASSERT_TRUE(machines.ready());
  Usage usage(pid());
  std::this_thread::sleep_for(1s);

  const auto key = home_ / "real.key";
  ASSERT_EQ(std::system(("'" + kProbe.string() + "' id '" + key.string() + "' >/dev/null").c_str()),
            0);
  auto command = lan->on_lan();
  for (std::string a :
       {kProbe.string(), std::string("listen"), std::string("--key"), key.string(),
        std::string("--alpn"), std::string("zelto/pair/1"), std::string("--mdns"),
        std::string("zelto"), std::string("--user-data"), std::string("Ada's laptop")}) {
    command.push_back(a);
  }
  zelto::platform::Command real;
  real.program = command.front();
  real.args.assign(command.begin() + 1, command.end());
  real.env = {{"PATH", "/usr/bin:/bin"}};
  auto real_machine = zelto::platform::spawn_piped(real, zelto::platform::StdinMode::pipe);
  ASSERT_TRUE(real_machine) << real_machine.error().text();
  std::string listening;
  for (char c; listening.find('\n') == std::string::npos;) {
    auto n = real_machine->stdout_pipe.read_some(std::span<char>(&c, 1));
    if (!n || *n == 0) break;
    listening.push_back(c);
  }
  ASSERT_TRUE(listening.starts_with("listening ")) << listening;
  const std::string real_id = listening.substr(10, 64);
  auto id = zelto::p2p::endpoint_id_from_text(real_id);
  ASSERT_TRUE(id) << listening;
  Flood addresses(user,
                  {"mdns-addresses", "192.0.2.4", zelto::p2p::endpoint_id_to_base32(*id), "200"},
                  lan->on_lan());
  ASSERT_TRUE(addresses.ready());

  Json nearby;
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    nearby = page.call("pairing_state")["nearby"];
    for (const auto& n : nearby) seen = seen || (n["id"] == real_id && n["name"] == "Ada's laptop");
    usage.sample();
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  // The floods go on a little longer; the application keeps answering.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(page.call("pairing_state").contains("nearby"));
  usage.sample();
  const auto flood_figures = machines.stop() + ", " + addresses.stop();
  std::this_thread::sleep_for(1s);
  const std::size_t memory_after = resident_kib(pid());
  report("mDNS", usage, flood_figures,
         std::string(seen ? "the real machine listed" : "the real machine not listed") + " among " +
             std::to_string(nearby.size()) + " nearby; memory " +
             std::to_string(memory_before / 1024) + " MiB before, " +
             std::to_string(memory_after / 1024) + " MiB after");
  (void)real_machine->stdin_pipe.write_all("close\n");
  real_machine->stdin_pipe.close();
  (void)real_machine->child.wait();
  EXPECT_TRUE(seen) << nearby.dump();
  // The made-up machines of the one sender take only a few places.
  EXPECT_LE(nearby.size(), 5u) << nearby.dump();
}

}  // namespace
