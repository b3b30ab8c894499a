// pipeline-native: the whole native output path measured end to end (bench/pipeline_native.sh runs
// it): a shell's output through this machine's host, the application's host client and the window
// bridge to a WebSocket page that acknowledges as the front end does.
//
//   pipeline-native throughput [--megabytes N]
//       Starts `zelto run --background` (next to this tool) with the browser window backend and a
//       home folder of its own, spawns bash from the page of its window, types
//       `head -c N MB /dev/urandom | base64` and times until all of its output arrived on the
//       page's data channel. Prints "native throughput BYTES SECONDS".
//
//   pipeline-native throughput --paired [--megabytes N]
//       The same output from a shell on a second instance that this one is paired with: the shell,
//       that instance's host, the peer-to-peer stream, this instance's host client, the bridge and
//       the page. Both instances meet at zelto-relay (next to this tool) on 127.77.0.1, so it must
//       run in a network namespace of its own (bench/pipeline_native.sh runs it under
//       tests/isolated_net). Prints "paired throughput BYTES SECONDS WAY".
#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/p2p/p2p.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/window/bridge_frame.h"
#include "src/pairing/mod.h"
#include "src/url/url.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The page acknowledges after this many bytes, well inside the host's 1 MiB window.
constexpr std::size_t kAckEvery = 64 * 1024;
constexpr std::uint32_t kChannel = 1;

