// The pairing commands through the dispatcher and the application's pairing events as two pages of
// a real application (browser backend) receive them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/random.h"
#include "src/commands/command_list.h"
#include "src/commands/pairing.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"
#include "tests/e2e_page.h"

namespace zelto::commands {
namespace {

namespace fs = std::filesystem;
namespace zw = zelto::window;
using app::Json;

// Runs a test body inside the application's setup callback, on the thread that called run, unlike
// a fixture that hands the body to a worker. The body must therefore not wait for anything that
// happens after setup returns.
class PairingApp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-pairing-app-" + random::uuid_v4_simple());
    fs::create_directories(dir_);
    ::setenv("ZELTO_BROWSER_URLS", (dir_ / "urls").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void run(std::function<void(zw::App&)> body) {
    zw::AppConfig config;
    config.backend = zw::BackendKind::browser;
    config.runtime_threads = 2;
    config.setup = [body](zw::App& app) -> std::expected<void, std::string> {
      app.manage(std::make_shared<WindowRegistry>());
      body(app);
      // A failed ASSERT returns from body alone, so exit is still requested and run comes back.
      app.exit(0);
      return {};
    };
    ASSERT_EQ(zw::run(std::move(config)), 0);
  }

  fs::path dir_;
};

TEST_F(PairingApp, AskedAndRequestGoToTheLastFocusedWindowOrEveryWindowOthersToAll) {
  run([this](zw::App& app) {
    ASSERT_TRUE(build_main_window(app, "main"));
    ASSERT_TRUE(build_main_window(app, "win-2"));
    // The file is the one SetUp named in ZELTO_BROWSER_URLS. Both windows are built first, and the
    // size is checked before the addresses are looked up by label.
    auto urls = e2e::window_urls(dir_ / "urls", 2);
    ASSERT_EQ(urls.size(), 2u);
    e2e::Page main(urls["main"]), second(urls["win-2"]);
    auto events = make_pairing_events(app);

    // No window has had the focus: both hear it.
    events->asked({1, "Laptop"});
    for (auto* page : {&main, &second}) {
      ASSERT_TRUE(page->wait_events("pairing-asked", 1));
      EXPECT_EQ(page->payloads("pairing-asked")[0], (Json{{"id", 1}, {"name", "Laptop"}}));
    }
    // Only the window the user worked in last hears the next ones; the rest go to both.
    app.state<WindowRegistry>().focus_gained("win-2");
    events->asked({2, "Laptop"});
    events->request({2, "Laptop", "123456"});
    events->request_ended(7);
    events->changed();
    // This event is sent last and goes to both windows, which makes it the marker to wait for: the
    // counts below are taken after the earlier events went out.
    for (auto* page : {&main, &second}) ASSERT_TRUE(page->wait_events("pairing-changed", 1));
    // The second page has heard ids 1 and 2, while the main page stays at the one event from
    // before the focus change.
    EXPECT_EQ(second.payloads("pairing-asked").size(), 2u);
    EXPECT_EQ(second.payloads("pairing-request"),
              (std::vector<Json>{{{"id", 2}, {"name", "Laptop"}, {"check", "123456"}}}));
    EXPECT_EQ(main.payloads("pairing-asked").size(), 1u);
    EXPECT_TRUE(main.payloads("pairing-request").empty());
    // These two go to both pages despite the focus. An ended request carries its bare id, here 7,
    // and a change carries null.
    for (auto* page : {&main, &second}) {
      EXPECT_EQ(page->payloads("pairing-request-ended"), std::vector<Json>{Json(7)});
      EXPECT_EQ(page->payloads("pairing-changed"), std::vector<Json>{Json(nullptr)});
    }
  });
}

TEST_F(PairingApp, WithoutAServiceEveryCommandThatNeedsOneIsOffAndDisableIsNull) {
  run([](zw::App& app) {
    // The state is registered but holds no service, so the commands find the state and then report
    // that pairing is off.
    app.manage(std::make_shared<pairing::PairingState>());
    const auto& registry = app::command_registry();
    const Json off = {
        {"code", "pairingOff"},
        {"message", "Pairing does not work: this machine's Zelto host could not be opened"}};
    // The arguments are complete for each command, so the failure can come from the missing
    // service alone and not from reading them.
    for (auto [command, args] : std::vector<std::pair<std::string, Json>>{
             {"pairing_state", Json::object()},
             {"pairing_enable", {{"relay", "https://relay.example"}}},
             {"pairing_set_open", {{"open", true}}},
             {"pairing_answer", {{"id", 1}, {"confirmed", true}}},
             {"pairing_rename", {{"id", "x"}, {"name", "y"}}}}) {
      auto answer = app::testing::call(registry, app, command, args);
      ASSERT_TRUE(answer) << command;
      EXPECT_FALSE(answer->ok) << command;
      EXPECT_EQ(answer->value, off) << command;
    }
    // With no service there is nothing to turn off, so this succeeds with null where the commands
    // above fail.
    auto disabled = app::testing::call(registry, app, "pairing_disable");
    ASSERT_TRUE(disabled);
    EXPECT_TRUE(disabled->ok);
    EXPECT_EQ(disabled->value, nullptr);
    // Arguments are read before the service is looked for.
    auto missing = app::testing::call(registry, app, "pairing_answer", {{"id", 1}});
    ASSERT_TRUE(missing);
    // The answer is the argument error and not pairingOff, which proves the order: a caller with a
    // missing key hears about the key even when pairing is off.
    EXPECT_EQ(missing->value,
              app::invalid_args_text("pairing_answer", "confirmed",
                                     "command pairing_answer missing required key confirmed"));
  });
}

}  // namespace
}  // namespace zelto::commands
