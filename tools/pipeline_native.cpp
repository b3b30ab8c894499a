// pipeline-native: the whole native output path measured end to end (bench/pipeline_native.sh runs
// it): a shell's output through this machine's host, the application's host client and the window
// bridge to a WebSocket page that acknowledges as the front end does.
//
//   pipeline-native throughput [--megabytes N]
//       Starts `zelto run --background` (next to this tool) with the browser window backend and a
//       home folder of its own, spawns bash from the page of its window, types
//       `head -c N MB /dev/urandom | base64` and times until all of its output arrived on the
//       page's data channel. Prints "native throughput BYTES SECONDS".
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
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/window/bridge_frame.h"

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

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

class Page {
 public:
  explicit Page(const std::string& url) : ws_(ioc_) {
    auto port = url.substr(url.find(':', 5) + 1);
    port = port.substr(0, port.find('/'));
    std::string secret =
        Json::parse(percent_decode(url.substr(url.find("zelto-bridge=") + 13)))["secret"];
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

int throughput(int megabytes) {
  const fs::path zelto = fs::canonical("/proc/self/exe").parent_path() / "zelto";
  const fs::path home =
      fs::temp_directory_path() / ("zelto-pipeline-native-" + zelto::random::uuid_v4_simple());
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  zelto::platform::Command command;
  command.program = zelto.string();
  command.args = {"run", "--background"};
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"ZELTO_LOG_LEVEL", "warn"},
                 {"ZELTO_WINDOW_BACKEND", "browser"},
                 {"ZELTO_BROWSER_URLS", (home / "urls").string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()}};
  auto app = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  if (!app) {
    fmt::print(stderr, "cannot start {}: {}\n", zelto.string(), app.error().text());
    return 1;
  }
  int code = 1;
  try {
    std::string label, url;
    for (int i = 0; i < 1000 && url.empty(); ++i) {
      std::istringstream line(slurp(home / "urls"));
      line >> label >> url;
      if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (url.empty()) throw std::runtime_error("the window's page address never appeared");
    Page page(url);
    const std::string terminal = "pipeline-native";
    Json options = {{"terminal_id", terminal},
                    {"size", {{"cols", 80}, {"rows", 24}}},
                    {"profile",
                     {{"shell_type", "Bash"},
                      {"path", "/bin/bash"},
                      {"args", {"--norc", "--noprofile"}},
                      {"env", {{"TERM", "xterm-256color"}}},
                      {"enable_shell_integration", false},
                      {"inject_zelto_cli", false},
                      {"load_user_rc", false}}},
                    {"integration_version", "1"}};
    auto spawn = page.invoke(
        "pty_spawn", {{"options", options}, {"onData", fmt::format("__CHANNEL__:{}", kChannel)}});
    // The command and the echo of it come before the output: the count starts at a marker line
    // the shell prints itself, so the typed text never matches it.
    const std::string marker = "pipeline-native-start";
    const std::string typed =
        fmt::format("stty -echo; echo {}-$((1)); head -c {} /dev/urandom | base64; exit\n", marker,
                    megabytes * 1000000LL);
    const std::string begins = marker + "-1\r\n";
    bool spawned = false, started = false;
    std::string before;
    std::uint64_t total = 0, since_ack = 0;
    const std::uint64_t expected = output_size(megabytes);
    Clock::time_point start = Clock::now();
    while (!started || total < expected) {
      auto [text, data] = page.read();
      if (text) {
        auto m = Json::parse(data);
        if (!spawned && m.value("t", "") == "reply" && m.value("id", 0u) == spawn) {
          if (!m.value("ok", false)) throw std::runtime_error("pty_spawn: " + m.dump());
          spawned = true;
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
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fmt::print("native throughput {} {:.6f}\n", total, seconds);
    code = 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "pipeline-native: {}\n", e.what());
  }
  (void)app->child.kill();
  (void)app->child.wait();
  std::error_code ec;
  fs::remove_all(home, ec);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "throughput") {
    fmt::print(stderr, "usage: pipeline-native throughput [--megabytes N]\n");
    return 2;
  }
  int megabytes = 150;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--megabytes") megabytes = std::stoi(argv[i + 1]);
  return throughput(megabytes);
}
