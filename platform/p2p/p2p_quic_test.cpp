// The QUIC endpoint over real UDP sockets on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/p2p/bridge.h"
#include "platform/p2p/p2p.h"
#include "platform/p2p/quic_testing.h"

namespace zelto::p2p {
namespace {

using namespace std::chrono_literals;

const std::string kPair = "zelto/pair/1";
const std::string kHost = "zelto/host/1";

EndpointConfig config_for(std::vector<std::string> alpns = {kPair, kHost}) {
  EndpointConfig c;
  c.secret_key = generate_secret_key();
  c.alpns = std::move(alpns);
  c.bind_ip = "127.0.0.1";
  return c;
}

std::shared_ptr<Endpoint> bind_or_die(EndpointConfig c) {
  auto ep = bind_endpoint(std::move(c));
  EXPECT_TRUE(ep.has_value()) << (ep ? "" : ep.error().message());
  return ep ? *ep : nullptr;
}

EndpointAddress address_of(Endpoint& ep) {
  return EndpointAddress{ep.id(), std::nullopt, {ep.local_address()}};
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// A listening endpoint and a dialing endpoint, each on its own loopback port.
struct Pair : ::testing::Test {
  std::shared_ptr<Endpoint> server = bind_or_die(config_for());
  std::shared_ptr<Endpoint> client = bind_or_die(config_for({}));

  // Dials the server on `alpn` and returns both ends.
  std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>> connect(
      const std::string& alpn = kHost) {
    auto dialed = bridge_connect(*client, address_of(*server), alpn, 5s);
    EXPECT_TRUE(dialed.has_value()) << (dialed ? "" : dialed.error().message());
    if (!dialed) return {};
    auto accepted = bridge_accept(*server, 5s);
    EXPECT_TRUE(accepted.has_value()) << (accepted ? "" : accepted.error().message());
    if (!accepted) return {};
    return {*dialed, *accepted};
  }
};

TEST_F(Pair, RightIdConnectsAndBothSidesSeeIdsAndAlpn) {
  for (const auto& alpn : {kPair, kHost}) {
    auto [dialer, acceptor] = connect(alpn);
    ASSERT_TRUE(dialer && acceptor);
    EXPECT_EQ(dialer->remote_id(), server->id());
    EXPECT_EQ(acceptor->remote_id(), client->id());
    EXPECT_EQ(dialer->alpn(), alpn);
    EXPECT_EQ(acceptor->alpn(), alpn);
    auto paths = dialer->paths();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].kind, PathKind::direct);
    EXPECT_TRUE(paths[0].selected);
    EXPECT_EQ(paths[0].remote, server->local_address());
  }
}

TEST_F(Pair, DialFailures) {
  // A wrong expected id: the server is reached but proves another key.
  EndpointAddress wrong = address_of(*server);
  wrong.id = endpoint_id_of(generate_secret_key());
  auto r = bridge_connect(*client, wrong, kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::wrong_peer);

  // An ALPN the server does not accept.
  r = bridge_connect(*client, address_of(*server), "zelto/nope/1", 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::handshake_failed) << r.error().message();

  // No address known at all.
  r = bridge_connect(*client, EndpointAddress{server->id(), std::nullopt, {}}, kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::unreachable);

  // None of these reached the accept queue.
  auto none = bridge_accept(*server, 300ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, ErrorCode::timed_out);
}

TEST_F(Pair, ClientWithoutCertificateIsRefused) {
  auto c = config_for({});
  auto anon =
      detail::bind_endpoint_for_testing(c, detail::QuicTestOptions{.without_certificate = true});
  ASSERT_TRUE(anon.has_value());
  auto r = bridge_connect(**anon, address_of(*server), kHost, 5s);
  if (r) {
    // In TLS 1.3 the dialer finishes before the server has checked its certificate; the server's
    // refusal then ends the connection.
    auto seen = bridge_wait_closed(**r, 5s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->origin, CloseOrigin::peer);
    EXPECT_FALSE(seen->application);
  }
  auto none = bridge_accept(*server, 300ms);
  EXPECT_FALSE(none.has_value());
}

TEST_F(Pair, AddressLookupFindsTheServer) {
  auto lookup = std::make_shared<StaticAddressLookup>();
  lookup->add(server->id(), server->local_address());
  auto c = config_for({});
  c.lookup = lookup;
  auto dialer = bind_or_die(c);
  auto r = bridge_connect(*dialer, EndpointAddress{server->id(), std::nullopt, {}}, kPair, 5s);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)->remote_id(), server->id());
}

