// The pairing service on the fake network, a counting discovery and the manual clock; the key file
// and the paired list on real files in a temporary folder.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/log.h"
#include "platform/p2p/fake.h"
#include "platform/random.h"
#include "src/pairing/mod.h"
#include "src/pairing/pairing_testing.h"

namespace zelto::pairing {
namespace {

namespace fs = std::filesystem;
using testing::id_of;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// Polls on the test thread against the real steady clock, not the manual one, so moving clock_
// never shortens the wait. The condition is tried at once, then about every 2 ms, and a condition
// still false after 10 s makes the result false instead of hanging the test. What it reads is
// changed on the io thread, so it has to be atomic or taken under a lock.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Stands in for the windows that listen to the service. Two things are kept: how often something
// changed, and which machines were reported as removed. The counter is atomic because tests read
// it while the io thread may be raising it.
struct RecordingEvents : PairingEvents {
  void asked(const AskedRequest&) override {}
  void request(const PairRequest&) override {}
  void request_ended(std::uint64_t) override {}
  void machine_removed(const std::string& id) override {
    std::lock_guard lock(mutex);
    removed.push_back(id);
  }
  void changed() override { ++changes; }
  std::atomic<int> changes{0};
  std::mutex mutex;
  std::vector<std::string> removed;
};

// A discovery of the fake network that counts what is set on it.
struct CountingDiscovery : p2p::Discovery {
  explicit CountingDiscovery(std::shared_ptr<p2p::Discovery> inner) : inner(std::move(inner)) {}
  // Notes the text before passing it on, and lets go of the mutex first so that the inner
  // discovery is not called under it. An empty optional withdraws the announcement: it overwrites
  // last but does not raise names_set.
  p2p::Result<void> set_user_data(std::optional<std::string> text) override {
    {
      std::lock_guard lock(mutex);
      if (text) ++names_set;
      last = text;
    }
    return inner->set_user_data(std::move(text));
  }
  std::shared_ptr<p2p::DiscoveryEvents> subscribe() override { return inner->subscribe(); }
  std::vector<p2p::SocketAddress> lookup(const p2p::EndpointId& id) override {
    return inner->lookup(id);
  }
  void close() override { inner->close(); }
  std::shared_ptr<p2p::Discovery> inner;
  std::mutex mutex;
  int names_set = 0;
  std::optional<std::string> last;
};

// Hands the service endpoints of the fake network and keeps what it was asked for. The two fail
// flags are read at the time of the call, so a test can make one opening fail and the next succeed
// on the same service.
struct FakeTransport : PairingTransport {
  explicit FakeTransport(p2p::FakeNetwork& net) : net(net) {}
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& s) override {
    // A refused bind returns before binds and settings are touched, so both describe successful
    // binds. Tests rely on this to tell a reopened endpoint from one left alone.
    if (fail_bind)
      return std::unexpected(p2p::Error{p2p::ErrorCode::bind_failed, "no socket", {}, 0});
    ++binds;
    settings = s;
    return net.endpoint(s.secret_key, s.alpns);
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& e,
                                                         std::string_view name) override {
    service_name = std::string(name);
    if (fail_discovery)
      return std::unexpected(p2p::Error{p2p::ErrorCode::bind_failed, "no multicast", {}, 0});
    // Each opening gets a fresh counter, so names_set starts at 0 and last starts empty again. A
    // test must look at last_discovery after the opening it means, not keep one from before.
    last_discovery = std::make_shared<CountingDiscovery>(net.discovery(e.id()));
    return last_discovery;
  }
  p2p::FakeNetwork& net;
  std::atomic<int> binds{0};
  bool fail_bind = false;
  bool fail_discovery = false;
  EndpointSettings settings;
  std::string service_name;
  std::shared_ptr<CountingDiscovery> last_discovery;
};

// Runs the service on an io_context with a single thread of its own while the test body stays on
// the gtest thread. Coroutines cross over through run, and service fields read directly from a
// test are taken under the service's own mutexes.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zelto-pairing-" + random::uuid_v4_simple());
    // The guard has to exist before the thread starts: io_.run() returns as soon as there is
    // nothing to do, and later coroutines would then never be run.
    work_.emplace(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
    make_service();
  }
  // The order matters. Disabling is a coroutine that run waits for, so the io thread must still be
  // working; only then are the service and the guard dropped, the context stopped and the thread
  // joined. The folder goes last, when nothing on that thread can write to it any more.
  void TearDown() override {
    if (service_) run(disable_pairing(service_));
    service_.reset();
    work_.reset();
    io_.stop();
    thread_.join();
    fs::remove_all(folder_);
  }

