// Second starts against the real executable (browser window backend): `zelto run --background`,
// then further `zelto` starts hand their command lines over and end at once, and the pages of
// the running instance see `cli-action` and `cli-notice`; `new_window` opens further windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"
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

// A page's connection to the bridge of one window, as the front end makes it.
class Page {
 public:
  explicit Page(const std::string& url) : ws_(ioc_) {
    const auto address = zelto::e2e::page_address(url);
    zelto::e2e::open_bridge(ioc_, ws_, address.port, address.secret);
  }

  void send(const Json& message) {
    ws_.text(true);
    ws_.write(net::buffer(message.dump()));
  }

  // The next text message, or none within the limit (the page is unusable after that).
  std::optional<Json> next(std::chrono::milliseconds limit) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
    ioc_.restart();
    ioc_.run_for(limit);
    if (!done) {
      ws_.next_layer().cancel();
      ioc_.restart();
      ioc_.run();
      return std::nullopt;
    }
    if (*done || !ws_.got_text()) return std::nullopt;
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

  // Messages until one matches; the ones before it are kept in `seen`.
  std::optional<Json> until(const std::function<bool(const Json&)>& match,
                            std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto m = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!m) return std::nullopt;
      if (match(*m)) return m;
      seen.push_back(*m);
    }
    return std::nullopt;
  }
  std::optional<Json> event(const std::string& name) {
    return until([&](const Json& m) { return m.value("t", "") == "event" && m["event"] == name; });
  }
  Json call(const std::string& command) {
    const auto id = ++next_id_;
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", Json::object()}});
    auto reply = until([&](const Json& m) { return m.value("t", "") == "reply" && m["id"] == id; });
    return reply.value_or(Json());
  }

  std::vector<Json> seen;

 private:
  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

class SecondStartEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("zelto-windows-" + zelto::random::uuid_v4_simple());
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    env_ = {{"HOME", home_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"ZELTO_WINDOW_BACKEND", "browser"},
            {"ZELTO_BROWSER_URLS", (home_ / "urls").string()}};
  }
  void TearDown() override {
    if (app_) {
      (void)app_->child.kill();
      (void)app_->child.wait();
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  zelto::platform::PipedProcess spawn(std::vector<std::string> args) {
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = std::move(args);
    command.env = env_;
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    EXPECT_TRUE(started) << started.error().text();
    return std::move(*started);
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

  // A second start's exit code. How long it takes is measured by bench/second_start_bench.
  int second_start(std::vector<std::string> args) {
    auto p = spawn(std::move(args));
    return p.child.wait().value_or(-1);
  }

  fs::path home_;
  std::map<std::string, std::string> env_;
  std::optional<zelto::platform::PipedProcess> app_;
};

TEST_F(SecondStartEndToEnd, ActionsAndNoticesReachTheUsersWindowAndNewWindowsOpen) {
  app_.emplace(spawn({"run", "--background"}));
  auto known = windows(1);
  ASSERT_TRUE(known.contains("main"));
  Page main(known["main"]);

  // No window has had the focus yet: the action goes to every window.
  EXPECT_EQ(second_start({"action", "run", "open_settings", "a", "b"}), 0);
  auto action = main.event("cli-action");
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["payload"], "open_settings:a:b");

  // Two new windows, each with a label of its own.
  auto reply = main.call("new_window");
  EXPECT_EQ(reply, (Json{{"t", "reply"}, {"id", 1}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(main.call("new_window")["ok"], true);
  known = windows(3);
  ASSERT_EQ(known.size(), 3u);
  std::vector<std::string> added;
  for (const auto& [label, url] : known) {
    if (label != "main") added.push_back(label);
  }
  ASSERT_EQ(added.size(), 2u);
  EXPECT_TRUE(added[0].starts_with("win-") && added[1].starts_with("win-"));
  EXPECT_NE(added[0], added[1]);

  // Focus in main: the notice goes there and nowhere else.
  Page other(known[added[0]]);
  main.send({{"t", "focus"}, {"focused", true}});
  EXPECT_EQ(main.call("window_reveal")["ok"], true);  // the focus has been handled by now
  EXPECT_EQ(second_start({"--set", "x=1"}), 0);
  auto notice = main.event("cli-notice");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["payload"],
            "Zelto is already running: --config and --set only apply to a fresh start and were "
            "ignored.");
  EXPECT_EQ(other.call("window_reveal")["ok"], true);
  for (const auto& m : other.seen) EXPECT_NE(m.value("event", ""), "cli-notice") << m.dump();

  // An action without arguments is its name alone.
  EXPECT_EQ(second_start({"action", "run", "split_right"}), 0);
  action = main.event("cli-action");
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["payload"], "split_right");

  EXPECT_TRUE(app_->child.killer().signal(SIGTERM));
  EXPECT_EQ(app_->child.wait().value_or(-1), 0);
  app_.reset();
  // The instance has gone: its socket with it.
  EXPECT_FALSE(fs::exists(home_ / "run" / "quarv.zelto" / "instance.sock"));
}

}  // namespace