TEST_F(Pair, ServerOpenedStreamWithFinAndExactReads) {
  auto [dialer, acceptor] = connect();
  ASSERT_TRUE(dialer && acceptor);
  // The serving side opens the stream and speaks first, as a host does.
  auto opened = bridge_open_bi(*acceptor, 5s);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(bridge_write_all(*opened->send, bytes("hello, dialer")).has_value());
  ASSERT_TRUE(bridge_finish(*opened->send).has_value());

  auto taken = bridge_accept_bi(*dialer, 5s);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  std::array<std::uint8_t, 7> head{};
  ASSERT_TRUE(bridge_read_exact(*taken->recv, head, 5s).has_value());
  EXPECT_EQ(std::string(head.begin(), head.end()), "hello, ");
  // Asking for more than is left ends with unexpected_end, after the rest was taken.
  std::array<std::uint8_t, 10> rest{};
  auto r = bridge_read_exact(*taken->recv, rest, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::unexpected_end);
  std::array<std::uint8_t, 4> after{};
  auto end = bridge_read(*taken->recv, after, 5s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 0u) << "a finished stream keeps reading as ended";

  // The answer travels back on the same stream.
  ASSERT_TRUE(bridge_write_all(*taken->send, bytes("hi")).has_value());
  ASSERT_TRUE(bridge_finish(*taken->send).has_value());
  auto back = bridge_read_to_end(*opened->recv, 1024, 5s);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), "hi");
  // Writing after finish is refused.
  auto late = bridge_write_all(*opened->send, bytes("x"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ErrorCode::stream_finished);
}

TEST_F(Pair, SixteenMebibyteWriteArrivesIntact) {
  auto [dialer, acceptor] = connect();
  ASSERT_TRUE(dialer && acceptor);
  auto opened = bridge_open_bi(*dialer, 5s);
  ASSERT_TRUE(opened.has_value());
  std::vector<std::uint8_t> big(16u * 1024 * 1024 + 5);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  std::thread writer([&] {
    EXPECT_TRUE(bridge_write_all(*opened->send, big).has_value());
    EXPECT_TRUE(bridge_finish(*opened->send).has_value());
  });
  auto taken = bridge_accept_bi(*acceptor, 5s);
  ASSERT_TRUE(taken.has_value());
  auto got = bridge_read_to_end(*taken->recv, big.size(), 30s);
  writer.join();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), big.size());
  EXPECT_TRUE(*got == big);
}

TEST_F(Pair, StreamWaitsFailWithThePeersClose) {
  // A dialer waiting for the host's stream learns that it was refused (code 1).
  auto [dialer, acceptor] = connect();
  ASSERT_TRUE(dialer && acceptor);
  std::thread closer([&, a = acceptor] {
    std::this_thread::sleep_for(100ms);
    a->close(1, "refused");
  });
  auto r = bridge_accept_bi(*dialer, 5s);
  closer.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::connection_closed);
  ASSERT_TRUE(r.error().close.has_value());
  EXPECT_EQ(r.error().close->code, 1u);
  EXPECT_EQ(r.error().close->origin, CloseOrigin::peer);
}

TEST(P2pQuic, IdleTimeoutEndsQuietConnections) {
  auto sc = config_for();
  sc.limits.idle_timeout = 500ms;
  sc.limits.keep_alive = 0ms;
  auto cc = config_for({});
  cc.limits = sc.limits;
  auto server = bind_or_die(sc);
  auto client = bind_or_die(cc);
  auto dialed = bridge_connect(*client, address_of(*server), kHost, 5s);
  ASSERT_TRUE(dialed.has_value());
  auto accepted = bridge_accept(*server, 5s);
  ASSERT_TRUE(accepted.has_value());
  auto seen = bridge_wait_closed(**dialed, 10s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->origin, CloseOrigin::idle_timeout);
  auto other = bridge_wait_closed(**accepted, 10s);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->origin, CloseOrigin::idle_timeout);
}

TEST(P2pQuic, KeepAlivesHoldAQuietConnectionOpen) {
  auto sc = config_for();
  sc.limits.idle_timeout = 600ms;
  sc.limits.keep_alive = 150ms;
  auto cc = config_for({});
  cc.limits = sc.limits;
  auto server = bind_or_die(sc);
  auto client = bind_or_die(cc);
  auto dialed = bridge_connect(*client, address_of(*server), kHost, 5s);
  ASSERT_TRUE(dialed.has_value());
  // Three idle times without a byte of application data.
  EXPECT_FALSE(bridge_wait_closed(**dialed, 1800ms).has_value());
  EXPECT_FALSE((*dialed)->close_info().has_value());
}

