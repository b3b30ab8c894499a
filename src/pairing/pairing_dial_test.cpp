// Connections to a paired machine's host on the fake network and the manual clock: the far side is
// another pairing service with a real terminal host, or an endpoint of the test's own that says
// only what the test wants.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "host/host_shared.h"
#include "host/wire.h"
#include "platform/p2p/bridge.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/host_state.h"
#include "src/pairing/dial.h"
#include "src/pairing/pairing_test_machines.h"

namespace zelto::pairing {
namespace {

using namespace testing;
using hosts::OwnCode;

// Binding goes through the shared network, so machines built on the same net can dial each other.
// Discovery comes from a second network that belongs to this transport alone, so two transports do
// not share one.
struct FakeTransport : PairingTransport {
  explicit FakeTransport(p2p::FakeNetwork& net) : net(net) {}
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& s) override {
    return net.endpoint(s.secret_key, s.alpns);
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& e,
                                                         std::string_view) override {
    return alone.discovery(e.id());
  }
  p2p::FakeNetwork& net;
  p2p::FakeNetwork alone;
};

using OsResult = std::expected<std::string, hosts::HostCommandError>;

class Dial : public Machines {
 protected:
  // The host must exist before laptop-b is made, because that machine takes it. desk-a gets no
  // host: in these tests it is the side that dials.
  void SetUp() override {
    Machines::SetUp();
    // The random part of the name keeps runs at the same time out of each other's directories.
    host_dir_ = fs::temp_directory_path() / ("zelto-host-" + random::uuid_v4_simple());
    fs::create_directories(host_dir_);
    host_ = host::make_host_shared(host_dir_, host_dir_ / "host.json", std::nullopt, {});
    a_ = &machine(std::make_shared<FakeTransport>(net_), "desk-a", &clock_);
    b_ = &machine(std::make_shared<FakeTransport>(net_), "laptop-b", &clock_, host_);
    hosts::HostStateConfig config;
    config.windows = windows_;
    config.machine_name = [] { return std::optional<std::string>("desk-a"); };
    hosts_ = hosts::HostState::create(std::move(config));
  }
  // The order matters. Closing the raw endpoints ends the accepts and waits that the script
  // threads block in, so the joins after it can return. A thread that was still joinable when the
  // fixture is destroyed would terminate the program.
  void TearDown() override {
    hosts_->close_all_host_connections();
    Machines::TearDown();
    for (auto& ep : raw_) p2p::bridge_close_endpoint(*ep);
    for (auto& t : scripts_) t.join();
    {
      // The directory is removed once no host cleanup is running, or after 10 seconds if one still
      // is.
      std::unique_lock lock(host_->cleanups.mutex);
      host_->cleanups.idle.wait_for(lock, 10s, [&] { return host_->cleanups.running == 0; });
    }
    fs::remove_all(host_dir_);
  }

  // A and B list each other and have pairing on.
  void pair_both() {
    // Both entries are needed: with A's alone, B answers the dial with a refusal.
    a_->add_paired("laptop-b", b_->id());
    b_->add_paired("desk-a", a_->id());
    enable(*a_);
    enable(*b_);
  }
  // A failed assertion here leaves this helper but not the test that called it.
  void enable(Machine& m) { ASSERT_TRUE(run(pairing_enable(m.service, std::nullopt))); }

  // The dial blocks its caller, so it runs on a thread of its own while the test moves the clock
  // or disconnects. The id is captured by value because the thread can outlast the caller's
  // string.
  std::future<OsResult> connect(const std::string& id) {
    return std::async(std::launch::async,
                      [this, id] { return dial_paired_host(hosts_, id, *a_->service); });
  }

