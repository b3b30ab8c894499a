/*
 * Holds the plain values the peer-to-peer code passes around: endpoint ids and keys, socket
 * addresses, error messages, and two small locked objects. An endpoint id is an ed25519 public key
 * derived from a secret key, and is written as hex or base32. Text from elsewhere is checked
 * strictly on the way in and gives an empty result when it doesn't fit. Functions that use
 * libsodium first make sure it is initialised, so callers need no set-up call. The cancel object
 * settles a race between cancelling and claiming, and the address table answers lookups from what
 * was added.
 */
#include "platform/p2p/p2p.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "platform/p2p/internal.h"

namespace zelto::p2p {

namespace {
// One flag per thread, false until that thread marks itself; marking one thread doesn't affect the
// others.
thread_local bool transport_thread = false;

void ensure_sodium() {
  // The static makes this run once, even with several threads arriving together. sodium_init gives
  // 1 when the library was already set up, so just a negative result is a failure, and each later
  // call throws again.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

void detail::mark_transport_thread() {
  transport_thread = true;
}

bool on_transport_thread() {
  return transport_thread;
}

std::string endpoint_id_to_hex(const EndpointId& id) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : id) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// Takes 64 digits in either case and doesn't check that the bytes are a valid key, which
// `endpoint_id_from_text` does.
std::optional<EndpointId> endpoint_id_from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  EndpointId id{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(text[2 * i]);
    int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make a byte: "a3" gives 10 << 4 | 3, which is 163.
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

namespace {
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kBase32Length = 52;  // 256 bits in 5-bit digits, the last with 4 zero bits

int base32_digit(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Stricter than `endpoint_id_from_hex`: an upper-case digit is refused.
std::optional<EndpointId> lowercase_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return endpoint_id_from_hex(text);
}

// 52 digits of 5 bits are 260 bits: 32 whole bytes and 4 bits over. The fixed length is what keeps
// `out` within the array.
std::optional<EndpointId> base32(std::string_view text) {
  if (text.size() != kBase32Length) return std::nullopt;
  EndpointId id{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t out = 0;
  for (char c : text) {
    int d = base32_digit(c);
    if (d < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(d);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      id[out++] = static_cast<std::uint8_t>(acc >> bits);
      // Keeps just the bits not yet written, fewer than 8, so the next shift can't overflow.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;  // the trailing bits of a canonical encoding are zero
  return id;
}
}  // namespace

std::string endpoint_id_to_base32(const EndpointId& id) {
  std::string out;
  out.reserve(kBase32Length);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : id) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32[(acc >> bits) & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  // 256 bits fill 51 digits and leave 1 bit, which moves to the top of the last digit. That digit
  // is therefore 0 or 16, written 'a' or 'q'.
  if (bits > 0) out.push_back(kBase32[(acc << (5 - bits)) & 31]);
  return out;
}

// The length picks the format: 64 characters are hex, and anything else must pass as base32. The
// mDNS cache reads instance labels through here, so a label that isn't a key is ignored there.
std::optional<EndpointId> endpoint_id_from_text(std::string_view text) {
  auto id = text.size() == 64 ? lowercase_hex(text) : base32(text);
  if (!id) return std::nullopt;
  ensure_sodium();
  // Many 32-byte values are not usable ed25519 points; this refuses them here, before one is used
  // as an id.
  if (crypto_core_ed25519_is_valid_point(id->data()) != 1) return std::nullopt;
  return id;
}

// The secret is the seed of the key pair, so the same secret gives the same id each time.
EndpointId endpoint_id_of(const SecretKey& secret) {
  ensure_sodium();
  EndpointId pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
  // The expanded secret key is a by-product. It is wiped with sodium_memzero because a compiler
  // may drop a plain memset of a buffer that is not read again.
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

SecretKey generate_secret_key() {
  ensure_sodium();
  SecretKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

std::string SocketAddress::to_string() const {
  // An IPv6 address has colons of its own; the brackets set the port apart, and
  // `parse_socket_address` expects them.
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

// Reads a numeric address with its port; host names are refused, as nothing is resolved here.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1) return std::nullopt;
  } else {
    // Splitting at the last colon leaves the rest of an unbracketed IPv6 address as the host,
    // which then fails as IPv4.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    in_addr a4{};
    if (inet_pton(AF_INET, std::string(host).c_str(), &a4) != 1) return std::nullopt;
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be digits: "80x" stops early and "70000" is out of range. Port 0 is
  // refused too.
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
    return std::nullopt;
  return SocketAddress{std::string(host), static_cast<std::uint16_t>(port)};
}

// Builds one sentence from the code, then the peer's reason in brackets if a close carries one,
// then the detail after a colon. A timeout with both reads "The connection timed out (reason):
// detail".
std::string Error::message() const {
  std::string base;
  switch (code) {
    case ErrorCode::invalid_input:
      base = "The connection settings are not valid";
      break;
    case ErrorCode::bind_failed:
      base = "The network port could not be opened";
      break;
    case ErrorCode::unreachable:
      if (!detail.empty()) {
        // The detail says why no way was left, as a sentence of its own.
        std::string text = detail;
        // "no relay" becomes "No relay". The test for an empty detail above makes sure there is a
        // first character.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text;
      }
      base = "No address is known for the other machine";
      break;
    case ErrorCode::unsupported:
      base = "The other machine uses a relay other than this machine's";
      break;
    case ErrorCode::handshake_failed:
      base = "The secure handshake with the other machine failed";
      break;
    case ErrorCode::wrong_peer:
      base = "The other machine is not the one that was asked for";
      break;
    case ErrorCode::timed_out:
      base = "The other machine did not answer in time";
      break;
    case ErrorCode::connection_closed: {
      if (!close) {
        base = "The connection has ended";
        break;
      }
      switch (close->origin) {
        case CloseOrigin::local:
          base = "The connection was closed on this machine";
          break;
        case CloseOrigin::peer:
          base = "The other machine closed the connection";
          break;
        case CloseOrigin::idle_timeout:
          base = "The connection timed out";
          break;
        case CloseOrigin::transport_error:
          base = "The connection failed";
          break;
        case CloseOrigin::endpoint_closed:
          base = "The connection ended because the endpoint closed";
          break;
      }
      if (!close->reason.empty()) base += fmt::format(" ({})", close->reason);
      break;
    }
    case ErrorCode::stream_reset:
      base = "The other machine abandoned the stream";
      break;
    case ErrorCode::stream_stopped:
      base = "The other machine stopped reading the stream";
      break;
    case ErrorCode::stream_finished:
      base = "The stream was already finished";
      break;
    case ErrorCode::unexpected_end:
      base = "The stream ended early";
      break;
    case ErrorCode::endpoint_closed:
      base = "The endpoint is closed";
      break;
    case ErrorCode::too_many_connections:
      base = "Too many connections are open";
      break;
    case ErrorCode::wrong_thread:
      base = "A blocking call was made on the transport's own thread";
      break;
  }
  if (!detail.empty()) base += fmt::format(": {}", detail);
  return base;
}

// True means the accept is cancelled, also when an earlier call did it; false means that a claim
// came first.
bool AcceptCancel::cancel() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::claimed) return false;
    if (state_ == State::cancelled) return true;
    state_ = State::cancelled;
    stop = std::move(stop_);
  }
  // Run after the lock is released, so the callback may use this object without a deadlock. It was
  // moved out under the lock, so a second cancel can't run it again.
  if (stop) stop();
  return true;
}

void AcceptCancel::on_cancel(std::function<void()> stop) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::cancelled) {
      stop_ = std::move(stop);
      return;
    }
  }
  // The cancel came before the callback was registered, so it runs now on the caller's thread.
  // Without this the cancel would be lost. `stop` must hold a function here.
  stop();
}

// The lock decides between claim and cancel: whichever comes first wins, and the other gets false.
// Claiming again still gives true.
bool AcceptCancel::claim() {
  std::lock_guard lock(mutex_);
  if (state_ == State::cancelled) return false;
  state_ = State::claimed;
  return true;
}

void StaticAddressLookup::add(const EndpointId& id, SocketAddress address) {
  std::lock_guard lock(mutex_);
  // Added without a search: an id may have several addresses, and adding the same one twice lists
  // it twice.
  table_.emplace_back(id, std::move(address));
}

// Gives copies in the order they were added, so the result stays good when the table changes; an
// unknown id gives an empty list.
std::vector<SocketAddress> StaticAddressLookup::lookup(const EndpointId& id) {
  std::lock_guard lock(mutex_);
  std::vector<SocketAddress> out;
  for (const auto& [key, addr] : table_)
    if (key == id) out.push_back(addr);
  return out;
}

}  // namespace zelto::p2p