TEST(P2pQuic, HandshakeTimeLimitWhenNobodyAnswers) {
  // A bound UDP socket that never answers.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len);
  auto cc = config_for({});
  cc.limits.dial_handshake_timeout = 700ms;
  auto client = bind_or_die(cc);
  auto start = std::chrono::steady_clock::now();
  auto r = bridge_connect(*client,
                          EndpointAddress{endpoint_id_of(generate_secret_key()),
                                          std::nullopt,
                                          {SocketAddress{"127.0.0.1", ntohs(sa.sin_port)}}},
                          kHost, 10s);
  auto took = std::chrono::steady_clock::now() - start;
  close(silent);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::timed_out) << r.error().message();
  EXPECT_LT(took, 5s);
}

TEST(P2pQuic, DialGivenUpByItsCallerStopsItsHandshake) {
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len);
  auto client = bind_or_die(config_for({}));  // the dial's own limit is 30 s
  auto r = bridge_connect(*client,
                          EndpointAddress{endpoint_id_of(generate_secret_key()),
                                          std::nullopt,
                                          {SocketAddress{"127.0.0.1", ntohs(sa.sin_port)}}},
                          kHost, 200ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::timed_out);
  // The abandoned handshake is closed and forgotten long before its own limit.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (detail::connection_count(*client) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(detail::connection_count(*client), 0u);
  close(silent);
}

TEST_F(Pair, EndpointCloseEndsConnectionsAndReleasesTheSocket) {
  auto [dialer, acceptor] = connect();
  ASSERT_TRUE(dialer && acceptor);
  auto port = server->local_address().port;
  bridge_close_endpoint(*server);
  auto mine = bridge_wait_closed(*acceptor, 5s);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->origin, CloseOrigin::endpoint_closed);
  auto theirs = bridge_wait_closed(*dialer, 5s);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->origin, CloseOrigin::peer);
  EXPECT_EQ(theirs->reason, "endpoint closed");
  // The port is free again, and the closed endpoint refuses work.
  auto c = config_for();
  c.port = port;
  auto again = bind_endpoint(c);
  EXPECT_TRUE(again.has_value()) << (again ? "" : again.error().message());
  auto late = bridge_accept(*server, 1s);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ErrorCode::endpoint_closed);
  auto open = bridge_open_bi(*acceptor, 1s);
  EXPECT_FALSE(open.has_value());
}

TEST(P2pQuic, EndpointCloseLeavesNoDescriptorOpen) {
  auto count_fds = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  // Warm up one-time allocations (GnuTLS, the random source) before counting.
  {
    auto warm = bind_or_die(config_for());
    bridge_close_endpoint(*warm);
  }
  auto before = count_fds();
  {
    auto server = bind_or_die(config_for());
    auto client = bind_or_die(config_for({}));
    auto d = bridge_connect(*client, address_of(*server), kHost, 5s);
    ASSERT_TRUE(d.has_value());
    bridge_close_endpoint(*client);
    bridge_close_endpoint(*server);
  }
  EXPECT_EQ(count_fds(), before);
}

