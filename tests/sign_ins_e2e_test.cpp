// The sign-ins of the real executable (browser window backend), tried as a new user would: under a
// private keyring, with a prepared "sign-ins.json" and its secrets stored by secret-tool, a page
// lists the sign-ins, asks for the origin of remotes and signs out.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/desktop/keyring_testing.h"
#include "platform/process.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using zelto::e2e::slurp;
using zelto::platform::testing::output_of;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

class Page {
 public:
  explicit Page(const std::string& url) : ws_(ioc_) {
    const auto address = zelto::e2e::page_address(url);
    zelto::e2e::open_bridge(ioc_, ws_, address.port, address.secret);
  }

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

  // The reply's value, or the rejection as {"rejected": ...}; the messages before it are kept.
  Json call(const std::string& command, Json args = Json::object()) {
    const auto id = ++next_id_;
    ws_.text(true);
    ws_.write(
        net::buffer(Json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump()));
    auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      auto m = next(30s);
      if (!m) break;
      if (m->value("t", "") == "reply" && (*m)["id"] == id)
        return (*m)["ok"] == true ? (*m)["value"] : Json{{"rejected", (*m)["error"]}};
      seen.push_back(*m);
    }
    return Json("no reply");
  }

  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& m : seen)
      if (m.value("t", "") == "event" && m["event"] == name) out.push_back(m["payload"]);
    return out;
  }

  std::vector<Json> seen;

 private:
  net::io_context ioc_;
  beast::websocket::stream<net::ip::tcp::socket> ws_;
  std::uint64_t next_id_ = 0;
};

std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

TEST(SignInsEndToEnd, ListsOriginsAndSignsOutAsTheUserSeesIt) {
  const fs::path home = std::getenv("HOME");
  const std::string provider =
      R"({"authorizeUrl": "https://forge.test/authorize", "tokenUrl": "https://forge.test/token",
          "clientId": "c", "scopes": ["repo"], "username": "oauth2"})";
  fs::create_directories(home / ".zelto");
  std::ofstream(home / ".zelto" / "sign-ins.json")
      << R"({"https://forge.test": {"provider": )" << provider
      << R"(}, "https://Forge.test/": {"provider": )" << provider << "}}";
  output_of(
      "printf acc | secret-tool store --label=x service zelto name 'https://forge.test#access'");
  output_of(
      "printf ref | secret-tool store --label=x service zelto name 'https://forge.test#refresh'");
  ASSERT_EQ(lookup("https://forge.test#access"), "acc");

  zelto::platform::Command command;
  command.program = kZelto.string();
  command.args = {"run"};
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")},
                 {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")},
                 {"ZELTO_WINDOW_BACKEND", "browser"},
                 {"ZELTO_BROWSER_URLS", (home / "urls").string()}};
  auto app = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  ASSERT_TRUE(app) << app.error().text();
  std::string url;
  for (int i = 0; i < 2000 && url.empty(); ++i) {
    std::istringstream lines(slurp(home / "urls"));
    for (std::string label, u; lines >> label >> u;)
      if (label == "main") url = u;
    if (url.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(url.empty());
  Page page(url);

  EXPECT_EQ(page.call("sign_ins_list"),
            Json::parse(R"([{"origin":"https://forge.test","username":null,"persistent":true}])"));
  auto log = slurp(home / ".local/state/zelto/logs/zelto.log");
  EXPECT_NE(log.find("https://Forge.test/: not a sign-in Zelto makes; left out"), std::string::npos)
      << log;

  const std::pair<const char*, Json> remotes[] = {
      {" HTTPS://Git.Example.COM:443/a.git?x#y ", "https://git.example.com"},
      {"http://H:8080/x", "http://h:8080"},
      {"git@host:o/r.git", nullptr},
      {"ssh://git@host/r", nullptr},
      {"file:///x", nullptr},
  };
  for (const auto& [remote, origin] : remotes)
    EXPECT_EQ(page.call("sign_ins_origin_of", {{"remote", remote}}), origin) << remote;

  // No sign-in under this origin: nothing to announce.
  EXPECT_EQ(page.call("sign_ins_sign_out", {{"origin", "https://none.test"}}), nullptr);
  EXPECT_EQ(page.call("sign_ins_list").size(), 1u);
  EXPECT_TRUE(page.events("sign-ins-changed").empty());

  EXPECT_EQ(page.call("sign_ins_sign_out", {{"origin", "https://forge.test"}}), nullptr);
  EXPECT_EQ(page.call("sign_ins_list"), Json::array());
  auto changed = page.events("sign-ins-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], Json::array());
  EXPECT_EQ(lookup("https://forge.test#access"), "");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
  EXPECT_EQ(slurp(home / ".zelto" / "sign-ins.json"), "{}");

  EXPECT_TRUE(app->child.killer().signal(SIGTERM));
  EXPECT_EQ(app->child.wait().value_or(-1), 0);
}

}  // namespace
