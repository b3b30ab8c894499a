// Endpoints that know no address of each other, meeting at a real relay server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/p2p/bridge.h"
#include "platform/p2p/p2p.h"
#include "platform/p2p/quic_testing.h"
#include "platform/p2p/relay_server.h"

namespace zelto::p2p {
namespace {

using namespace std::chrono_literals;

const std::string kHost = "zelto/host/1";

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::unique_ptr<relay::Server> start_relay(std::uint16_t port = 0) {
  relay::ServerOptions o;
  o.listen_ip = "127.0.0.1";
  o.port = port;
  auto s = relay::Server::start(std::move(o));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : nullptr;
}

std::shared_ptr<Endpoint> bind(EndpointConfig c, detail::QuicTestOptions o) {
  auto ep = detail::bind_endpoint_for_testing(std::move(c), o);
  EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().message());
  return ep ? *ep : nullptr;
}

// Endpoints that stay on the relay unless `punch` is set.
std::shared_ptr<Endpoint> bind(EndpointConfig c, bool punch = false) {
  detail::QuicTestOptions o;
  o.stay_on_relay = !punch;
  return bind(std::move(c), o);
}

bool wait_registered(Endpoint& ep) {
  for (int i = 0; i < 500; ++i) {
    if (detail::relay_registration(ep)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Sends `text` one way and reads it back on the other side.
void expect_delivered(SendStream& from, RecvStream& to, std::string_view text) {
  ASSERT_TRUE(bridge_write_all(from, bytes(text)).has_value());
  std::vector<std::uint8_t> got(text.size());
  auto r = bridge_read_exact(to, got, 10s);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
}

struct Relayed : ::testing::Test {
  std::unique_ptr<relay::Server> server = start_relay();
  std::mutex seen_mutex;
  std::string seen;  // every byte the relay sent out

  void SetUp() override {
    ASSERT_TRUE(server);
    server->set_tap([this](const relay::Outgoing& o) {
      std::lock_guard lock(seen_mutex);
      seen.append(o.data.begin(), o.data.end());
    });
  }

  EndpointConfig config(std::vector<std::string> alpns) {
    EndpointConfig c;
    c.secret_key = generate_secret_key();
    c.alpns = std::move(alpns);
    c.bind_ip = "127.0.0.1";
    c.relay.host = "127.0.0.1";
    c.relay.port = server->local_address().port;
    return c;
  }
};

TEST_F(Relayed, EndpointsWithoutAddressesConnectByIdAndTheRelaySeesNoPlaintext) {
  auto listener = bind(config({kHost}));
  ASSERT_TRUE(listener);
  ASSERT_TRUE(wait_registered(*listener));
  auto observed = detail::relay_registration(*listener);
  EXPECT_EQ(*observed, listener->local_address());

  // The dialer dials at once: its own registration is still under way.
  auto dialer_config = config({});
  auto dialer = bind(dialer_config);
  ASSERT_TRUE(dialer);
  auto dialed =
      bridge_connect(*dialer, EndpointAddress{listener->id(), dialer_config.relay, {}}, kHost, 10s);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
  auto accepted = bridge_accept(*listener, 10s);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ((*dialed)->remote_id(), listener->id());
  EXPECT_EQ((*accepted)->remote_id(), dialer->id());

  for (auto* c : {dialed->get(), accepted->get()}) {
    auto paths = c->paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].kind, PathKind::relay);
    EXPECT_EQ(paths[0].remote, server->local_address());
    EXPECT_TRUE(paths[0].selected);
  }

  const std::string marker = "marker-text-that-must-stay-private-7f3a";
  auto stream = bridge_open_bi(**dialed, 5s);
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE(bridge_write_all(*stream->send, bytes(marker)).has_value());
  auto other = bridge_accept_bi(**accepted, 10s);
  ASSERT_TRUE(other.has_value());
  std::vector<std::uint8_t> got(marker.size());
  ASSERT_TRUE(bridge_read_exact(*other->recv, got, 10s).has_value());
  EXPECT_EQ(std::string(got.begin(), got.end()), marker);
  expect_delivered(*other->send, *stream->recv, marker);
  // A larger transfer: packets stay small enough for the relay's header.
  std::string bulk(300 * 1024, 'x');
  std::thread writer(
      [&] { EXPECT_TRUE(bridge_write_all(*stream->send, bytes(bulk)).has_value()); });
  std::vector<std::uint8_t> bulk_got(bulk.size());
  EXPECT_TRUE(bridge_read_exact(*other->recv, bulk_got, 20s).has_value());
  writer.join();
  EXPECT_EQ(std::count(bulk_got.begin(), bulk_got.end(), 'x'), static_cast<long>(bulk.size()));

  EXPECT_GT(server->forwarded(), 10u);
  std::lock_guard lock(seen_mutex);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.find(marker), std::string::npos);
  EXPECT_EQ(seen.find(std::string(64, 'x')), std::string::npos);
}

TEST_F(Relayed, ARelayedConnectionEchoesAgainAfterTheRelayRestarts) {
  auto listener = bind(config({kHost}));
  auto dialer_config = config({});
  auto dialer = bind(dialer_config);
  ASSERT_TRUE(listener && dialer);
  ASSERT_TRUE(wait_registered(*listener) && wait_registered(*dialer));
  auto dialed = bridge_connect(*dialer, EndpointAddress{listener->id(), {}, {}}, kHost, 10s);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
  auto accepted = bridge_accept(*listener, 10s);
  ASSERT_TRUE(accepted.has_value());
  auto a = bridge_open_bi(**dialed, 5s);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(bridge_write_all(*a->send, bytes("hello")).has_value());
  auto b = bridge_accept_bi(**accepted, 10s);
  ASSERT_TRUE(b.has_value());
  std::vector<std::uint8_t> got(5);
  ASSERT_TRUE(bridge_read_exact(*b->recv, got, 10s).has_value());

  // The relay restarts on its port with an empty table: the next packets each side sends are
  // refused, and both register again.
  auto port = server->local_address().port;
  server->stop();
  server = start_relay(port);
  ASSERT_TRUE(server);
  ASSERT_TRUE(bridge_write_all(*a->send, bytes("ping")).has_value());
  ASSERT_TRUE(bridge_write_all(*b->send, bytes("pong")).has_value());
  std::vector<std::uint8_t> ping(4), pong(4);
  auto r1 = bridge_read_exact(*b->recv, ping, 10s);
  auto r2 = bridge_read_exact(*a->recv, pong, 10s);
  ASSERT_TRUE(r1.has_value()) << r1.error().message();
  ASSERT_TRUE(r2.has_value()) << r2.error().message();
  EXPECT_EQ(std::string(ping.begin(), ping.end()), "ping");
  EXPECT_EQ(std::string(pong.begin(), pong.end()), "pong");
}

TEST_F(Relayed, ARelayedConnectionMovesToTheDirectPathAndBothWatchesSeeItOnce) {
  auto listener = bind(config({kHost}), true);
  auto dialer = bind(config({}), true);
  ASSERT_TRUE(listener && dialer);
  ASSERT_TRUE(wait_registered(*listener) && wait_registered(*dialer));
  // The first probes are lost until the watches and the echo stream are in place, so that the move
  // (a few milliseconds on loopback) cannot come before them; the round's later probes find the
  // way.
  detail::drop_direct_datagrams(*listener, true);
  detail::drop_direct_datagrams(*dialer, true);
  auto dialed = bridge_connect(*dialer, EndpointAddress{listener->id(), {}, {}}, kHost, 10s);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
  auto accepted = bridge_accept(*listener, 10s);
  ASSERT_TRUE(accepted.has_value());

  struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<PathInfo>> reports;
  };
  auto watch = [](Connection& c, Watch& w) {
    c.watch_paths(
        [&w](const std::vector<PathInfo>& p) {
          std::lock_guard lock(w.mutex);
          w.reports.push_back(p);
          w.cv.notify_all();
        },
        [] {});
  };
  Watch wd, wa;
  watch(**dialed, wd);
  watch(**accepted, wa);
  // An echo stream running across the move.
  auto a = bridge_open_bi(**dialed, 5s);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(bridge_write_all(*a->send, bytes("before")).has_value());
  auto b = bridge_accept_bi(**accepted, 10s);
  ASSERT_TRUE(b.has_value());
  std::vector<std::uint8_t> got(6);
  ASSERT_TRUE(bridge_read_exact(*b->recv, got, 10s).has_value());
  detail::drop_direct_datagrams(*listener, false);
  detail::drop_direct_datagrams(*dialer, false);

