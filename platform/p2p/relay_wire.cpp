/*
 * Turns relay messages into datagram bytes and back. The encoders begin with a type byte and
 * append fixed-size fields, with numbers high byte first; parse checks the length for the type
 * before it copies anything, then fills just the fields that type carries. Addresses go through
 * encode_address on the way out and read_address on the way in, so the two must change together.
 * No state is kept between calls, but a parsed packet still points into the caller's buffer.
 */
#include "platform/p2p/relay_wire.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace zelto::p2p::relay {

namespace {
constexpr std::string_view kRegisterContext = "zelto relay register v1";

// Reads an address at `d`; the number of bytes it took, or 0 when it is malformed.
std::size_t read_address(std::span<const std::uint8_t> d, SocketAddress& out) {
  // The caller takes the number returned as the offset of what follows, so bytes after the address
  // are left for it to judge. An IPv4 address takes 1 + 4 + 2 = 7 bytes, an IPv6 one 19.
  if (d.empty()) return 0;
  char text[INET6_ADDRSTRLEN] = {};
  std::size_t n = 0;
  if (d[0] == 4) {
    if (d.size() < 1 + 4 + 2) return 0;
    inet_ntop(AF_INET, d.data() + 1, text, sizeof text);
    n = 1 + 4;
  } else if (d[0] == 6) {
    if (d.size() < 1 + 16 + 2) return 0;
    inet_ntop(AF_INET6, d.data() + 1, text, sizeof text);
    n = 1 + 16;
  } else {
    return 0;
  }
  out.ip = text;
  // High byte first: 0x1e 0xa2 gives 30 * 256 + 162 = 7842.
  out.port = static_cast<std::uint16_t>(d[n] << 8 | d[n + 1]);
  return n + 2;
}

std::vector<std::uint8_t> start(Type t) {
  return {static_cast<std::uint8_t>(t)};
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
}  // namespace

std::vector<std::uint8_t> register_signed_text(const Cookie& cookie) {
  // The view leaves out the literal's closing zero, so the signed text is 23 + 40 = 63 bytes.
  // Signer and verifier must build the same bytes: changing the context makes earlier signatures
  // fail.
  std::vector<std::uint8_t> out(kRegisterContext.begin(), kRegisterContext.end());
  append(out, cookie);
  return out;
}

std::vector<std::uint8_t> encode_address(const SocketAddress& a) {
  std::vector<std::uint8_t> out;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, a.ip.c_str(), &a4) == 1) {
    out.push_back(4);
    // inet_pton stores the address in network order, so its bytes go out as they lie in memory.
    auto* b = reinterpret_cast<const std::uint8_t*>(&a4);
    out.insert(out.end(), b, b + 4);
  } else if (inet_pton(AF_INET6, a.ip.c_str(), &a6) == 1) {
    out.push_back(6);
    out.insert(out.end(), a6.s6_addr, a6.s6_addr + 16);
  } else {
    return {};
  }
  out.push_back(static_cast<std::uint8_t>(a.port >> 8));
  out.push_back(static_cast<std::uint8_t>(a.port & 0xff));
  return out;
}

std::optional<Message> parse(std::span<const std::uint8_t> d) {
  if (!is_relay_datagram(d) || d.size() > kMaxDatagram) return std::nullopt;
  Message m;
  // Type has a fixed underlying type, so it can hold a byte that names no enumerator; such a value
  // matches no case and ends at the last return.
  m.type = static_cast<Type>(d[0]);
  auto body = d.subspan(1);
  auto take_id = [&](std::span<const std::uint8_t> from) {
    std::memcpy(m.id.data(), from.data(), 32);
  };
  switch (m.type) {
    case Type::hello:
      // Compares the whole datagram, type byte included, unlike the cases below that measure the
      // body. The padding's content is not looked at.
      if (d.size() != kHelloSize) return std::nullopt;
      take_id(body);
      return m;
    case Type::challenge: {
      if (body.size() < kCookieSize) return std::nullopt;
      std::memcpy(m.cookie.data(), body.data(), kCookieSize);
      std::size_t n = read_address(body.subspan(kCookieSize), m.observed);
      // The address must end exactly at the end of the body: 40 + 7 bytes for IPv4, 40 + 19 for
      // IPv6.
      if (n == 0 || kCookieSize + n != body.size()) return std::nullopt;
      return m;
    }
    case Type::register_:
      if (body.size() != 32 + kCookieSize + kSignatureSize) return std::nullopt;
      take_id(body);
      std::memcpy(m.cookie.data(), body.data() + 32, kCookieSize);
      std::memcpy(m.signature.data(), body.data() + 32 + kCookieSize, kSignatureSize);
      return m;
    case Type::registered: {
      std::size_t n = read_address(body, m.observed);
      if (n == 0 || n + 2 != body.size()) return std::nullopt;
      m.lease = static_cast<std::uint16_t>(body[n] << 8 | body[n + 1]);
      return m;
    }
    case Type::keep_alive:
    case Type::not_registered:
      if (!body.empty()) return std::nullopt;
      return m;
    case Type::send:
    case Type::recv:
      if (body.size() <= 32) return std::nullopt;  // an empty packet is not worth forwarding
      take_id(body);
      // No copy is made: the datagram's buffer must outlive the use of m.packet.
      m.packet = body.subspan(32);
      return m;
    case Type::unknown_peer:
      if (body.size() != 32) return std::nullopt;
      take_id(body);
      return m;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> encode_hello(const EndpointId& id) {
  auto out = start(Type::hello);
  append(out, id);
  // Pads 33 bytes up to 1200. A challenge has at most 1 + 40 + 19 = 60 bytes, so the answer stays
  // far smaller than the hello.
  out.resize(kHelloSize, 0);
  return out;
}

std::vector<std::uint8_t> encode_challenge(const Cookie& cookie, const SocketAddress& observed) {
  auto out = start(Type::challenge);
  append(out, cookie);
  append(out, encode_address(observed));
  return out;
}

std::vector<std::uint8_t> encode_register(const EndpointId& id, const Cookie& cookie,
                                          const Signature& sig) {
  auto out = start(Type::register_);
  append(out, id);
  append(out, cookie);
  append(out, sig);
  return out;
}

std::vector<std::uint8_t> encode_registered(const SocketAddress& observed, std::uint16_t lease) {
  auto out = start(Type::registered);
  append(out, encode_address(observed));
  out.push_back(static_cast<std::uint8_t>(lease >> 8));
  out.push_back(static_cast<std::uint8_t>(lease & 0xff));
  return out;
}

std::vector<std::uint8_t> encode_simple(Type type) {
  return start(type);
}

std::vector<std::uint8_t> encode_unknown_peer(const EndpointId& id) {
  auto out = start(Type::unknown_peer);
  append(out, id);
  return out;
}

void append_forward(std::vector<std::uint8_t>& out, Type type, const EndpointId& id,
                    std::span<const std::uint8_t> packet) {
  // Adds to what `out` already holds and does not clear it; the header takes 33 bytes.
  out.push_back(static_cast<std::uint8_t>(type));
  append(out, id);
  append(out, packet);
}

}  // namespace zelto::p2p::relay