  // Without an argument the service gets the shared FakeTransport. A test may call this again to
  // replace the service from SetUp, using the same folder, clock and events.
  void make_service(std::shared_ptr<PairingTransport> transport = {}) {
    PairingServiceConfig config;
    config.folder = folder_;
    config.events = events_;
    config.transport = transport ? std::move(transport) : transport_;
    config.clock = &clock_;
    config.executor = io_.get_executor();
    // The name is looked up when the service asks, not copied here, so a test can change
    // machine_name_ between two openings of the window.
    config.machine_name = [this] { return machine_name_; };
    service_ = PairingService::create(std::move(config));
  }

  template <class T>
  T run(Task<T> task) {
    // Blocks the calling thread until the task has finished on the io thread. Called from the io
    // thread itself it would wait for ever, since no other thread runs the context.
    return spawn_task(io_.get_executor(), std::move(task), asio::use_future).get();
  }

  // Writes through a store of its own, not the service's. The service reads the list once and
  // keeps it, so a test has to call this before anything makes the service read it.
  void pair_with(const p2p::EndpointId& id, std::string name = "Desk") {
    PairedStore store(folder_);
    ASSERT_TRUE(change_paired_machines(store, [&](PairedList& l) { l.push_back({name, id}); }));
  }
  void break_paired_file() { write_file(folder_ / kPairedFileName, "{not json"); }

  PairingResult<> enable(std::optional<std::string> relay = std::nullopt) {
    return run(pairing_enable(service_, std::move(relay)));
  }
  PairingResult<> set_open(const std::string& label, bool open) {
    return run(set_pairing_window(holders_, service_, label, open));
  }
  // Empty both when there is no endpoint and when there is one with its window closed. Tests that
  // care about the difference check endpoint() as well.
  std::optional<Clock::time_point> deadline() {
    std::lock_guard lock(service_->slot_mutex);
    return service_->endpoint_slot ? service_->endpoint_slot->window_deadline : std::nullopt;
  }
  std::optional<std::string> open_relay() {
    std::lock_guard lock(service_->slot_mutex);
    auto& slot = service_->endpoint_slot;
    return slot && slot->relay ? std::optional(slot->relay->text) : std::nullopt;
  }
  // A view that cannot be built is recorded as a failure and an empty one is returned, so the
  // caller can go on comparing without dereferencing an error.
  PairingView view() {
    auto v = pairing_view(*service_);
    EXPECT_TRUE(v) << (v ? "" : debug_form(v.error()));
    return v ? *v : PairingView{};
  }

  fs::path folder_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
  p2p::FakeNetwork net_;
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>(net_);
  std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
  ManualClock clock_;
  std::optional<std::string> machine_name_ = "desk-one";
  std::shared_ptr<WindowHolders> holders_ = std::make_shared<WindowHolders>();
  std::shared_ptr<PairingService> service_;
};

// ---- reconcile ----------------------------------------------------------------------------------

enum class Before { closed, same_relay, other_relay };
enum class List { none, unreadable, some };
// The test checks opened and reopened in the same way. They differ in the start: for opened the
// endpoint before is null, for reopened it is the one with the other relay.
enum class After { closed, unchanged, opened, reopened };

// One case of the table: the wanted state, the relay of an endpoint that is already open, whether
// its window is still open, what the paired file holds, and what a single reconcile must make of
// it.
struct ReconcileRow {
  const char* name;
  bool on;
  Before before;
  bool window;
  List list;
  After after;
};

// gtest finds this by the argument's type and uses it when it prints the parameter, so a failure
// shows the row's name instead of its raw bytes.
void PrintTo(const ReconcileRow& row, std::ostream* out) {
  *out << row.name;
}

class Reconcile : public Service, public ::testing::WithParamInterface<ReconcileRow> {};