std::uint64_t output_size(int megabytes) {
  const std::uint64_t chars = (static_cast<std::uint64_t>(megabytes) * 1000000 + 2) / 3 * 4;
  return chars + (chars + 75) / 76;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Page {
 public:
  explicit Page(const std::string& url) : ws_(ioc_) {
    auto port = url.substr(url.find(':', 5) + 1);
    port = port.substr(0, port.find('/'));
    std::string secret = Json::parse(
        zelto::url::percent_decode(url.substr(url.find("zelto-bridge=") + 13)))["secret"];
    net::ip::tcp::resolver resolver(ioc_);
    net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
    const std::string host = "127.0.0.1:" + port;
    ws_.set_option(beast::websocket::stream_base::decorator([=](beast::websocket::request_type& r) {
      r.set(beast::http::field::origin, "http://" + host);
      r.set(beast::http::field::sec_websocket_protocol, "zelto-bridge, zelto-secret." + secret);
    }));
    ws_.handshake(host, "/bridge");
  }

  std::uint64_t invoke(const std::string& command, const Json& args) {
    const auto id = ++next_id_;
    ws_.text(true);
    ws_.write(
        net::buffer(Json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump()));
    return id;
  }

  // One message: text, or a binary frame.
  std::pair<bool, std::string> read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return {ws_.got_text(), beast::buffers_to_string(buffer.data())};
  }

 private:
  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

// One instance in a home folder of its own with the browser window backend, and its window's page.
class Instance {
 public:
  explicit Instance(const std::string& name) {
    zelto_ = fs::canonical("/proc/self/exe").parent_path() / "zelto";
    home_ = fs::temp_directory_path() /
            ("zelto-pipeline-" + name + "-" + zelto::random::uuid_v4_simple());
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
  }
  ~Instance() {
    page_.reset();
    if (app_) {
      (void)app_->child.kill();
      (void)app_->child.wait();
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const fs::path& home() const { return home_; }

  Page& start() {
    zelto::platform::Command command;
    command.program = zelto_.string();
    command.args = {"run", "--background"};
    command.env = {{"HOME", home_.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZELTO_LOG_LEVEL", "warn"},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home_ / "urls").string()},
                   {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                   {"XDG_CONFIG_HOME", (home_ / "config").string()},
                   {"XDG_STATE_HOME", (home_ / "state").string()}};
    auto app = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    if (!app)
      throw std::runtime_error("cannot start " + zelto_.string() + ": " + app.error().text());
    app_.emplace(std::move(*app));
    std::string label, url;
    for (int i = 0; i < 1000 && url.empty(); ++i) {
      std::istringstream line(slurp(home_ / "urls"));
      line >> label >> url;
      if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (url.empty()) throw std::runtime_error("the window's page address never appeared");
    page_.emplace(url);
    return *page_;
  }

 private:
  fs::path zelto_;
  fs::path home_;
  std::optional<zelto::platform::PipedProcess> app_;
  std::optional<Page> page_;
};

// The reply to call `id` (other messages read meanwhile are dropped); throws when it failed.
Json reply_to(Page& page, std::uint64_t id, const std::string& what) {
  for (;;) {
    auto [text, data] = page.read();
    if (!text) continue;
    auto m = Json::parse(data);
    if (m.value("t", "") != "reply" || m.value("id", 0u) != id) continue;
    if (!m.value("ok", false)) throw std::runtime_error(what + ": " + m.dump());
    return m["value"];
  }
}
Json call(Page& page, const std::string& command, const Json& args) {
  return reply_to(page, page.invoke(command, args), command);
}

Json bash_profile() {
  return {{"shell_type", "Bash"},
          {"path", "/bin/bash"},
          {"args", {"--norc", "--noprofile"}},
          {"env", {{"TERM", "xterm-256color"}}},
          {"enable_shell_integration", false},
          {"inject_zelto_cli", false},
          {"load_user_rc", false}};
}

// Once the call `opened` (the spawn or the attach) has answered, types the output's command into
// `terminal` and counts the output on kChannel until all of it came, acknowledging as the front
// end does; the seconds from the answer to the last byte, and the bytes counted.
std::pair<std::uint64_t, double> measure(Page& page, std::uint64_t opened,
                                         const std::string& terminal, int megabytes) {
  // The command and the echo of it come before the output: the count starts at a marker line
  // the shell prints itself, so the typed text never matches it.
  const std::string marker = "pipeline-native-start";
  const std::string typed =
      fmt::format("stty -echo; echo {}-$((1)); head -c {} /dev/urandom | base64; exit\n", marker,
                  megabytes * 1000000LL);
  const std::string begins = marker + "-1\r\n";
  bool answered = false, started = false;
  std::string before;
  std::uint64_t total = 0, since_ack = 0;
  const std::uint64_t expected = output_size(megabytes);
  Clock::time_point start = Clock::now();
  while (!started || total < expected) {
    auto [text, data] = page.read();
    if (text) {
      auto m = Json::parse(data);
      if (!answered && m.value("t", "") == "reply" && m.value("id", 0u) == opened) {
        if (!m.value("ok", false)) throw std::runtime_error("opening the terminal: " + m.dump());
        answered = true;
        start = Clock::now();
        page.invoke("pty_write", {{"terminalId", terminal}, {"data", typed}});
      }
      if (m.value("t", "") == "end") throw std::runtime_error("the terminal's channel ended");
      continue;
    }
    // One channel message: [u32 channel][u32 index][u32 message number][u8 kind]...
    auto take = [&](std::string_view message) {
      if (message.size() < 13 || zelto::window::frame_u32(message, 0) != kChannel) return;
      const std::uint32_t number = zelto::window::frame_u32(message, 8);
      const std::size_t header = static_cast<std::uint8_t>(message[12]) == 0 ? 13 : 17;
      std::string_view bytes = message.substr(std::min(header, message.size()));
      if (started) {
        // The lines of base64 end in CR LF on the terminal; the count is of the plain output.
        for (char c : bytes) total += c != '\r';
      } else {
        before.append(bytes);
        auto at = before.find(begins);
        if (at != std::string::npos) {
          started = true;
          for (char c : before.substr(at + begins.size())) total += c != '\r';
        }
      }
      since_ack += bytes.size();
      if (since_ack >= kAckEvery) {
        since_ack = 0;
        page.invoke("pty_ack", {{"terminalId", terminal}, {"channel", kChannel}, {"seq", number}});
      }
    };
    zelto::window::for_each_channel_message(data, take);
  }
  return {total, std::chrono::duration<double>(Clock::now() - start).count()};
}

int throughput(int megabytes) {
  try {
    Instance instance("native");
    Page& page = instance.start();
    const std::string terminal = "pipeline-native";
    Json options = {{"terminal_id", terminal},
                    {"size", {{"cols", 80}, {"rows", 24}}},
                    {"profile", bash_profile()},
                    {"integration_version", "1"}};
    auto spawn = page.invoke(
        "pty_spawn", {{"options", options}, {"onData", fmt::format("__CHANNEL__:{}", kChannel)}});
    auto [total, seconds] = measure(page, spawn, terminal, megabytes);
    fmt::print("native throughput {} {:.6f}\n", total, seconds);
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "pipeline-native: {}\n", e.what());
    return 1;
  }
}

// Writes the key and the paired list of `self` (paired with `other`'s key); the endpoint id.
std::string pair_on_disk(const fs::path& self, const zelto::p2p::SecretKey& own,
                         const zelto::p2p::EndpointId& other) {
  const fs::path folder = self / ".zelto";
  fs::create_directories(folder);
  std::string hex;
  for (auto b : own) hex += fmt::format("{:02x}", b);
  const Json paired = {
      {"version", 1},
      {"machines",
       {{{"name", "bench-peer"}, {"endpointId", zelto::p2p::endpoint_id_to_hex(other)}}}}};
  for (auto [name, text] :
       {std::pair{"pairing-key", hex}, std::pair{"paired.json", paired.dump()}}) {
    std::ofstream(folder / name) << text;
    fs::permissions(folder / name, fs::perms::owner_read | fs::perms::owner_write);
  }
  return zelto::p2p::endpoint_id_to_hex(zelto::p2p::endpoint_id_of(own));
}

int paired_throughput(int megabytes) {
  zelto::platform::Command relay_command;
  relay_command.program = (fs::canonical("/proc/self/exe").parent_path() / "zelto-relay").string();
  relay_command.args = {"--listen", "127.77.0.1:7842"};
  auto relay = zelto::platform::spawn_piped(relay_command, zelto::platform::StdinMode::null_device);
  if (!relay) {
    fmt::print(stderr, "pipeline-native: cannot start zelto-relay: {}\n", relay.error().text());
    return 1;
  }
  int code = 1;
  try {
    // The relay says when it listens.
    std::string said;
    char buf[256];
    while (said.find('\n') == std::string::npos) {
      auto n = relay->stdout_pipe.read_some(buf);
      if (!n || *n == 0) throw std::runtime_error("zelto-relay did not start: " + said);
      said.append(buf, *n);
    }
    Instance here("here"), there("there");
    const auto here_key = zelto::p2p::generate_secret_key();
    const auto there_key = zelto::p2p::generate_secret_key();
    (void)pair_on_disk(here.home(), here_key, zelto::p2p::endpoint_id_of(there_key));
    const auto there_id =
        pair_on_disk(there.home(), there_key, zelto::p2p::endpoint_id_of(here_key));
    const Json relay_url = {{"relay", "http://127.77.0.1/"}};

    Page& far = there.start();
    call(far, "pairing_enable", relay_url);
    call(far, "host_offer_profiles",
         {{"profiles",
           {{{"name", "bash"}, {"integrationVersion", "1"}, {"profile", bash_profile()}}}},
          {"default", nullptr}});
    Page& page = here.start();
    call(page, "pairing_enable", relay_url);
    call(page, "host_connect", {{"id", there_id}});
    const std::string terminal =
        call(page, "host_start_shell", {{"host", there_id}, {"profile", "bash"}});
    auto attach = page.invoke("pty_attach", {{"terminalId", terminal},
                                             {"host", there_id},
                                             {"onData", fmt::format("__CHANNEL__:{}", kChannel)}});
    auto [total, seconds] = measure(page, attach, terminal, megabytes);
    auto way = call(page, "host_connections", Json::object())[there_id]["way"];
    fmt::print("paired throughput {} {:.6f} {}\n", total, seconds,
               way.is_string() ? way.get<std::string>() : "unknown");
    code = 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "pipeline-native: {}\n", e.what());
  }
  (void)relay->child.kill();
  (void)relay->child.wait();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "throughput") {
    fmt::print(stderr, "usage: pipeline-native throughput [--paired] [--megabytes N]\n");
    return 2;
  }
  int megabytes = 150;
  bool paired = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--paired") paired = true;
    if (std::string(argv[i]) == "--megabytes" && i + 1 < argc) megabytes = std::stoi(argv[i + 1]);
  }
  return paired ? paired_throughput(megabytes) : throughput(megabytes);
}
