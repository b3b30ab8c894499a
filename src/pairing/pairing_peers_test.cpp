// Two pairing services on real QUIC endpoints on 127.0.0.1 that find each other through one static
// address table, each with its own folder; their users say yes by themselves. Also the host
// connections of paired and unpaired machines, served by a real terminal host.
#include <gtest/gtest.h>

#include "host/server.h"
#include "host/wire.h"
#include "platform/p2p/bridge.h"
#include "platform/p2p/stream_bytes.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/host_state.h"
#include "src/pairing/dial.h"
#include "src/pairing/pairing_test_machines.h"
#include "src/pairing/unpair.h"

namespace zelto::pairing {
namespace {

using namespace testing;

struct Loopback : PairingTransport {
  explicit Loopback(std::shared_ptr<p2p::StaticAddressLookup> table) : table(std::move(table)) {}
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& s) override {
    p2p::EndpointConfig config;
    config.secret_key = s.secret_key;
    config.alpns = s.alpns;
    config.relay = s.relay;
    config.lookup = table;
    config.bind_ip = "127.0.0.1";
    auto bound = p2p::bind_endpoint(std::move(config));
    if (bound) table->add((*bound)->id(), (*bound)->local_address());
    return bound;
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& e,
                                                         std::string_view) override {
    return alone.discovery(e.id());
  }
  std::shared_ptr<p2p::StaticAddressLookup> table;
  p2p::FakeNetwork alone;
};

class Peers : public Machines {
 protected:
  void TearDown() override {
    Machines::TearDown();
    for (auto& ep : raw_) p2p::bridge_close_endpoint(*ep);
    if (host_) {
      std::unique_lock lock(host_->cleanups.mutex);
      host_->cleanups.idle.wait_for(lock, 10s, [&] { return host_->cleanups.running == 0; });
    }
    if (!host_dir_.empty()) fs::remove_all(host_dir_);
  }

  Machine& peer(std::string name, bool with_host = false) {
    std::shared_ptr<host::HostShared> host;
    if (with_host) {
      host_dir_ = fs::temp_directory_path() / ("zelto-host-" + random::uuid_v4_simple());
      fs::create_directories(host_dir_);
      host_ = host::make_host_shared(host_dir_, host_dir_ / "host.json", std::nullopt, {});
      host = host_;
    }
    auto& m = machine(std::make_shared<Loopback>(table_), std::move(name), nullptr, host);
    m.events->auto_answer = m.service;
    return m;
  }

  // A machine of the test's own, known by the same table.
  struct Raw {
    std::shared_ptr<p2p::Endpoint> endpoint;
    p2p::EndpointId id{};
  };
  // The dialing user sees the check code and confirms at once.
  RequestSink confirming(Machine& m, std::shared_ptr<Requests> requests) {
    auto record = sink_into(requests);
    return [record, service = std::weak_ptr(m.service)](const PairRequest& r) {
      record(r);
      if (auto s = service.lock()) answer_pairing_request(*s, r.id, true);
    };
  }

  Raw raw() {
    p2p::EndpointConfig config;
    config.secret_key = p2p::generate_secret_key();
    config.bind_ip = "127.0.0.1";
    config.lookup = table_;
    auto bound = p2p::bind_endpoint(std::move(config));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error().message());
    if (!bound) return {};
    raw_.push_back(*bound);
    return Raw{*bound, (*bound)->id()};
  }
  std::shared_ptr<p2p::Connection> connect_host(const Raw& from, Machine& to) {
    auto c = p2p::bridge_connect(*from.endpoint, p2p::EndpointAddress{to.id(), {}, {}},
                                 std::string(kHostAlpn), 10s);
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? *c : nullptr;
  }
  bool departed(const std::string& machine) {
    std::lock_guard lock(host_->sessions.mutex);
    return host_->sessions.departed_machines.contains(machine);
  }
  std::size_t served(Machine& m) {
    std::lock_guard lock(m.service->served_mutex);
    return m.service->served_links.size();
  }

  std::shared_ptr<p2p::StaticAddressLookup> table_ = std::make_shared<p2p::StaticAddressLookup>();
  std::vector<std::shared_ptr<p2p::Endpoint>> raw_;
  fs::path host_dir_;
  std::shared_ptr<host::HostShared> host_;
};