// Builds the starting state through the ordinary calls, swaps the wanted state behind the
// service's back, runs one reconcile and compares the endpoint and the bind count with those from
// just before.
TEST_P(Reconcile, EndpointFollowsWantedStateListAndWindow) {
  const auto& row = GetParam();
  const std::string wanted_relay = "https://relay.example/";
  // The list first: the service reads it once and keeps it.
  if (row.list == List::some) pair_with(id_of(9));
  if (row.list == List::unreadable) break_paired_file();
  if (row.before != Before::closed) {
    // Opened with the row's relay, through the window when nothing opens it otherwise.
    (void)enable(row.before == Before::same_relay ? wanted_relay : "https://other.example");
    ASSERT_TRUE(set_open("main", true));
    if (!row.window) close_pairing_window(*service_, std::nullopt);
  }
  {
    std::lock_guard lock(service_->wanted_mutex);
    // Set directly under its mutex rather than through enable, which would reconcile by itself.
    // The endpoint therefore still has the old state when the call under test starts.
    service_->wanted = row.on ? Wanted{true, parse_relay_address(wanted_relay)} : Wanted{};
  }
  const auto before = service_->endpoint();
  const int binds = transport_->binds;

  auto result = run(reconcile_endpoint(service_));

  // An unreadable list is the result whenever the list was read; nothing else fails here.
  const bool read_list = row.on && !(row.before == Before::same_relay && row.window);
  // The list is read unless pairing is off or the same relay already has its window open. With the
  // other relay and an open window, for instance, read_list is true, so an unreadable file gives a
  // storage error while the endpoint is still closed.
  if (row.list == List::unreadable && read_list) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, PairingError::Kind::storage);
  } else {
    // The streamed text is evaluated only if the expectation fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(result) << debug_form(result.error());
  }
  const auto after = service_->endpoint();
  switch (row.after) {
    case After::closed:
      EXPECT_EQ(after, nullptr);
      break;
    case After::unchanged:
      // The same object and no further bind: closing the endpoint and opening an equal one would
      // not pass as unchanged.
      EXPECT_EQ(after, before);
      EXPECT_EQ(transport_->binds, binds);
      break;
    case After::opened:
    case After::reopened:
      ASSERT_NE(after, nullptr);
      EXPECT_NE(after, before);
      EXPECT_EQ(open_relay(), wanted_relay);
      // A window does not carry over to a new endpoint. The row that reopens for the other relay
      // starts with its window open and must end without a deadline.
      EXPECT_FALSE(deadline());
      EXPECT_EQ(transport_->settings.relay.host, "relay.example");
      break;
  }
}

// The rows follow one rule. Off closes. The same relay with an open window stays without a look at
// the list. Otherwise the list decides: some machine keeps or opens the endpoint, and an empty or
// unreadable list closes it. The last argument turns row names into test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Reconcile,
    ::testing::Values(ReconcileRow{"OffClosesEvenAnOpenWindow", false, Before::same_relay, true,
                                   List::some, After::closed},
                      ReconcileRow{"OtherRelayNothingPaired", true, Before::other_relay, false,
                                   List::none, After::closed},
                      ReconcileRow{"OtherRelayUnreadableList", true, Before::other_relay, true,
                                   List::unreadable, After::closed},
                      ReconcileRow{"OtherRelaySomePairedReopensWithoutWindow", true,
                                   Before::other_relay, true, List::some, After::reopened},
                      ReconcileRow{"SameRelayWindowOpenNothingPaired", true, Before::same_relay,
                                   true, List::none, After::unchanged},
                      ReconcileRow{"SameRelayWindowClosedNothingPaired", true, Before::same_relay,
                                   false, List::none, After::closed},
                      ReconcileRow{"SameRelayWindowClosedUnreadableList", true, Before::same_relay,
                                   false, List::unreadable, After::closed},
                      ReconcileRow{"SameRelayWindowClosedSomePaired", true, Before::same_relay,
                                   false, List::some, After::unchanged},
                      ReconcileRow{"ClosedNothingPaired", true, Before::closed, false, List::none,
                                   After::closed},
                      ReconcileRow{"ClosedUnreadableList", true, Before::closed, false,
                                   List::unreadable, After::closed},
                      ReconcileRow{"ClosedSomePairedOpens", true, Before::closed, false, List::some,
                                   After::opened}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, EndpointIsAskedForBothAlpnsTheRelaysQuicPortAndDiscoveryUnderZelto) {
  pair_with(id_of(9));
  ASSERT_TRUE(enable("http://127.0.0.1/"));
  EXPECT_EQ(transport_->settings.alpns, (std::vector<std::string>{"zelto/pair/1", "zelto/host/1"}));
  EXPECT_EQ(transport_->settings.relay.host, "127.0.0.1");
  // The address names no port, so 7842 does not come from its text; it is what the settings carry
  // for this relay.
  EXPECT_EQ(transport_->settings.relay.port, 7842);
  EXPECT_EQ(transport_->service_name, "zelto");
  EXPECT_EQ(events_->changes, 1);
  // The endpoint's id is the key file's public key, and the view's invitation.
  auto key = decode_pairing_key(read_file(folder_ / "pairing-key"));
  ASSERT_TRUE(key);
  EXPECT_EQ(service_->endpoint()->id(), p2p::endpoint_id_of(*key));
  EXPECT_EQ(view().invitation, p2p::endpoint_id_to_hex(p2p::endpoint_id_of(*key)));
  // Without a relay there is no invitation, even while the endpoint is open.
  ASSERT_TRUE(enable(std::nullopt));
  ASSERT_NE(service_->endpoint(), nullptr);
  EXPECT_EQ(view().invitation, std::nullopt);
  // settings is written by a successful bind alone, so this also shows that dropping the relay
  // bound a new endpoint instead of altering the open one.
  EXPECT_FALSE(transport_->settings.relay.enabled());
}

