// Keep-awake against logind's stand-in on a private system bus: how many locks the thread takes
// and lets go for a sequence of switches, a failed request tried again, and the end of the
// channel releasing the lock.
#include "src/keep_awake/keep_awake.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "platform/desktop/logind_stand_in.h"
#include "platform/log.h"
#include "src/commands/command_list.h"
#include "src/dispatcher/dispatcher_test_support.h"

namespace {

namespace ka = zelto::keep_awake;
using zelto::desktop::testing::LogindStandIn;

class KeepAwake : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    records_->set_pattern("%l %n %v");
    zelto::log::add_sink(records_);
  }
  std::size_t logged(const std::string& line) {
    auto all = records_->last_formatted();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const auto& r) { return r.find(line) != std::string::npos; }));
  }
  // Sends the switches and waits until the thread has handled them: a last `false` always
  // returns the stand-in to no lock, and a closed channel ends the thread.
  void run(const std::vector<bool>& switches) {
    auto channel = std::make_shared<ka::KeepAwakeChannel>();
    for (bool on : switches) channel->send(on);
    channel->close();
    ka::run_keep_awake(*channel, zelto::desktop::inhibit_sleep);
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> records_;
};

TEST_F(KeepAwake, SwitchesTakeOneLockAndLetItGo) {
  LogindStandIn bus;
  bus.start_logind();
  struct Case {
    std::vector<bool> switches;
    std::size_t requests;
  } cases[] = {
      {{true, true, false}, 1},
      {{false}, 0},
      {{true, false, true}, 2},
      {{true, true, true}, 1},
  };
  std::size_t before = 0, active = 0;
  for (const auto& c : cases) {
    run(c.switches);
    EXPECT_EQ(bus.calls("Inhibit") - before, c.requests);
    EXPECT_EQ(logged("info keep_awake Sleep prevention active") - active, c.requests);
    before = bus.calls("Inhibit");
    active = logged("info keep_awake Sleep prevention active");
    // Released by false or by the end of the channel.
    EXPECT_TRUE(bus.wait_inhibitors(0));
  }
}

TEST_F(KeepAwake, TheLockIsHeldWhileOnAndReleasedWhenTheControlGoes) {
  LogindStandIn bus;
  bus.start_logind();
  auto control = ka::start_keep_awake();
  control->send(true);
  ASSERT_TRUE(bus.wait_inhibitors(1));
  EXPECT_EQ(
      bus.inhibitors(),
      (std::vector<std::string>{"sleep:idle|Zelto|Paired machines can reach this one|block"}));
  control->send(false);
  EXPECT_TRUE(bus.wait_inhibitors(0));
  control->send(true);
  ASSERT_TRUE(bus.wait_inhibitors(1));
  control.reset();
  EXPECT_TRUE(bus.wait_inhibitors(0));
}

TEST_F(KeepAwake, AFailedRequestIsLoggedAndTriedAgain) {
  LogindStandIn bus;  // no logind on it yet
  auto channel = std::make_shared<ka::KeepAwakeChannel>();
  channel->send(true);
  channel->send(true);
  channel->close();
  ka::run_keep_awake(*channel, zelto::desktop::inhibit_sleep);
  EXPECT_EQ(logged("warning keep_awake Sleep prevention failed: system: "), 2u);
  EXPECT_EQ(logged("org.freedesktop.login1"), 2u);  // the bus's own error names the service
  bus.start_logind();
  run({true});
  EXPECT_EQ(bus.calls("Inhibit"), 1u);
  EXPECT_EQ(logged("Sleep prevention active"), 1u);
}

TEST_F(KeepAwake, TheFrontEndsSwitchReachesTheThread) {
  LogindStandIn bus;
  bus.start_logind();
  using zelto::app::testing::call;
  const auto& commands = zelto::app::command_registry();
  zelto::app::testing::in_app([&](zelto::window::App& app) {
    auto unmanaged = call(commands, app, "keep_awake_set", {{"on", true}});
    EXPECT_FALSE(unmanaged->ok);
    ka::manage_keep_awake(app);
    EXPECT_EQ(call(commands, app, "keep_awake_set", {{"on", true}})->value, nullptr);
    EXPECT_TRUE(bus.wait_inhibitors(1));
    auto missing = call(commands, app, "keep_awake_set");
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value,
              "invalid args `on` for command `keep_awake_set`: command keep_awake_set missing "
              "required key on");
    EXPECT_EQ(call(commands, app, "keep_awake_set", {{"on", false}})->value, nullptr);
    EXPECT_TRUE(bus.wait_inhibitors(0));
  });
}

}  // namespace
