// The relay's rules: registration, forwarding by binding, and what a sender without a binding gets.
#include "platform/p2p/relay_server.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/p2p/relay_wire.h"

namespace zelto::p2p::relay {
namespace {

// The id is computed from the secret, so secret must be declared first. Each Key{} is a new random
// identity.
struct Key {
  SecretKey secret = generate_secret_key();
  EndpointId id = endpoint_id_of(secret);

  // libsodium signs with a longer key expanded from the 32-byte seed, so the pair is derived again
  // here. The text comes from register_signed_text, as in the table's own check.
  Signature sign(const Cookie& cookie) const {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    auto text = register_signed_text(cookie);
    Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, text.data(), text.size(), sk.data());
    return sig;
  }
};

// The table reads clock through a lambda, so a test ages cookies and bindings by adding seconds
// instead of waiting.
struct RelayTable : ::testing::Test {
  std::uint64_t clock = 1000;
  Table table{[this] {
    ServerOptions o;
    o.clock = [this] { return clock; };
    // Low enough to reach in a test. The lease and cookie lifetime keep their defaults of 60 and
    // 30 seconds, which the clock steps below depend on.
    o.max_per_address = 3;
    return o;
  }()};

  // Gives nothing both when the number of replies is not one and when the reply does not parse.
  std::optional<Message> only_reply(const std::vector<std::uint8_t>& datagram,
                                    const SocketAddress& from) {
    auto out = table.handle(datagram, from);
    if (out.size() != 1) return std::nullopt;
    EXPECT_EQ(out[0].to, from);
    EXPECT_LE(out[0].data.size(), datagram.size())
        << "a reply is never larger than what it answers";
    return parse(out[0].data);
  }

  Cookie challenge(const Key& k, const SocketAddress& from) {
    auto m = only_reply(encode_hello(k.id), from);
    EXPECT_TRUE(m && m->type == Type::challenge);
    if (m) {
      EXPECT_EQ(m->observed, from);
    }
    // EXPECT does not end the test, so a failed challenge still has to return some cookie.
    return m ? m->cookie : Cookie{};
  }

  bool register_key(const Key& k, const SocketAddress& from) {
    auto cookie = challenge(k, from);
    auto m = only_reply(encode_register(k.id, cookie, k.sign(cookie)), from);
    return m && m->type == Type::registered && m->observed == from;
  }

  // Returns the raw output because a forwarded packet goes to the destination's address, which
  // only_reply would report as an error.
  std::vector<Outgoing> send(const EndpointId& to, std::string_view packet,
                             const SocketAddress& from) {
    std::vector<std::uint8_t> d;
    append_forward(d, Type::send, to,
                   std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
    return table.handle(d, from);
  }
};

// Two different IPs from the ranges reserved for documentation, so the limit per address counts
// them separately.
const SocketAddress kA{"192.0.2.10", 4000};
const SocketAddress kB{"198.51.100.20", 5000};

TEST_F(RelayTable, ForwardsBetweenBindingsWithTheSendersBoundId) {
  Key a, b;
  ASSERT_TRUE(register_key(a, kA));
  ASSERT_TRUE(register_key(b, kB));
  // The hex escape ends at the q, which is no hex digit, so the packet is five bytes long.
  auto out = send(b.id, "\xc3quic", kA);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to, kB);
  auto m = parse(out[0].data);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, Type::recv);
  // The datagram named b as its destination; what arrives names a, taken from the binding at kA.
  EXPECT_EQ(m->id, a.id);
  EXPECT_EQ(std::string(m->packet.begin(), m->packet.end()), "\xc3quic");

  // A destination without a binding.
  out = send(Key{}.id, "\xc3quic", kA);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parse(out[0].data)->type, Type::unknown_peer);
}

TEST_F(RelayTable, SendersWithoutABindingGetAtMostOneSmallReply) {
  Key a, b;
  // b is bound and a is not, so the send below fails for the sender's missing binding and not for
  // an unknown destination.
  ASSERT_TRUE(register_key(b, kB));
  const SocketAddress stranger{"203.0.113.5", 999};
  std::vector<std::uint8_t> send_one;
  append_forward(send_one, Type::send, b.id, std::vector<std::uint8_t>{0x40});
  auto hello = encode_hello(a.id);
  std::vector<std::vector<std::uint8_t>> inputs = {
      hello,
      send_one,
      encode_simple(Type::keep_alive),
      encode_register(a.id, Cookie{}, Signature{}),
      std::vector<std::uint8_t>(1200, 0x01),  // a hello of the right size with another id
      std::vector<std::uint8_t>(hello.begin(), hello.end() - 1),  // a short hello
      std::vector<std::uint8_t>(1600, 0x01),                      // above the datagram limit
      encode_registered(kA, 60),
      encode_unknown_peer(b.id),
      {0x3f},
      {}};
  // The size bound also covers the empty datagram: any reply to it would have to be empty itself.
  for (auto& in : inputs) {
    auto out = table.handle(in, stranger);
    ASSERT_LE(out.size(), 1u);
    for (auto& o : out) {
      EXPECT_EQ(o.to, stranger);
      EXPECT_LE(o.data.size(), in.size());
    }
  }
  EXPECT_EQ(only_reply(send_one, stranger)->type, Type::not_registered);
  EXPECT_EQ(table.forwarded(), 0u);
}