  auto moved = [](Watch& w) {
    std::unique_lock lock(w.mutex);
    return w.cv.wait_for(lock, 5s, [&] {
      return !w.reports.empty() && w.reports.back().at(0).kind == PathKind::direct;
    });
  };
  ASSERT_TRUE(moved(wd)) << "the dialer stayed on the relay";
  ASSERT_TRUE(moved(wa)) << "the listener stayed on the relay";
  auto paths = (*dialed)->paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0].kind, PathKind::direct);
  EXPECT_TRUE(paths[0].selected);
  EXPECT_EQ(paths[0].remote, listener->local_address());
  EXPECT_EQ((*accepted)->paths().at(0).remote, dialer->local_address());
  expect_delivered(*a->send, *b->recv, "after the move");
  expect_delivered(*b->send, *a->recv, "and back");
  for (auto* w : {&wd, &wa}) {
    std::lock_guard lock(w->mutex);
    ASSERT_EQ(w->reports.size(), 2u) << "the first report and the move, once";
    EXPECT_EQ(w->reports[0].at(0).kind, PathKind::relay);
  }

  // The direct path goes silent: the connection goes back to the relay and still echoes.
  detail::drop_direct_datagrams(*listener, true);
  detail::drop_direct_datagrams(*dialer, true);
  auto back = [](Watch& w) {
    std::unique_lock lock(w.mutex);
    return w.cv.wait_for(lock, 10s, [&] { return w.reports.back().at(0).kind == PathKind::relay; });
  };
  EXPECT_TRUE(back(wd)) << "the dialer did not fall back";
  EXPECT_TRUE(back(wa)) << "the listener did not fall back";
  expect_delivered(*a->send, *b->recv, "on the relay again");
  expect_delivered(*b->send, *a->recv, "both ways");
  EXPECT_EQ((*dialed)->paths().at(0).kind, PathKind::relay);
}