TEST_F(Service, BindAndDiscoveryFailuresAreUnreachableAndOpenNothing) {
  pair_with(id_of(9));
  transport_->fail_bind = true;
  auto bound = enable();
  ASSERT_FALSE(bound);
  const auto socket_text = p2p::Error{p2p::ErrorCode::bind_failed, "no socket", {}, 0}.message();
  EXPECT_EQ(pairing_error_to_command_error(bound.error()).to_json().dump(),
            R"({"code":"pairingUnreachable","message":"Could not reach the other machine: )" +
                socket_text + "\"}");
  transport_->fail_bind = false;
  // Now the bind succeeds and the step after it fails. The endpoint that was already bound must
  // not end up in the slot, and nobody may be told of a change.
  transport_->fail_discovery = true;
  auto discovered = enable();
  ASSERT_FALSE(discovered);
  EXPECT_EQ(discovered.error(),
            PairingError::unreachable(
                p2p::Error{p2p::ErrorCode::bind_failed, "no multicast", {}, 0}.message()));
  EXPECT_EQ(service_->endpoint(), nullptr);
  EXPECT_EQ(events_->changes, 0);
  // The wanted state stays on: the next reconcile opens it.
  transport_->fail_discovery = false;
  EXPECT_TRUE(run(reconcile_endpoint(service_)));
  EXPECT_NE(service_->endpoint(), nullptr);
}

TEST_F(Service, TheBackgroundReconcileLogsWhatKeptTheEndpointFromFollowing) {
  pair_with(id_of(9));
  // Three hex digits cannot be split into bytes, so reading the key fails. The machine paired
  // above is needed to get that far, because with an empty list the key would not be read.
  write_file(folder_ / "pairing-key", "abc");
  {
    std::lock_guard lock(service_->wanted_mutex);
    service_->wanted = Wanted{true, std::nullopt};
  }
  auto logged = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  log::add_sink(logged);
  // This task hands back no result, so the log line is where the failure shows. The sink is added
  // just before, which is why exactly one line is expected.
  run(reconcile_task(service_));
  auto lines = logged->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[pairing] [warning] the endpoint did not follow: "
                          "Storage(InvalidData: \"Odd number of digits\")"),
            std::string::npos)
      << lines[0];
  // The failure must also let go of the switch lock.
  EXPECT_FALSE(service_->switch_lock.locked());
}

TEST_F(Service, UnreadableListIsWhatEnableAnswers) {
  break_paired_file();
  auto result = enable();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PairingError::Kind::storage);
  EXPECT_EQ(pairing_error_to_command_error(result.error()).code_name(), "internal");
  // The error does not undo the switch: pairing stays wanted, as it does after a failed bind. The
  // key file below is not made either, so the list is read before the key.
  EXPECT_TRUE(service_->wanted_copy().on);
  EXPECT_FALSE(fs::exists(folder_ / "pairing-key"));  // nothing was opened
}

// ---- relay texts --------------------------------------------------------------------------------

TEST_F(Service, RelayTextsAreAbsoluteUrlsComparedByTheirNormalizedText) {
  // Neither text has a scheme, so neither is an absolute URL. The relay is checked before the
  // wanted state is stored, which is why a refused text leaves pairing off.
  for (std::string bad : {"", "relay.example"}) {
    auto result = enable(bad);
    ASSERT_FALSE(result) << bad;
    auto error = pairing_error_to_command_error(result.error());
    EXPECT_EQ(error.code_name(), "pairingUnreachable");
    EXPECT_EQ(error.message(),
              "Could not reach the other machine: " + bad + " is not the address of a relay");
    EXPECT_FALSE(service_->wanted_copy().on);  // nothing changed
  }
  // Normalizing lowers the case of scheme and host, drops 443 as the default port of https and
  // adds the slash, so both spellings end as the same text.
  for (std::string good : {"https://relay.example", "HTTPS://Relay.Example:443"}) {
    auto relay = parse_relay_address(good);
    ASSERT_TRUE(relay) << good;
    EXPECT_EQ(relay->text, "https://relay.example/");
  }
  EXPECT_EQ(relay_setting(parse_relay_address("http://[::1]:8080/x")).host, "::1");
  // The same relay written another way leaves the open endpoint alone.
  pair_with(id_of(9));
  ASSERT_TRUE(enable("https://relay.example"));
  const auto open = service_->endpoint();
  ASSERT_TRUE(enable("HTTPS://Relay.Example:443"));
  EXPECT_EQ(service_->endpoint(), open);
  EXPECT_EQ(transport_->binds, 1);
}

// ---- the pairing window -------------------------------------------------------------------------

