// The updater's commands through the dispatcher, on the record setup makes from the environment,
// against a real local HTTPS feed.
#include <gtest/gtest.h>

#include "platform/process_environment.h"
#include "src/commands/updater.h"
#include "src/lib/command_list.h"
#include "src/lib/lib_test_support.h"
#include "src/updater/updater.h"
#include "tests/fake_provider.h"

namespace zelto::commands {
namespace {

using app::Json;

app::testing::Answer call(window::App& a, const std::string& name, Json args = Json::object()) {
  auto answer = app::testing::call(app::command_registry(), a, name, std::move(args));
  EXPECT_TRUE(answer) << name << " is not registered";
  return answer.value_or(app::testing::Answer{});
}

TEST(CommandsUpdater, StateChannelAndCheckFromTheEnvironmentsFeed) {
  zelto::testing::FakeProvider feed;
  feed.answer("/update/prerelease/linux/x86_64/executable/0.5.1", 200,
              Json{{"version", "0.6.0-beta.1"},
                   {"platforms", {{"linux-x86_64", {{"url", feed.url("/p")}, {"signature", "x"}}}}}}
                  .dump());
  platform::set_env("ZELTO_UPDATE_BASE_URL", feed.url(""));
  platform::set_env("ZELTO_UPDATE_CA_FILE", std::getenv("SSL_CERT_FILE"));
  app::testing::in_app([&](window::App& a) {
    EXPECT_FALSE(call(a, "updater_state").ok) << "no record before setup made it";
    manage_updater(a, "0.5.1");
    auto state = call(a, "updater_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.value["phase"], "idle");
    EXPECT_EQ(state.value["currentVersion"], "0.5.1");
    EXPECT_EQ(state.value["version"], nullptr);
    EXPECT_TRUE(state.value["installable"].is_boolean());

    EXPECT_FALSE(call(a, "updater_set_prereleases", {{"prereleases", "yes"}}).ok);
    EXPECT_FALSE(call(a, "updater_check", {{"force", true}}).ok);
    EXPECT_EQ(call(a, "updater_set_prereleases", {{"prereleases", true}}).value, nullptr);
    auto checked = call(a, "updater_check", {{"force", true}, {"download", false}});
    EXPECT_TRUE(checked.ok) << checked.value;
    EXPECT_EQ(checked.value, nullptr);
    state = call(a, "updater_state");
    EXPECT_EQ(state.value["phase"], "available");
    EXPECT_EQ(state.value["version"], "0.6.0-beta.1");
  });
  platform::unset_env("ZELTO_UPDATE_BASE_URL");
  platform::unset_env("ZELTO_UPDATE_CA_FILE");
}

}  // namespace
}  // namespace zelto::commands