// Each refusal breaks one condition and keeps the others valid, so a failing line points at the
// check that was lost.
TEST_F(RelayTable, RegistrationRefusals) {
  Key a, mallory;
  // A wrong signature: a key signing for an id that is not its own.
  auto cookie = challenge(a, kA);
  EXPECT_TRUE(table.handle(encode_register(a.id, cookie, mallory.sign(cookie)), kA).empty());
  // A cookie for another address or another id.
  EXPECT_TRUE(table.handle(encode_register(a.id, cookie, a.sign(cookie)), kB).empty());
  // Issued in the same second and for the same address as the first cookie, so the id under the
  // HMAC is the only difference.
  auto cookie_m = challenge(mallory, kA);
  EXPECT_TRUE(table.handle(encode_register(a.id, cookie_m, a.sign(cookie_m)), kA).empty());
  // A stale cookie.
  clock += 31;
  // The clock is now 1031 and the cookie is from 1000: 31 seconds against a lifetime of 30.
  EXPECT_TRUE(table.handle(encode_register(a.id, cookie, a.sign(cookie)), kA).empty());
  EXPECT_EQ(table.bindings(), 0u);

  // Once bound, another key cannot take the id over from anywhere.
  ASSERT_TRUE(register_key(a, kA));
  // A challenge is given to whoever asks for an id, so this cookie is valid at kB and the
  // signature alone decides.
  auto c2 = challenge(a, kB);
  EXPECT_TRUE(table.handle(encode_register(a.id, c2, mallory.sign(c2)), kB).empty());
  Key b;
  ASSERT_TRUE(register_key(b, kB));
  // Delivery to kA shows that the failed takeover left the binding where it was, which an empty
  // reply alone would not prove.
  auto out = send(a.id, "\xc3x", kB);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to, kA);
}

TEST_F(RelayTable, BindingsLiveForTheLeaseAndKeepAlivesComeFromTheBoundAddress) {
  Key a, b;
  ASSERT_TRUE(register_key(a, kA));
  ASSERT_TRUE(register_key(b, kB));
  // A keep-alive from the rebound NAT port is refused; the endpoint registers again.
  const SocketAddress rebound{kA.ip, 4001};
  // The IP is the same and only the port differs; bindings are looked up by both.
  EXPECT_EQ(only_reply(encode_simple(Type::keep_alive), rebound)->type, Type::not_registered);
  clock += 50;
  // Accepted at 1050, which moves the end of the binding from 1060 to 1110.
  EXPECT_EQ(only_reply(encode_simple(Type::keep_alive), kA)->type, Type::keep_alive);
  clock += 50;  // a: 50 s since its keep-alive; b: 100 s since it registered
  // The sweep runs inside this same call, before the destination is looked up, so b is already
  // gone when a's packet arrives.
  EXPECT_EQ(parse(send(b.id, "\xc3x", kA).at(0).data)->type, Type::unknown_peer);
  EXPECT_EQ(table.bindings(), 1u);
  // The key moves to a new address by registering from there.
  ASSERT_TRUE(register_key(a, rebound));
  // Still one, because registering from the new address removes the old binding instead of adding
  // a second.
  EXPECT_EQ(table.bindings(), 1u);
  EXPECT_EQ(only_reply(encode_simple(Type::keep_alive), kA)->type, Type::not_registered);
}

TEST_F(RelayTable, RegistrationsFromOneAddressAreBounded) {
  // Each round needs a new key, since the same key on another port would move its binding and the
  // count would stay at one.
  for (std::uint16_t port = 1; port <= 3; ++port)
    ASSERT_TRUE(register_key(Key{}, {"192.0.2.99", port}));
  Key extra;
  // The limit applies to registration and not to the hello, so a fourth endpoint still gets its
  // cookie.
  auto cookie = challenge(extra, {"192.0.2.99", 4});
  // Cookie and signature are valid, but the address already has 3 bindings against a limit of 3,
  // so the request is dropped without a reply.
  EXPECT_TRUE(table.handle(encode_register(extra.id, cookie, extra.sign(cookie)), {"192.0.2.99", 4})
                  .empty());
  EXPECT_EQ(table.bindings(), 3u);
}

}  // namespace
}  // namespace zelto::p2p::relay