TEST_F(Peers, PairOverQuicWithTheSameCheckCodeAndAgainForTheStoredEntry) {
  auto& a = peer("desk-a");
  auto& b = peer("laptop-b");
  open_window(a);
  open_window(b);
  auto requests = std::make_shared<Requests>();
  auto paired = run(pair_with_machine(a.service, b.hex(), confirming(a, requests)));
  ASSERT_TRUE(paired) << debug_form(paired.error());
  EXPECT_EQ(*paired, (PairedMachine{"laptop-b", b.id()}));
  ASSERT_EQ(requests->list().size(), 1u);
  ASSERT_EQ(b.events->request_list().size(), 1u);
  EXPECT_EQ(requests->list()[0].check, b.events->request_list()[0].check);
  EXPECT_EQ(a.list(), PairedList{*paired});
  EXPECT_EQ(b.list(), (PairedList{{"desk-a", a.id()}}));

  // Again, after the entry was renamed here: the stored entry comes back and nothing is written.
  ASSERT_TRUE(rename_paired_machine(*a.service, b.hex(), "the laptop"));
  const auto a_file = a.file(), b_file = b.file();
  auto again = run(pair_with_machine(a.service, b.hex(), confirming(a, requests)));
  ASSERT_TRUE(again) << debug_form(again.error());
  EXPECT_EQ(*again, (PairedMachine{"the laptop", b.id()}));
  EXPECT_EQ(a.file(), a_file);
  EXPECT_EQ(b.file(), b_file);
}

TEST_F(Peers, OnlyPairedMachinesReachTheHost) {
  auto& b = peer("laptop-b", true);
  auto stranger = raw();
  auto friendly = raw();
  b.add_paired("friend", friendly.id);
  ASSERT_TRUE(run(pairing_enable(b.service, std::nullopt)));

  // Refused before any byte: no stream comes, the close says why.
  auto refused = connect_host(stranger, b);
  ASSERT_TRUE(refused);
  auto no_stream = p2p::bridge_accept_bi(*refused, 10s);
  EXPECT_FALSE(no_stream);
  auto info = p2p::bridge_wait_closed(*refused, 10s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->origin, p2p::CloseOrigin::peer);
  EXPECT_TRUE(info->application);
  EXPECT_EQ(info->code, 1u);
  EXPECT_EQ(info->reason, "refused");

  // A paired machine gets the host's greeting and hello on the stream this side opened.
  auto served_conn = connect_host(friendly, b);
  ASSERT_TRUE(served_conn);
  auto stream = p2p::bridge_accept_bi(*served_conn, 10s);
  ASSERT_TRUE(stream) << stream.error().message();
  p2p::P2pByteStream bytes(stream->recv, stream->send);
  auto hello = host::open_client_side(bytes, host::ClientHello{3, 3, "peer", true});
  ASSERT_TRUE(hello) << hello.error().error.message;
  EXPECT_EQ(hello->os, "linux");
  EXPECT_EQ(served(b), 1u);

  // Hanging up while still paired: closed 0 "done" there, and the host is not told.
  served_conn->close(0, "hung up");
  EXPECT_TRUE(eventually([&] { return served(b) == 0; }));
  EXPECT_FALSE(departed(p2p::endpoint_id_to_hex(friendly.id)));
}

TEST_F(Peers, ARemovedMachineIsCutOffAndTheHostForgetsIt) {
  auto& b = peer("laptop-b", true);
  auto cut = raw();
  auto quiet = raw();
  b.add_paired("cut", cut.id);
  b.add_paired("quiet", quiet.id);
  ASSERT_TRUE(run(pairing_enable(b.service, std::nullopt)));
  auto open_host = [&](const Raw& r) {
    auto c = connect_host(r, b);
    auto s = p2p::bridge_accept_bi(*c, 10s);
    EXPECT_TRUE(s);
    p2p::P2pByteStream bytes(s->recv, s->send);
    EXPECT_TRUE(host::open_client_side(bytes, host::ClientHello{3, 3, "peer", true}));
    return c;
  };

  // Removed by the user: cut off, and the host forgets it.
  auto cut_conn = open_host(cut);
  ASSERT_TRUE(eventually([&] { return served(b) == 1; }));
  const auto cut_hex = p2p::endpoint_id_to_hex(cut.id);
  (void)run(remove_paired_machine(b.service, cut_hex));
  auto info = p2p::bridge_wait_closed(*cut_conn, 10s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->code, 1u);
  EXPECT_EQ(info->reason, "cut off");
  EXPECT_TRUE(departed(cut_hex));
  EXPECT_TRUE(eventually([&] { return served(b) == 0; }));

  // Gone from the list while served, without a cut-off: when its connection ends the serving task
  // tells the host itself.
  auto quiet_conn = open_host(quiet);
  const auto quiet_hex = p2p::endpoint_id_to_hex(quiet.id);
  ASSERT_TRUE(change_paired_machines(b.service->paired_store, [&](PairedList& l) {
    std::erase_if(l, [&](const PairedMachine& m) { return m.endpoint_id == quiet.id; });
  }));
  EXPECT_FALSE(departed(quiet_hex));
  quiet_conn->close(0, "hung up");
  EXPECT_TRUE(eventually([&] { return departed(quiet_hex); }));
}

