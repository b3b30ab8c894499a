// What callers rely on, checked against both the QUIC endpoint (over 127.0.0.1) and the in-memory
// fake, so that code tested on the fake behaves the same on the real transport.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/p2p/bridge.h"
#include "platform/p2p/fake.h"
#include "platform/p2p/p2p.h"
#include "platform/p2p/stream_bytes.h"

namespace zelto::p2p {
namespace {

using namespace std::chrono_literals;

const std::string kPair = "zelto/pair/1";
const std::string kHost = "zelto/host/1";

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

enum class Kind { quic, fake };

class Contract : public ::testing::TestWithParam<Kind> {
 protected:
  std::shared_ptr<Endpoint> make(std::vector<std::string> alpns) {
    auto key = generate_secret_key();
    if (GetParam() == Kind::fake) return net_.endpoint(key, std::move(alpns));
    EndpointConfig c;
    c.secret_key = key;
    c.alpns = std::move(alpns);
    c.bind_ip = "127.0.0.1";
    auto ep = bind_endpoint(std::move(c));
    EXPECT_TRUE(ep.has_value());
    return ep ? *ep : nullptr;
  }
  EndpointAddress address_of(Endpoint& ep) { return {ep.id(), std::nullopt, {ep.local_address()}}; }

  void SetUp() override {
    server = make({kPair, kHost});
    client = make({});
  }
  std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> connect(
      const std::string& alpn = kHost) {
    auto d = bridge_connect(*client, address_of(*server), alpn, 5s);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
    auto a = bridge_accept(*server, 5s);
    EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().message());
    if (!d || !a) return {};
    return {*d, *a};
  }

  FakeNetwork net_;
  std::shared_ptr<Endpoint> server;
  std::shared_ptr<Endpoint> client;
};

TEST_P(Contract, BothSidesSeeEachOthersIdAndTheAlpn) {
  for (const auto& alpn : {kPair, kHost}) {
    auto [d, a] = connect(alpn);
    ASSERT_TRUE(d && a);
    EXPECT_EQ(d->remote_id(), server->id());
    EXPECT_EQ(a->remote_id(), client->id());
    EXPECT_EQ(d->alpn(), alpn);
    EXPECT_EQ(a->alpn(), alpn);
  }
}

TEST_P(Contract, UnknownAlpnFailsAndNeverReachesAccept) {
  auto r = bridge_connect(*client, address_of(*server), "zelto/other/1", 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::handshake_failed);
  EXPECT_FALSE(bridge_accept(*server, 200ms).has_value());
}

TEST_P(Contract, AcceptThatTimedOutDoesNotLoseTheNextConnection) {
  auto early = bridge_accept(*server, 100ms);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, ErrorCode::timed_out);
  auto d = bridge_connect(*client, address_of(*server), kPair, 5s);
  ASSERT_TRUE(d.has_value());
  auto a = bridge_accept(*server, 5s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)->remote_id(), client->id());
}

TEST_P(Contract, StreamReachesThePeerWithItsFirstByte) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  auto opened = bridge_open_bi(*a, 5s);
  ASSERT_TRUE(opened.has_value());
  // Nothing written yet: the peer has no stream to accept.
  EXPECT_FALSE(bridge_accept_bi(*d, 200ms).has_value());
  ASSERT_TRUE(bridge_write_all(*opened->send, bytes("\x02ZELTO-HOST\x03")).has_value());
  auto taken = bridge_accept_bi(*d, 5s);
  ASSERT_TRUE(taken.has_value());
  std::array<std::uint8_t, 12> greeting{};
  ASSERT_TRUE(bridge_read_exact(*taken->recv, greeting, 5s).has_value());
  EXPECT_EQ(std::string(greeting.begin(), greeting.end()), "\x02ZELTO-HOST\x03");
}

TEST_P(Contract, FinishGivesACleanEndAfterTheData) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  auto s = bridge_open_bi(*d, 5s);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(bridge_write_all(*s->send, bytes("pair")).has_value());
  ASSERT_TRUE(bridge_finish(*s->send).has_value());
  auto t = bridge_accept_bi(*a, 5s);
  ASSERT_TRUE(t.has_value());
  auto all = bridge_read_to_end(*t->recv, 100, 5s);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(std::string(all->begin(), all->end()), "pair");
  std::array<std::uint8_t, 8> more{};
  auto exact = bridge_read_exact(*t->recv, more, 5s);
  ASSERT_FALSE(exact.has_value());
  EXPECT_EQ(exact.error().code, ErrorCode::unexpected_end);
}