TEST_F(Service, TheLastOfTwoHoldersClosesTheWindowAndAReconcileClosesTheEndpoint) {
  ASSERT_TRUE(enable());
  EXPECT_EQ(service_->endpoint(), nullptr);  // nothing paired, window closed
  ASSERT_TRUE(set_open("a", true));
  ASSERT_NE(service_->endpoint(), nullptr);  // opened for the window
  ASSERT_TRUE(set_open("b", true));
  // Taken after both openings, so the two that follow must add nothing: b still holds the window
  // when a lets go, and c never held it.
  const int changes = events_->changes;
  ASSERT_TRUE(set_open("a", false));
  EXPECT_TRUE(deadline());
  EXPECT_EQ(events_->changes, changes);
  // A window that never held it changes nothing either.
  ASSERT_TRUE(set_open("c", false));
  EXPECT_EQ(events_->changes, changes);
  ASSERT_TRUE(set_open("b", false));
  // The window is closed by the time the call returns. The endpoint follows from a reconcile in
  // the background, so that part has to be polled for.
  EXPECT_FALSE(service_->window_open());
  // The window, then the endpoint once the transport has shut it down.
  EXPECT_TRUE(eventually(
      [&] { return service_->endpoint() == nullptr && events_->changes == changes + 2; }));
}

TEST_F(Service, ABackgroundReconcileWaitsForPairingConnectionsButTheSwitchesDoNot) {
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  // Holding the read side of the gate plays a connection in progress. The background reconcile
  // cannot pass until it is released.
  auto connection = run(service_->reconcile_gate.read());  // one being handled
  ASSERT_TRUE(set_open("main", false));
  // Gives the background reconcile time to close the endpoint wrongly. Without the pause the next
  // check could pass merely because the reconcile had not run yet.
  std::this_thread::sleep_for(20ms);
  EXPECT_NE(service_->endpoint(), nullptr);
  connection.release();
  EXPECT_TRUE(eventually([&] { return service_->endpoint() == nullptr; }));

  ASSERT_TRUE(set_open("main", true));
  connection = run(service_->reconcile_gate.read());
  // The read side is still held here. If disabling waited for the gate, run would not return.
  run(disable_pairing(service_));
  EXPECT_EQ(service_->endpoint(), nullptr);
}

TEST_F(Service, ASecondOpeningMovesTheDeadlineAndReplacesTheTimer) {
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  const auto first = *deadline();
  EXPECT_EQ(first, clock_.now() + 300s);
  // Lets the timer reach its wait on the manual clock before time is moved.
  ASSERT_TRUE(eventually([&] { return clock_.waiting() == 1; }));
  clock_.advance(100s);
  ASSERT_TRUE(set_open("main", true));
  // The first opening at time 0 ends at 300 s. The second at 100 s ends at 400 s, so the deadline
  // moves by exactly the 100 s that passed.
  EXPECT_EQ(*deadline(), first + 100s);
  EXPECT_EQ(events_->changes, 3);  // the endpoint, then two openings
  // Opening an already open window moves the deadline and tells the windows, but does not announce
  // the name a second time.
  EXPECT_EQ(transport_->last_discovery->names_set, 1);
  EXPECT_EQ(transport_->last_discovery->last, "desk-one");
  // The first timer is gone: its deadline passes without effect.
  ASSERT_TRUE(eventually([&] { return clock_.waiting() == 1; }));
  // This reaches 300 s, the first deadline. The window must outlive it and close with the next
  // step, at 400 s; as nothing is paired, the endpoint then goes too.
  clock_.advance(200s);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(service_->window_open());
  clock_.advance(100s);
  EXPECT_TRUE(eventually([&] { return service_->endpoint() == nullptr; }));
  EXPECT_EQ(transport_->last_discovery->last, std::nullopt);
}

TEST_F(Service, ADeadlineDuringAnExchangeClosesTheWindowOnlyAfterIt) {
  pair_with(id_of(9));
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  // Holding the pairing lock plays an exchange in progress.
  auto exchange = service_->pairing_lock.try_lock();
  ASSERT_TRUE(exchange);
  ASSERT_TRUE(eventually([&] { return clock_.waiting() == 1; }));
  clock_.advance(300s);
  // The deadline has passed and its handler now queues for the lock. Waiting for that makes the
  // next check meaningful: the window is open because of the exchange, not because the timer was
  // late.
  ASSERT_TRUE(eventually([&] { return service_->pairing_lock.waiting() == 1; }));
  EXPECT_TRUE(service_->window_open());
  exchange.release();
  EXPECT_TRUE(eventually([&] { return !service_->window_open(); }));
  // Something is paired: the endpoint stays.
  std::this_thread::sleep_for(20ms);
  EXPECT_NE(service_->endpoint(), nullptr);
}