// host_connect's dial over QUIC to a real host, until the other machine removes this one.
TEST_F(Peers, APairedHostIsReachedOverQuicUntilTheOtherMachineRemovesThisOne) {
  auto& a = peer("desk-a");
  auto& b = peer("laptop-b", true);
  open_window(a);
  open_window(b);
  auto paired =
      run(pair_with_machine(a.service, b.hex(), confirming(a, std::make_shared<Requests>())));
  ASSERT_TRUE(paired) << debug_form(paired.error());

  hosts::HostStateConfig config;
  config.windows = std::make_shared<hosts::testing::RecordingWindows>();
  config.machine_name = [] { return std::optional<std::string>("desk-a"); };
  auto hosts = hosts::HostState::create(std::move(config));
  auto dial = [&] {
    return std::async(std::launch::async,
                      [&] { return dial_paired_host(hosts, b.hex(), *a.service); })
        .get();
  };
  auto os = dial();
  ASSERT_TRUE(os) << os.error().message();
  EXPECT_EQ(*os, "linux");
  EXPECT_TRUE(eventually([&] {
    auto state = hosts->remote_state(b.hex());
    return state && state->connected && state->way == hosts::Way::direct;
  }));
  auto sessions = hosts->request_host(b.hex(), host::req::ListSessions{});
  EXPECT_TRUE(sessions) << sessions.error().message();

  // B removes A: the connection is cut off, A forgets B, and the next dial finds no machine.
  auto removed = run(remove_paired_machine(b.service, a.hex()));
  ASSERT_TRUE(removed && *removed);
  EXPECT_TRUE(eventually([&] { return !hosts->remote_state(b.hex()); }));
  EXPECT_TRUE(eventually([&] { return a.list().empty(); }));
  auto after = dial();
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(hosts::OwnCode::notPaired));
  EXPECT_EQ(after.error().message(), "This machine is not paired with that machine (any more)");
  hosts->close_all_host_connections();
}

TEST_F(Peers, RemovingTellsThePeerThatAnswersAndNotOneThatIsGone) {
  auto& a = peer("desk-a");
  auto& b = peer("laptop-b");
  // Duplicates: here the first entry goes, there every entry of the sender.
  a.add_paired("one", b.id());
  a.add_paired("two", b.id());
  b.add_paired("desk", a.id());
  b.add_paired("desk again", a.id());
  ASSERT_TRUE(run(pairing_enable(a.service, std::nullopt)));
  ASSERT_TRUE(run(pairing_enable(b.service, std::nullopt)));
  const int b_changes = b.events->changes;
  auto told = run(remove_paired_machine(a.service, b.hex()));
  ASSERT_TRUE(told);
  EXPECT_TRUE(*told);
  EXPECT_EQ(a.list(), (PairedList{{"two", b.id()}}));
  EXPECT_TRUE(b.list().empty());
  // With nothing paired and its window closed, B's reconcile then closes its endpoint, which is a
  // change of its own: one for the removal, one for the closing.
  // (The closing's change comes after its slot is emptied.)
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(b.service->slot_mutex);
    return !b.service->endpoint_slot.has_value() && b.events->changes >= b_changes + 2;
  }));
  EXPECT_EQ(b.events->changes, b_changes + 2);
  EXPECT_EQ(a.events->removed, std::vector<std::string>{b.hex()});
  EXPECT_EQ(b.events->removed, std::vector<std::string>{a.hex()});

  // An id that is not listed, or no id at all: nothing happens.
  const int a_changes = a.events->changes;
  for (auto id : {std::string(64, 'a'), std::string("nonsense")})
    EXPECT_EQ(run(remove_paired_machine(a.service, id)), PairingResult<bool>(true));
  EXPECT_EQ(a.events->changes, a_changes);

  // The peer is gone: removed here all the same.
  run(disable_pairing(b.service));
  told = run(remove_paired_machine(a.service, b.hex()));
  EXPECT_EQ(told, PairingResult<bool>(false));
  EXPECT_TRUE(a.list().empty());
}

TEST_F(Peers, RemovingWithPairingOffIsFalseAtOnce) {
  auto& a = peer("desk-a");
  auto other = p2p::endpoint_id_of(p2p::generate_secret_key());
  a.add_paired("other", other);
  auto told = run(remove_paired_machine(a.service, p2p::endpoint_id_to_hex(other)));
  EXPECT_EQ(told, PairingResult<bool>(false));
  EXPECT_TRUE(a.list().empty());
  EXPECT_EQ(a.events->removed, std::vector<std::string>{p2p::endpoint_id_to_hex(other)});
}

}  // namespace
}  // namespace zelto::pairing