TEST_P(Contract, ResetStreamFailsThePeersRead) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  auto s = bridge_open_bi(*d, 5s);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(bridge_write_all(*s->send, bytes("x")).has_value());
  auto t = bridge_accept_bi(*a, 5s);
  ASSERT_TRUE(t.has_value());
  std::array<std::uint8_t, 1> one{};
  ASSERT_TRUE(bridge_read_exact(*t->recv, one, 5s).has_value());
  s->send->reset(7);
  std::array<std::uint8_t, 4> buf{};
  auto r = bridge_read(*t->recv, buf, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::stream_reset);
  EXPECT_EQ(r.error().stream_code, 7u);
  // As a byte stream's error the reset is `other`, as a socket's reset connection is.
  std::array<char, 4> chars{};
  auto again = P2pByteStream(t->recv, nullptr).read_some(chars);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, platform::IoErrorKind::other);
}

TEST_P(Contract, CloseCodeAndReasonReachThePeerAndEndItsWaits) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  std::thread closer([a = a] {
    std::this_thread::sleep_for(50ms);
    a->close(1, "cut off");
  });
  auto waited = bridge_accept_bi(*d, 5s);
  closer.join();
  ASSERT_FALSE(waited.has_value());
  ASSERT_TRUE(waited.error().close.has_value());
  EXPECT_EQ(waited.error().close->code, 1u);
  auto seen = bridge_wait_closed(*d, 5s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->origin, CloseOrigin::peer);
  EXPECT_TRUE(seen->application);
  EXPECT_EQ(seen->code, 1u);
  EXPECT_EQ(seen->reason, "cut off");
  EXPECT_EQ(a->close_info()->origin, CloseOrigin::local);
  // A second close changes nothing.
  a->close(0, "done");
  EXPECT_EQ(bridge_wait_closed(*a, 1s)->reason, "cut off");
}

TEST_P(Contract, WritesAfterThePeerClosedFailWithTheClose) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  auto s = bridge_open_bi(*d, 5s);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(bridge_write_all(*s->send, bytes("hello")).has_value());
  a->close(1, "refused");
  ASSERT_TRUE(bridge_wait_closed(*d, 5s).has_value());
  // A write may still be taken into the queue; the flush after it reports the close.
  auto w = bridge_write_all(*s->send, bytes("more"));
  auto f = bridge_flush(*s->send);
  auto e = !w ? w.error() : f.error();
  ASSERT_FALSE(w.has_value() && f.has_value());
  EXPECT_EQ(e.code, ErrorCode::connection_closed);
  ASSERT_TRUE(e.close.has_value());
  EXPECT_EQ(e.close->reason, "refused");
  // A closed connection too; broken_pipe is a stopped stream's alone.
  P2pByteStream writer(nullptr, s->send);
  auto w2 = writer.write_all("more");
  auto f2 = writer.flush();
  ASSERT_FALSE(w2.has_value() && f2.has_value());
  EXPECT_EQ((!w2 ? w2.error() : f2.error()).kind, platform::IoErrorKind::other);
}

TEST_P(Contract, DroppingTheLastHandleClosesWithCodeZero) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  d.reset();
  auto seen = bridge_wait_closed(*a, 5s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->origin, CloseOrigin::peer);
  EXPECT_EQ(seen->code, 0u);
}

TEST_P(Contract, PathWatchSeesADirectPathAndEndsWithTheConnection) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  std::mutex m;
  std::condition_variable cv;
  std::vector<PathInfo> last;
  bool ended = false;
  d->watch_paths(
      [&](const std::vector<PathInfo>& p) {
        std::lock_guard l(m);
        last = p;
        cv.notify_all();
      },
      [&] {
        std::lock_guard l(m);
        ended = true;
        cv.notify_all();
      });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return !last.empty(); }));
    EXPECT_EQ(last[0].kind, PathKind::direct);
    EXPECT_TRUE(last[0].selected);
  }
  a->close(0, "done");
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, 5s, [&] { return ended; }));
}

TEST_P(Contract, EndpointCloseEndsConnectionsAndLaterCalls) {
  auto [d, a] = connect();
  ASSERT_TRUE(d && a);
  bridge_close_endpoint(*server);
  auto mine = bridge_wait_closed(*a, 5s);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->origin, CloseOrigin::endpoint_closed);
  auto theirs = bridge_wait_closed(*d, 5s);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->origin, CloseOrigin::peer);
  auto late = bridge_accept(*server, 1s);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ErrorCode::endpoint_closed);
}

INSTANTIATE_TEST_SUITE_P(P2p, Contract, ::testing::Values(Kind::quic, Kind::fake),
                         [](const auto& info) {
                           return info.param == Kind::quic ? "Quic" : "Fake";
                         });

TEST(P2pFake, UnreachableMachineTimesOut) {
  FakeNetwork net;
  auto a = net.endpoint(generate_secret_key(), {kHost});
  auto b = net.endpoint(generate_secret_key(), {});
  net.set_reachable(a->id(), false);
  auto r = bridge_connect(*b, {a->id(), std::nullopt, {}}, kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::timed_out);
  net.set_reachable(a->id(), true);
  EXPECT_TRUE(bridge_connect(*b, {a->id(), std::nullopt, {}}, kHost, 5s).has_value());
}

}  // namespace
}  // namespace zelto::p2p
