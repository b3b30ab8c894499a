// Terminals through the whole native path: the real executable with the browser window backend and
// its own host, pages talking to the bridge as the front end does, and a real bash behind it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"
#include "platform/window/bridge_frame.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using zelto::e2e::percent_decode;
using zelto::e2e::slurp;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

// One page of one window: its calls, the events it hears, the terminal bytes of its channels (by
// channel id, from the data-channel messages after their header) and the channels ended.
class Page {
 public:
  explicit Page(const std::string& url) : ws_(ioc_) {
    const auto address = zelto::e2e::page_address(url);
    zelto::e2e::open_bridge(ioc_, ws_, address.port, address.secret);
  }

  Json call(const std::string& command, const Json& args = Json::object()) {
    const auto id = ++next_id_;
    ws_.text(true);
    ws_.write(
        net::buffer(Json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump()));
    Json reply;
    pump([&] {
      for (auto& m : texts)
        if (m.value("t", "") == "reply" && m.value("id", 0u) == id) reply = m;
      return !reply.is_null();
    });
    return reply;
  }

  // Reads until `done` holds or the limit passes; false then.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      beast::flat_buffer buffer;
      std::optional<beast::error_code> result;
      ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
      ioc_.restart();
      ioc_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!result) {
        ws_.next_layer().cancel();
        ioc_.restart();
        ioc_.run();
        return done();
      }
      if (*result) return false;
      std::string data = beast::buffers_to_string(buffer.data());
      if (ws_.got_text()) {
        auto m = Json::parse(data);
        if (m.value("t", "") == "end") ended.push_back(m["channel"]);
        texts.push_back(std::move(m));
      } else {
        zelto::window::for_each_channel_message(data, [&](std::string_view m) { take_channel_message(m); });
      }
    }
    return true;
  }

  // [u32 channel][u32 index] then the message: [u32 number][u8 kind](+[u16 cols][u16 rows])
  void take_channel_message(std::string_view data) {
    if (data.size() < 13) return;
    std::uint32_t channel = zelto::window::frame_u32(data, 0);
    std::size_t header = static_cast<std::uint8_t>(data[12]) == 0 ? 13 : 17;
    if (data.size() >= header) output[channel] += data.substr(header);
  }

  bool wait_output(std::uint32_t channel, const std::string& needle) {
    return pump([&] { return output[channel].find(needle) != std::string::npos; });
  }
  std::optional<Json> wait_event(const std::string& name) {
    std::optional<Json> found;
    pump([&] {
      for (auto& m : texts)
        if (m.value("t", "") == "event" && m.value("event", "") == name) found = m;
      return found.has_value();
    });
    return found;
  }

  std::vector<Json> texts;
  std::map<std::uint32_t, std::string> output;
  std::vector<std::uint32_t> ended;

 private:
  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

Json bash_options(const std::string& terminal_id) {
  return {{"terminal_id", terminal_id},
          {"size", {{"cols", 80}, {"rows", 24}}},
          {"profile",
           {{"shell_type", "Bash"},
            {"path", "/bin/bash"},
            {"args", {"--norc", "--noprofile"}},
            {"enable_shell_integration", false},
            {"inject_zelto_cli", false},
            {"load_user_rc", false}}},
          {"integration_version", "1"}};
}

class TerminalsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zelto-terminals-" + zelto::random::uuid_v4_simple());
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = {"run", "--background"};
    command.env = {{"HOME", home_.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home_ / "urls").string()},
                   {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                   {"XDG_CONFIG_HOME", (home_ / "config").string()}};
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    app_.emplace(std::move(*started));
  }
  void TearDown() override {
    if (app_) {
      (void)app_->child.kill();
      (void)app_->child.wait();
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // The URL of each window by label, once `count` windows are known.
  std::map<std::string, std::string> windows(std::size_t count) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      std::istringstream lines(slurp(home_ / "urls"));
      for (std::string label, url; lines >> label >> url;) out[label] = url;
      if (out.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  fs::path home_;
  std::optional<zelto::platform::PipedProcess> app_;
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
