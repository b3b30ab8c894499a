// Second starts against the real executable (browser window backend): `zelto run --background`,
// then further `zelto` starts hand their command lines over and end at once, and the pages of
// the running instance see `cli-action` and `cli-notice`; `new_window` opens further windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/random.h"
#include "tests/e2e_page.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

// Here a call gives the whole reply message (or null), waiting for it as for any other message.
struct Page : zelto::e2e::MessagePage {
  using MessagePage::MessagePage;
  Json call(const std::string& command) {
    const auto id = send(command);
    auto reply = until([&](const Json& m) { return m.value("t", "") == "reply" && m["id"] == id; });
    return reply.value_or(Json());
  }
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
    return zelto::e2e::window_urls(home_ / "urls", count);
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