  // An endpoint of the test's own on zelto/host/1, listed on A as "quiet-c".
  std::shared_ptr<p2p::Endpoint> listed_raw() {
    auto ep = net_.endpoint(p2p::generate_secret_key(), {std::string(kHostAlpn)});
    // Kept so that TearDown can close it. Nothing accepts on this endpoint unless script_host is
    // called, which is what makes quiet-c silent.
    raw_.push_back(ep);
    a_->add_paired("quiet-c", ep->id());
    enable(*a_);
    return ep;
  }
  // The raw endpoint accepts one connection and speaks as a host would, with the given hello.
  void script_host(std::shared_ptr<p2p::Endpoint> ep, std::string hello_json) {
    // The thread owns copies of the endpoint and the hello, since script_host returns before they
    // are used. When accepting or opening fails it just ends, and the test sees that through the
    // dial's result.
    scripts_.emplace_back([ep, hello_json] {
      auto c = p2p::bridge_accept(*ep);
      if (!c) return;
      auto bi = p2p::bridge_open_bi(**c);
      if (!bi) return;
      // The greeting comes first, then the hello as one JSON frame, both sent in a single write.
      std::string bytes(host::kGreeting.begin(), host::kGreeting.end());
      std::string frame;
      (void)host::write_frame(frame, host::kJsonFrame, {hello_json});
      bytes += frame;
      (void)p2p::bridge_write_all(
          *bi->send, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      // Returning right after the write would release the connection and stream while the dialing
      // side may still be reading.
      p2p::bridge_wait_closed(**c);
    });
  }

  bool dial_registered(const std::string& id) {
    // Stays false when no entry runs the callback, so an unknown id counts as not dialing.
    bool pending = false;
    hosts_->update_remote(id, [&](hosts::RemoteEntry& e) { pending = e.pending_dial != nullptr; });
    return pending;
  }
  // Counts since the fixture was set up, so a test compares it with an earlier count.
  std::size_t connection_changes() {
    std::size_t n = 0;
    for (const auto& e : windows_->events()) n += e.event == "host-connections-changed";
    return n;
  }

  p2p::FakeNetwork net_;
  ManualClock clock_;
  Machine* a_ = nullptr;
  Machine* b_ = nullptr;
  fs::path host_dir_;
  std::shared_ptr<host::HostShared> host_;
  std::shared_ptr<hosts::testing::RecordingWindows> windows_ =
      std::make_shared<hosts::testing::RecordingWindows>();
  std::shared_ptr<hosts::HostState> hosts_;
  std::vector<std::shared_ptr<p2p::Endpoint>> raw_;
  std::vector<std::thread> scripts_;
};

// The assertion must end the function on success, because error() may not be read from a result
// that holds a value.
void expect_error(const OsResult& result, OwnCode code, const std::string& message) {
  ASSERT_FALSE(result) << "answered " << *result;
  EXPECT_TRUE(result.error().is(code)) << result.error().message();
  EXPECT_EQ(result.error().message(), message);
}

TEST_F(Dial, ReachesThePairedHostOnceForConcurrentCallsAndThenWithoutADial) {
  pair_both();
  auto first = connect(b_->hex());
  auto second = connect(b_->hex());
  auto one = first.get(), two = second.get();
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*one, "linux");
  EXPECT_EQ(*two, "linux");
  // Two calls, one dial: the second either joined the attempt under way or found the connection
  // already made.
  EXPECT_EQ(net_.dials(), 1u);
  auto state = hosts_->remote_state(b_->hex());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->connected);
  EXPECT_EQ(state->way, hosts::Way::direct);

  // Already connected: the answer comes with no dial, and the connection works.
  auto again = connect(b_->hex()).get();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "linux");
  EXPECT_EQ(net_.dials(), 1u);
  // A request with an answer shows that the connection carries traffic and is not merely listed.
  auto sessions = hosts_->request_host(b_->hex(), host::req::ListSessions{});
  EXPECT_TRUE(sessions) << sessions.error().message();
}

TEST_F(Dial, RefusalsBeforeAnyDialLeaveNoConnectingMachine) {
  pair_both();
  // A well-formed id that is in no list. It must get the same answer as text that is no id at all.
  const std::string stranger =
      p2p::endpoint_id_to_hex(p2p::endpoint_id_of(p2p::generate_secret_key()));
  for (const std::string& id : {stranger, std::string("not an id")}) {
    SCOPED_TRACE(id);
    expect_error(connect(id).get(), OwnCode::notPaired,
                 "This machine is not paired with that machine (any more)");
    EXPECT_FALSE(hosts_->remote_state(id));
  }
  // laptop-b is still listed, so the error now has to be about pairing being off and not about a
  // missing entry.
  run(disable_pairing(a_->service));
  expect_error(connect(b_->hex()).get(), OwnCode::pairingOff,
               "Pairing is off: switch on the Remote feature");
  EXPECT_FALSE(hosts_->remote_state(b_->hex()));
  EXPECT_EQ(net_.dials(), 0u);
}

TEST_F(Dial, AFarSideThatNoLongerListsThisMachineRefusesIt) {
  a_->add_paired("laptop-b", b_->id());
  enable(*a_);
  open_window(*b_);  // B's endpoint is open, but A is not in its list
  expect_error(connect(b_->hex()).get(), OwnCode::notPaired,
               "laptop-b is not paired with this machine any more");
  EXPECT_FALSE(hosts_->remote_state(b_->hex()));
}

TEST_F(Dial, ASilentFarSideRunsOutOfTimeAt20Seconds) {
  auto ep = listed_raw();
  const auto id = p2p::endpoint_id_to_hex(ep->id());
  auto result = connect(id);
  // The limit must be waiting on the clock before time moves. If the 19 seconds passed first, a
  // limit set afterwards would end at 39 and the next step would not reach it.
  ASSERT_TRUE(eventually([&] { return dial_registered(id) && clock_.waiting() >= 1; }));
  clock_.advance(19s);
  // At 19 seconds the dial must still be open; the 50 ms are real time. One more second makes 20.
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  clock_.advance(1s);
  expect_error(
      result.get(), OwnCode::connectFailed,
      "Could not reach quiet-c: Zelto must run there and be reachable (no answer in time)");
  EXPECT_FALSE(hosts_->remote_state(id));
}

