#pragma once
// The relay's messages on UDP, shared by the relay server and the endpoint.
//
// Every relay datagram starts with a type byte whose two top bits are clear, so that it is never a
// QUIC v1 long header. The endpoint does not rely on that to tell them apart: ngtcp2 always lets
// its peer grease the fixed bit, so a short header may start with any byte below 0x80. Datagrams
// from the relay's address are relay messages, all others QUIC.
//
//   hello          type, endpoint id (32), zero padding up to 1200 bytes
//   challenge      type, cookie (40), the sender's address as the relay sees it
//   register       type, endpoint id (32), cookie (40), Ed25519 signature (64) of the cookie
//   registered     type, the sender's address as the relay sees it, lease in seconds (2)
//   keep-alive     type (the relay answers a bound sender's keep-alive with one)
//   send           type, destination id (32), one QUIC packet
//   recv           type, source id (32), one QUIC packet
//   unknown-peer   type, destination id (32)
//   not-registered type
//
// An address is a family byte (4 or 6), the address bytes and the port, in network order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/p2p/p2p.h"

namespace zelto::p2p::relay {

enum class Type : std::uint8_t {
  hello = 0x01,
  challenge = 0x02,
  register_ = 0x03,
  registered = 0x04,
  keep_alive = 0x05,
  send = 0x06,
  recv = 0x07,
  unknown_peer = 0x08,
  not_registered = 0x09,
};

constexpr std::uint16_t kDefaultPort = 7842;
constexpr std::size_t kHelloSize = 1200;
constexpr std::size_t kCookieSize = 40;  // 8-byte issue time in seconds, 32-byte MAC
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kMaxDatagram = 1500;
constexpr std::size_t kSendHeader = 1 + 32;
// Inner QUIC packets while an endpoint has a relay, so that a relayed datagram stays below 1452.
constexpr std::size_t kMaxInnerPacket = 1400;

using Cookie = std::array<std::uint8_t, kCookieSize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

// What the registering endpoint signs: a fixed context and the cookie.
std::vector<std::uint8_t> register_signed_text(const Cookie& cookie);

// True when the datagram is a relay message rather than a QUIC packet.
inline bool is_relay_datagram(std::span<const std::uint8_t> d) {
  return !d.empty() && (d[0] & 0xc0) == 0;
}

struct Message {
  Type type = Type::keep_alive;
  EndpointId id{};  // hello, register: the sender; send: destination; recv: source; unknown-peer
  Cookie cookie{};  // challenge, register
  Signature signature{};                 // register
  SocketAddress observed;                // challenge, registered
  std::uint16_t lease = 0;               // registered
  std::span<const std::uint8_t> packet;  // send, recv: points into the datagram that was parsed
};

// Reads one relay datagram; nothing for a malformed one (wrong length, unknown type, a bad
// address).
std::optional<Message> parse(std::span<const std::uint8_t> datagram);

std::vector<std::uint8_t> encode_hello(const EndpointId& id);
std::vector<std::uint8_t> encode_challenge(const Cookie& cookie, const SocketAddress& observed);
std::vector<std::uint8_t> encode_register(const EndpointId& id, const Cookie& cookie,
                                          const Signature& sig);
std::vector<std::uint8_t> encode_registered(const SocketAddress& observed, std::uint16_t lease);
std::vector<std::uint8_t> encode_simple(Type type);  // keep-alive, not-registered
std::vector<std::uint8_t> encode_unknown_peer(const EndpointId& id);
// send and recv: the header, then the packet.
void append_forward(std::vector<std::uint8_t>& out, Type type, const EndpointId& id,
                    std::span<const std::uint8_t> packet);

// The address in its wire form (family, bytes, port); empty when the text is not an IP address.
std::vector<std::uint8_t> encode_address(const SocketAddress& a);

}  // namespace zelto::p2p::relay