TEST_F(Service, OpeningWhileOffIsRefusedAndTheLabelIsNotKept) {
  auto result = set_open("main", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(pairing_error_to_command_error(result.error()).message(),
            "Pairing is off: switch on the Remote feature");
  EXPECT_TRUE(holders_->labels.empty());
}

TEST_F(Service, TheAnnouncementCarriesTheNameOnlyUpTo245Bytes) {
  for (std::size_t size : {245u, 246u}) {
    SCOPED_TRACE(size);
    machine_name_ = std::string(size, 'n');
    ASSERT_TRUE(enable());
    ASSERT_TRUE(set_open("main", true));
    EXPECT_TRUE(service_->window_open());
    // At 246 bytes the window still opens; just the announcement is left out, so nearby machines
    // do not see this one.
    EXPECT_EQ(transport_->last_discovery->last.has_value(), size == 245);
    // Switching off makes the next round open a new endpoint with a new counting discovery.
    // Otherwise last could still hold the 245-byte name of the round before.
    run(disable_pairing(service_));
  }
  machine_name_.reset();
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  EXPECT_EQ(transport_->last_discovery->last, "Unnamed machine");
}

TEST_F(Service, DisablingDropsThePendingAnswersAndEndsTheWindowButKeepsTheHolders) {
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  auto [sender, receiver] = one_shot<bool>();
  {
    std::lock_guard lock(service_->pending_mutex);
    // Plays an exchange that waits for the user's answer under id 7. Disabling drops the sender,
    // and a receiver whose sender is gone gets an empty optional.
    service_->pending_answers.emplace(7, std::move(sender));
  }
  auto woken =
      spawn_task(io_.get_executor(), service_->cancellation_signal.wait(), asio::use_future);
  // Makes sure the waiter is in place before the switch goes off. woken.get() below then returns
  // because disabling raised the signal.
  ASSERT_TRUE(eventually([&] { return service_->cancellation_signal.waiting() == 1; }));
  run(disable_pairing(service_));
  auto answer = run(receiver.receive());
  EXPECT_EQ(answer, std::nullopt);  // reads as no
  woken.get();
  EXPECT_EQ(service_->endpoint(), nullptr);
  EXPECT_EQ(holders_->labels, std::set<std::string>{"main"});
}

TEST_F(Service, AnAnswerReachesItsExchangeOnce) {
  auto [sender, receiver] = one_shot<bool>();
  {
    std::lock_guard lock(service_->pending_mutex);
    service_->pending_answers.emplace(7, std::move(sender));
  }
  answer_pairing_request(*service_, 7, true);
  answer_pairing_request(*service_, 7, false);  // no longer waiting: no effect
  // Both answers are given before anyone receives, so the one-shot has to hold the first one, and
  // the later no must not replace it.
  EXPECT_EQ(run(receiver.receive()), true);
}

// ---- nearby machines and the view ---------------------------------------------------------------

TEST_F(Service, NearbyMachinesAreListedWhileTheWindowIsOpenAndNotWhenPaired) {
  const auto peer = id_of(20), paired = id_of(21);
  pair_with(paired);
  ASSERT_TRUE(enable());
  auto peer_discovery = net_.discovery(peer);
  auto paired_discovery = net_.discovery(paired, "Paired one");
  // Window closed: announced names are kept but not shown, and nobody is told.
  ASSERT_TRUE(peer_discovery->set_user_data("Laptop"));
  std::this_thread::sleep_for(20ms);
  // The one change is the endpoint opening in enable; the laptop's name was heard without telling
  // anyone.
  EXPECT_EQ(events_->changes, 1);
  EXPECT_TRUE(view().nearby.empty());

  ASSERT_TRUE(set_open("main", true));
  using Names = std::vector<std::pair<p2p::EndpointId, std::string>>;
  auto names = [&] {
    Names out;
    for (auto& n : view().nearby) out.emplace_back(n.id, n.name);
    return out;
  };
  // Not ourselves (announced now), not the paired machine.
  ASSERT_TRUE(eventually([&] { return names() == Names{{peer, "Laptop"}}; }));
  // Announcements arrive in the background. The pause lets a late one from this machine or the
  // paired one show up before the list is compared again.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(names(), (Names{{peer, "Laptop"}}));
  int changes = events_->changes;

  ASSERT_TRUE(peer_discovery->set_user_data("Laptop"));  // the same again
  ASSERT_TRUE(peer_discovery->set_user_data("Laptop 2"));
  ASSERT_TRUE(eventually([&] { return names() == Names{{peer, "Laptop 2"}}; }));
  // Two texts were set but one change is expected, since repeating the same name counts for
  // nothing. From here each step adds one: the new name makes 1, the withdrawal 2, the name coming
  // back 3 and the expiry 4.
  EXPECT_TRUE(eventually([&] { return events_->changes == changes + 1; }));
  ASSERT_TRUE(peer_discovery->set_user_data(std::nullopt));  // its window closed
  EXPECT_TRUE(eventually([&] { return names().empty() && events_->changes == changes + 2; }));
  ASSERT_TRUE(peer_discovery->set_user_data("Laptop"));
  ASSERT_TRUE(eventually([&] { return !names().empty(); }));
  peer_discovery->close();  // expired
  EXPECT_TRUE(eventually([&] { return names().empty() && events_->changes == changes + 4; }));
}

TEST_F(Service, ClosesInMsIsRoundedDownAndNullWhileTheWindowIsClosed) {
  ASSERT_TRUE(enable());
  ASSERT_TRUE(set_open("main", true));
  clock_.advance(209500ms);
  // 300000 ms less 209500 ms leaves 90500 ms. The manual clock stands still between the calls, so
  // the value is exact.
  EXPECT_EQ(view().closes_in_ms, 90500u);
  // 1999999 ns is just short of 2 ms and gives 1. A deadline in the past gives 0 rather than a
  // huge unsigned number.
  EXPECT_EQ(millis_until(clock_.now() + 1999999ns, clock_.now()), 1u);
  EXPECT_EQ(millis_until(clock_.now() - 1s, clock_.now()), 0u);
  close_pairing_window(*service_, std::nullopt);
  EXPECT_EQ(view().closes_in_ms, std::nullopt);
  EXPECT_EQ(to_json(view()).dump(),
            R"({"invitation":null,"machines":[],"closesInMs":null,"nearby":[]})");
}

TEST_F(Service, RenameTrimsRefusesBlanksAndUnknownIdsAndAlwaysTells) {
  const auto desk = id_of(30);
  pair_with(desk, "Desk");
  const auto file = folder_ / kPairedFileName;
  const auto hex = p2p::endpoint_id_to_hex(desk);
  // U+2003 is a space outside ASCII, so trimming has to know Unicode whitespace for this name to
  // count as blank. The accepted name further down is trimmed of U+3000 and U+00A0 in the same
  // way.
  EXPECT_EQ(rename_paired_machine(*service_, hex, " \t\u2003 "),
            std::unexpected(PairingError::of(PairingError::Kind::name_missing)));
  // An id that is well formed but unknown and a text that is no id at all get the same answer.
  for (std::string id : {p2p::endpoint_id_to_hex(id_of(31)), std::string("not an id")})
    EXPECT_EQ(rename_paired_machine(*service_, id, "Other"),
              std::unexpected(PairingError::of(PairingError::Kind::not_paired)));
  // Refused renames tell nobody; the notice belongs to accepted ones, including those that change
  // nothing.
  EXPECT_EQ(events_->changes, 0);

  ASSERT_TRUE(rename_paired_machine(*service_, hex, "\u3000 Big desk\u00a0\n"));
  EXPECT_EQ(view().machines, (PairedList{{"Big desk", desk}}));
  EXPECT_NE(read_file(file).find("\"Big desk\""), std::string::npos);
  EXPECT_EQ(events_->changes, 1);
  // The same name again writes nothing, and still tells.
  fs::remove(file);
  // With the file gone, success shows that the list comes from memory, and the file staying absent
  // shows that an equal name is not written.
  ASSERT_TRUE(rename_paired_machine(*service_, hex, "Big desk"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(events_->changes, 2);
}

TEST_F(Service, CuttingOffClosesThatMachinesServedLinksAndTellsTheWindows) {
  const auto a = id_of(40), b = id_of(41);
  // The listeners are made from keys 40 and 41 so that their ids are those of a and b; dialing by
  // id alone would not find them otherwise.
  auto listener_a = net_.endpoint(p2p::SecretKey{40}, {"zelto/host/1"});
  auto listener_b = net_.endpoint(p2p::SecretKey{41}, {"zelto/host/1"});
  auto ours = net_.endpoint(p2p::SecretKey{42}, {});
  auto dial = [&](const p2p::EndpointId& id) {
    return run(async_connect(*ours, p2p::EndpointAddress{id, {}, {}}, "zelto/host/1"));
  };
  auto to_a = dial(a), to_b = dial(b);
  ASSERT_TRUE(to_a && to_b);
  {
    std::lock_guard lock(service_->served_mutex);
    // Links dialed by the test are entered directly as served ones, each with the machine it
    // belongs to. That pairing is what cutting off goes by.
    service_->served_links = {{*to_a, a}, {*to_b, b}};
  }
  cut_off_machine(*service_, a);
  auto info = (*to_a)->close_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->code, 1u);
  EXPECT_EQ(info->reason, "cut off");
  EXPECT_FALSE((*to_b)->close_info());
  // Cutting off closes the link but leaves its entry in the list; taking it out is not part of
  // this call.
  EXPECT_EQ(service_->served_links.size(), 2u);
  EXPECT_EQ(events_->removed, std::vector<std::string>{p2p::endpoint_id_to_hex(a)});
}

// QUIC on 127.0.0.1 with the fake network's discovery beside it.
struct LoopbackQuic : PairingTransport {
  explicit LoopbackQuic(p2p::FakeNetwork& net) : net(net) {}
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& s) override {
    p2p::EndpointConfig config;
    config.secret_key = s.secret_key;
    config.alpns = s.alpns;
    config.relay = s.relay;
    config.bind_ip = "127.0.0.1";
    auto bound = p2p::bind_endpoint(std::move(config));
    // Keeps a second reference, so the test can still use the endpoint after the service has
    // closed it and let it go.
    if (bound) endpoint = *bound;
    return bound;
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& e,
                                                         std::string_view) override {
    return net.discovery(e.id());
  }
  p2p::FakeNetwork& net;
  std::shared_ptr<p2p::Endpoint> endpoint;
};

TEST_F(Service, SwitchingOffClosesTheRealEndpointWithItsConnections) {
  auto quic = std::make_shared<LoopbackQuic>(net_);
  make_service(quic);
  pair_with(id_of(9));
  ASSERT_TRUE(enable());
  ASSERT_NE(quic->endpoint, nullptr);
  const auto address = quic->endpoint->local_address();
  EXPECT_EQ(address.ip, "127.0.0.1");

  // A machine that knows this one's address by a static table reaches it on the host ALPN.
  auto table = std::make_shared<p2p::StaticAddressLookup>();
  // The address dialed below carries just the id, so the dialer has to get the socket address from
  // this table.
  table->add(quic->endpoint->id(), address);
  p2p::EndpointConfig config;
  config.secret_key = p2p::generate_secret_key();
  config.bind_ip = "127.0.0.1";
  config.lookup = table;
  auto dialer = p2p::bind_endpoint(std::move(config));
  ASSERT_TRUE(dialer) << dialer.error().message();
  auto connected = run(
      async_connect(**dialer, p2p::EndpointAddress{quic->endpoint->id(), {}, {}}, "zelto/host/1"));
  ASSERT_TRUE(connected) << connected.error().message();
  EXPECT_FALSE((*connected)->close_info());

  // Disabling returns once the endpoint has shut down; the peer hears its connection end.
  run(disable_pairing(service_));
  EXPECT_EQ(service_->endpoint(), nullptr);
  // Finishes when the dialer's side learns of the end. The origin must be the peer, which shows
  // that the disabled machine ended the connection and not the dialer.
  auto ended = run(async_closed(**connected));
  EXPECT_EQ(ended.origin, p2p::CloseOrigin::peer);
  // What was this machine's endpoint takes no more work.
  auto after = run(async_accept(*quic->endpoint));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, p2p::ErrorCode::endpoint_closed);
  (*dialer)->close([] {});
}