// A first round that cannot succeed leaves the connection on the relay; a later round, started by
// the listener's new candidates or by the dialer's periodic retry, moves it to the direct path.
TEST_F(Relayed, ALaterPunchingRoundMovesARelayedConnectionToTheDirectPath) {
  struct Case {
    const char* name;
    std::chrono::milliseconds retry;
    std::function<void(Endpoint&listener, Endpoint&dialer)> block, unblock;
    std::chrono::milliseconds blocked_for = 1s;
  };
  auto lose_direct = [](Endpoint& l, Endpoint& d) {
    detail::drop_direct_datagrams(l, true);
    detail::drop_direct_datagrams(d, true);
  };
  auto keep_direct = [](Endpoint& l, Endpoint& d) {
    detail::drop_direct_datagrams(l, false);
    detail::drop_direct_datagrams(d, false);
  };
  const Case cases[] = {
      {"the listener names a candidate nobody answers on, then its real address", 60s,
       [](Endpoint& l, Endpoint&) {
         detail::set_candidates(l, std::vector<SocketAddress>{{"127.0.0.1", 9}});
       },
       [](Endpoint& l, Endpoint&) { detail::set_candidates(l, std::nullopt); }},
      {"every direct datagram is lost, then none (same candidates)", 1500ms, lose_direct,
       keep_direct},
      // Each round says "opened" on the internal stream: far more of them than its first window.
      {"after a thousand rounds", 4ms, lose_direct, keep_direct, 4s},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::QuicTestOptions o;
    o.punch_retry = c.retry;
    auto listener = bind(config({kHost}), o);
    auto dialer = bind(config({}), o);
    ASSERT_TRUE(listener && dialer);
    ASSERT_TRUE(wait_registered(*listener) && wait_registered(*dialer));
    c.block(*listener, *dialer);
    auto dialed = bridge_connect(*dialer, EndpointAddress{listener->id(), {}, {}}, kHost, 10s);
    ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
    auto accepted = bridge_accept(*listener, 10s);
    ASSERT_TRUE(accepted.has_value());
    auto stream = bridge_open_bi(**dialed, 5s);
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE(bridge_write_all(*stream->send, bytes("x")).has_value());
    auto other = bridge_accept_bi(**accepted, 10s);
    ASSERT_TRUE(other.has_value());
    std::vector<std::uint8_t> one(1);
    ASSERT_TRUE(bridge_read_exact(*other->recv, one, 10s).has_value());
    // The first round's quick probes (or, for short retries, many rounds) are over and found
    // nothing.
    std::this_thread::sleep_for(c.blocked_for);
    ASSERT_EQ((*dialed)->paths().at(0).kind, PathKind::relay) << "the block did not hold";

    c.unblock(*listener, *dialer);
    bool direct = false;
    for (int i = 0; i < 150 && !direct; ++i) {
      std::this_thread::sleep_for(100ms);
      direct = (*dialed)->paths().at(0).kind == PathKind::direct;
    }
    ASSERT_TRUE(direct) << "no new round moved the connection";
    EXPECT_EQ((*dialed)->paths().at(0).remote, listener->local_address());
    expect_delivered(*stream->send, *other->recv, "after the later round");
    expect_delivered(*other->send, *stream->recv, "both ways");
  }
}