TEST(P2pQuic, PerRemoteLimitRefusesTheFifthConnection) {
  auto server = bind_or_die(config_for());
  auto client = bind_or_die(config_for({}));
  std::vector<std::shared_ptr<Connection>> held;
  for (int i = 0; i < 4; ++i) {
    auto d = bridge_connect(*client, address_of(*server), kHost, 5s);
    ASSERT_TRUE(d.has_value()) << i;
    auto a = bridge_accept(*server, 5s);
    ASSERT_TRUE(a.has_value()) << i;
    held.push_back(*d);
    held.push_back(*a);
  }
  auto fifth = bridge_connect(*client, address_of(*server), kHost, 5s);
  if (fifth) {
    // The dialer may finish its side of the handshake first; the refusal then closes it.
    auto seen = bridge_wait_closed(**fifth, 5s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_FALSE(seen->application);
  }
  EXPECT_FALSE(bridge_accept(*server, 300ms).has_value());
  // Another machine is not held to this machine's count.
  auto other = bind_or_die(config_for({}));
  EXPECT_TRUE(bridge_connect(*other, address_of(*server), kHost, 5s).has_value());
}

TEST(P2pQuic, IncomingLimitDropsConnectionsBeyondIt) {
  auto sc = config_for();
  sc.limits.max_incoming = 2;
  auto server = bind_or_die(sc);
  std::vector<std::shared_ptr<Endpoint>> dialers;
  std::vector<std::shared_ptr<Connection>> held;
  for (int i = 0; i < 2; ++i) {
    dialers.push_back(bind_or_die(config_for({})));
    auto d = bridge_connect(*dialers.back(), address_of(*server), kHost, 5s);
    ASSERT_TRUE(d.has_value()) << i;
    held.push_back(*d);
  }
  // The third dialer's first packets are dropped, so its handshake runs out of time.
  auto cc = config_for({});
  cc.limits.handshake_timeout = 600ms;
  auto third = bind_or_die(cc);
  auto r = bridge_connect(*third, address_of(*server), kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::timed_out);
  // Once one ends, there is room again.
  held[0]->close(0, "done");
  ASSERT_TRUE(bridge_wait_closed(*held[0], 5s).has_value());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(bridge_connect(*third, address_of(*server), kHost, 5s).has_value());
}

TEST_F(Pair, ALookupAddedAfterBindServesDialsById) {
  EndpointAddress by_id{server->id(), std::nullopt, {}};
  auto r = bridge_connect(*client, by_id, kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::unreachable);
  auto table = std::make_shared<StaticAddressLookup>();
  table->add(server->id(), server->local_address());
  client->add_lookup(table);
  r = bridge_connect(*client, by_id, kHost, 5s);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ((*r)->remote_id(), server->id());
}

TEST(P2pQuic, RelayThatNeverResolvesFailsTheDialWithTheReason) {
  auto c = config_for({});
  c.relay.host = "relay0.zelto.invalid";
  auto client = bind_or_die(c);  // opens although its relay cannot be reached
  auto r = bridge_connect(
      *client, EndpointAddress{endpoint_id_of(generate_secret_key()), c.relay, {}}, kHost, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::unreachable);
  EXPECT_THAT(
      r.error().message(),
      ::testing::StartsWith(
          "No direct address is known and the relay relay0.zelto.invalid could not be reached: "));
  // A dial that names another relay than the endpoint's own.
  r = bridge_connect(
      *client,
      EndpointAddress{endpoint_id_of(generate_secret_key()), RelaySetting{"other.invalid"}, {}},
      kHost, 5s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::unsupported);
}

TEST_F(Pair, BridgeUnderLoadManyStreamsBothWays) {
  auto [dialer, acceptor] = connect();
  ASSERT_TRUE(dialer && acceptor);
  constexpr int kStreams = 8;
  constexpr std::size_t kBytes = 2u * 1024 * 1024;
  std::atomic<int> good{0};
  std::thread echo([&, a = acceptor] {
    std::vector<std::thread> workers;
    for (int i = 0; i < kStreams; ++i) {
      auto s = bridge_accept_bi(*a, 10s);
      if (!s) return;
      workers.emplace_back([s = *s] {
        std::vector<std::uint8_t> buf(32 * 1024);
        for (;;) {
          auto n = bridge_read(*s.recv, buf);
          if (!n || *n == 0) break;
          if (!bridge_write_all(*s.send, std::span(buf.data(), *n))) return;
        }
        (void)bridge_finish(*s.send);
      });
    }
    for (auto& w : workers) w.join();
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.emplace_back([&, i, d = dialer] {
      auto s = bridge_open_bi(*d, 5s);
      if (!s) return;
      std::vector<std::uint8_t> data(kBytes);
      for (std::size_t j = 0; j < data.size(); ++j) data[j] = static_cast<std::uint8_t>(j * 31 + i);
      std::thread w([&] {
        for (std::size_t off = 0; off < data.size(); off += 100'000)
          if (!bridge_write_all(
                  *s->send,
                  std::span(data).subspan(off, std::min<std::size_t>(100'000, data.size() - off))))
            return;
        (void)bridge_finish(*s->send);
      });
      auto back = bridge_read_to_end(*s->recv, kBytes, 30s);
      w.join();
      if (back && *back == data) ++good;
    });
  }
  for (auto& c : clients) c.join();
  echo.join();
  EXPECT_EQ(good.load(), kStreams);
}

TEST(P2pBridge, RefusesToBlockOnTheTransportThread) {
  auto server = bind_or_die(config_for());
  std::promise<Result<std::shared_ptr<Connection>>> inner;
  auto client = bind_or_die(config_for({}));
  client->connect(address_of(*server), kHost, [&](Result<std::shared_ptr<Connection>> r) {
    // A blocking wait here would deadlock the endpoint; the bridge says so instead.
    inner.set_value(bridge_accept(*client, 1s));
    (void)r;
  });
  auto r = inner.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, ErrorCode::wrong_thread);
}

}  // namespace
}  // namespace zelto::p2p