TEST_F(Dial, ADisconnectDuringTheAttemptAlwaysWins) {
  auto ep = listed_raw();
  const auto id = p2p::endpoint_id_to_hex(ep->id());
  // While the attempt waits for the silent far side.
  auto waiting = connect(id);
  // With the dial registered, the disconnect is known to hit the waiting attempt, so a single
  // error code can be expected. The loop below has no such certainty and accepts two.
  ASSERT_TRUE(eventually([&] { return dial_registered(id); }));
  EXPECT_TRUE(hosts_->remote_state(id));  // connecting
  hosts_->disconnect_machine(id);
  expect_error(waiting.get(), OwnCode::connectionLost, "The connection to the host is lost");
  EXPECT_FALSE(hosts_->remote_state(id));

  // At any moment of the attempt: hung up or lost, and nothing stays behind.
  std::mt19937 random(7);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    auto attempt = connect(id);
    // Once the attempt counts (a disconnect before that is not about it), at a random moment.
    ASSERT_TRUE(eventually([&] { return hosts_->remote_state(id).has_value(); }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    hosts_->disconnect_machine(id);
    auto result = attempt.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is(OwnCode::connectionLost) || result.error().is(OwnCode::hungUp))
        << result.error().message();
    EXPECT_FALSE(hosts_->remote_state(id));
    EXPECT_FALSE(hosts_->paired_connection(id));
    EXPECT_FALSE(dial_registered(id));
  }
}

TEST_F(Dial, ADisconnectAtAnyStepOfAnAnsweredAttemptLeavesNothing) {
  pair_both();
  const auto id = b_->hex();
  std::mt19937 random(11);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    auto attempt = connect(id);
    ASSERT_TRUE(eventually([&] { return hosts_->remote_state(id).has_value(); }));
    // Up to 2999 microseconds, against 399 for the silent side, so that disconnects can also fall
    // late in the opening or after the answer.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    hosts_->disconnect_machine(id);
    // Answered before the disconnect, or ended by it; never a failure of the opening.
    auto result = attempt.get();
    // Success is allowed here because the far side does answer. Either way the checks below must
    // find neither state nor connection.
    if (!result) {
      EXPECT_TRUE(result.error().is(OwnCode::connectionLost) || result.error().is(OwnCode::hungUp))
          << result.error().message();
    }
    EXPECT_FALSE(hosts_->remote_state(id));
    EXPECT_FALSE(hosts_->paired_connection(id));
  }
}

TEST_F(Dial, TheVersionRuleNamesTheStoredMachine) {
  // The first hello offers only protocol 2, below what this side takes; the second offers 4 to 5,
  // above it. The hellos carry no machine name, so quiet-c in the messages comes from A's list.
  struct Case {
    std::string hello;
    OwnCode code;
    std::string message;
  };
  const Case cases[] = {
      {R"({"type":"hello","protocol":2,"oldest":2,"os":"linux"})", OwnCode::hostTooOld,
       "Zelto on quiet-c is too old for this Zelto. Update it there."},
      {R"({"type":"hello","protocol":5,"oldest":4,"os":"linux"})", OwnCode::thisZeltoTooOld,
       "Zelto on quiet-c is too new for this Zelto. Update this Zelto."},
  };
  auto ep = listed_raw();
  const auto id = p2p::endpoint_id_to_hex(ep->id());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello);
    // Each script accepts one connection, so each case needs a new one on the shared endpoint.
    script_host(ep, c.hello);
    expect_error(connect(id).get(), c.code, c.message);
    EXPECT_FALSE(hosts_->remote_state(id));
  }
}

TEST_F(Dial, ARelayToDirectSwitchIsAnnouncedOnce) {
  pair_both();
  const p2p::PathInfo relay{p2p::PathKind::relay, p2p::SocketAddress{"127.77.0.1", 7842}, true};
  const p2p::PathInfo direct{p2p::PathKind::direct, p2p::SocketAddress{"10.0.0.2", 4000}, true};
  auto unselected = [](p2p::PathInfo p) {
    p.selected = false;
    return p;
  };
  // Both paths are known from the start and the relay is the selected one, so the connection
  // begins on the relay.
  net_.set_paths(a_->id(), b_->id(), {relay, unselected(direct)});
  ASSERT_TRUE(connect(b_->hex()).get());
  ASSERT_TRUE(
      eventually([&] { return hosts_->remote_state(b_->hex())->way == hosts::Way::relay; }));
  // Taken once the way is relay, so that the announcements of connecting are not counted as part
  // of the switch.
  const auto before = connection_changes();

  net_.set_paths(a_->id(), b_->id(), {unselected(relay), direct});
  ASSERT_TRUE(
      eventually([&] { return hosts_->remote_state(b_->hex())->way == hosts::Way::direct; }));
  // Path lists that keep the way, or select nothing, announce nothing.
  net_.set_paths(a_->id(), b_->id(), {direct});
  net_.set_paths(a_->id(), b_->id(), {unselected(relay)});
  net_.set_paths(a_->id(), b_->id(), {unselected(relay), direct});
  ASSERT_TRUE(
      eventually([&] { return hosts_->remote_state(b_->hex())->way == hosts::Way::direct; }));
  // Leaves real time for a surplus announcement to arrive before counting.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(connection_changes(), before + 1);
}

}  // namespace
}  // namespace zelto::pairing