TEST_F(Relayed, AStaleDirectAddressDoesNotHoldUpTheRelay) {
  auto listener = bind(config({kHost}));
  auto dialer = bind(config({}));
  ASSERT_TRUE(listener && dialer);
  ASSERT_TRUE(wait_registered(*listener) && wait_registered(*dialer));
  // Nothing answers on this port: the direct attempt never completes its handshake.
  auto nobody = bind(config({}));
  ASSERT_TRUE(nobody);
  auto stale = nobody->local_address();
  nobody.reset();
  auto dialed = bridge_connect(*dialer, EndpointAddress{listener->id(), {}, {stale}}, kHost, 10s);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
  EXPECT_EQ((*dialed)->paths().at(0).kind, PathKind::relay);
  EXPECT_EQ((*dialed)->remote_id(), listener->id());
  ASSERT_TRUE(bridge_accept(*listener, 10s).has_value());
}

// A relay that follows the rules but names the endpoint `real` as `claim` on every packet it
// forwards from it, and delivers packets sent to `claim` to `real`, so that both sides hear each
// other.
struct LyingRelay {
  EndpointId claim = endpoint_id_of(generate_secret_key());
  std::mutex mutex;
  std::optional<EndpointId> real;
  relay::Table table{relay::ServerOptions{}};
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::thread loop;

  LyingRelay() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    loop = std::thread([this] {
      std::vector<std::uint8_t> buf(2048);
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        auto n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n <= 0) continue;
        if (buf[0] == static_cast<std::uint8_t>(relay::Type::send) && n > 33 &&
            std::equal(claim.begin(), claim.end(), buf.begin() + 1)) {
          std::lock_guard lock(mutex);
          if (real) std::copy(real->begin(), real->end(), buf.begin() + 1);
        }
        for (auto& o : table.handle({buf.data(), static_cast<std::size_t>(n)},
                                    {"127.0.0.1", ntohs(from.sin_port)})) {
          std::lock_guard lock(mutex);
          if (o.data[0] == static_cast<std::uint8_t>(relay::Type::recv) && real &&
              std::equal(real->begin(), real->end(), o.data.begin() + 1))
            std::copy(claim.begin(), claim.end(), o.data.begin() + 1);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          to.sin_port = htons(o.to.port);
          sendto(fd, o.data.data(), o.data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      }
    });
  }
  ~LyingRelay() {
    stop = true;
    loop.join();
    close(fd);
  }
};

TEST(RelayedByALiar, AConnectionWhoseProvenIdIsNotTheRelaysSourceIsClosed) {
  LyingRelay liar;
  auto config = [&](std::vector<std::string> alpns) {
    EndpointConfig c;
    c.secret_key = generate_secret_key();
    c.alpns = std::move(alpns);
    c.bind_ip = "127.0.0.1";
    c.relay.host = "127.0.0.1";
    c.relay.port = liar.port;
    return c;
  };
  auto listener = bind(config({kHost}));
  auto dialer = bind(config({}));
  ASSERT_TRUE(listener && dialer);
  {
    std::lock_guard lock(liar.mutex);
    liar.real = dialer->id();
  }
  ASSERT_TRUE(wait_registered(*listener) && wait_registered(*dialer));
  // The handshake completes (the liar carries both ways), and the listener then refuses the peer.
  auto dialed = bridge_connect(*dialer, EndpointAddress{listener->id(), {}, {}}, kHost, 10s);
  ASSERT_TRUE(dialed.has_value()) << dialed.error().message();
  auto closed = bridge_wait_closed(**dialed, 10s);
  ASSERT_TRUE(closed.has_value()) << "the listener kept a connection whose id the relay misnamed";
  EXPECT_EQ(closed->origin, CloseOrigin::peer);
  EXPECT_EQ(closed->reason, "the relay gave another id");
  EXPECT_FALSE(bridge_accept(*listener, 500ms).has_value());
}

TEST_F(Relayed, DialToAnIdTheRelayDoesNotKnowFails) {
  auto dialer_config = config({});
  dialer_config.limits.dial_handshake_timeout = 1500ms;
  auto dialer = bind(dialer_config);
  ASSERT_TRUE(dialer);
  ASSERT_TRUE(wait_registered(*dialer));
  auto r = bridge_connect(*dialer, EndpointAddress{endpoint_id_of(generate_secret_key()), {}, {}},
                          kHost, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::timed_out);
}

}  // namespace
}  // namespace zelto::p2p