// ---- the key file -------------------------------------------------------------------------------

TEST_F(Service, AMissingKeyIsMadeOwnerOnlyAsLowercaseHexWithoutALineBreak) {
  auto key = read_or_make_pairing_key(folder_);
  ASSERT_TRUE(key);
  const auto path = folder_ / "pairing-key";
  const auto text = read_file(path);
  // A key of 32 bytes takes two hex digits for each byte, 64 in all, which leaves no room for a
  // line break.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600 lets
  // the owner read and write, and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // It is kept: the next read gives the same key.
  EXPECT_EQ(read_or_make_pairing_key(folder_), key);
}

TEST_F(Service, KeyFileTexts) {
  const std::string hex(64, 'a');
  // A case without an error must decode to 32 bytes of 0xaa, whatever the surrounding whitespace
  // or letter case. The 63 digits fail as odd before their length is looked at, 66 digits decode
  // but give 33 bytes, and positions of bad characters count from 0.
  struct Case {
    std::string text;
    std::optional<std::string> error;
  } cases[] = {
      {hex + "\n", {}},
      {"  " + std::string(64, 'A') + "\r\n", {}},
      {hex.substr(0, 63), "Odd number of digits"},
      {hex + "ab", "the pairing key has the wrong length"},
      {hex.substr(0, 62) + "zz", "Invalid character 'z' at position 62"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(folder_ / "pairing-key", c.text);
    auto key = read_or_make_pairing_key(folder_);
    if (!c.error) {
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, p2p::SecretKey{[] {
        p2p::SecretKey k;
        k.fill(0xaa);
        return k;
      }()});
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), (IoError{IoErrorKind::invalid_data, *c.error}));
    }
  }
  // Through the endpoint: Storage, reported as internal, and nothing opens.
  pair_with(id_of(9));
  // The file still holds the text of the last case, so the bad digit at position 62 is what enable
  // runs into. The paired machine makes it try to open at all.
  auto result = enable();
  ASSERT_FALSE(result);
  EXPECT_EQ(debug_form(result.error()),
            "Storage(InvalidData: \"Invalid character 'z' at position 62\")");
  EXPECT_EQ(service_->endpoint(), nullptr);
}

}  // namespace
}  // namespace zelto::pairing
