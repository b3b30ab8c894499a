#pragma once
// The peer-to-peer transport: endpoints that know each other by their Ed25519 public key (the
// endpoint id), connections on an ALPN, and bidirectional streams. Callers above platform/ see only
// this header, bridge.h and fake.h; the QUIC machinery stays inside platform/p2p.
//
// Threads: every operation here is asynchronous and never blocks. Completion handlers run on the
// transport's own thread (the runtime of the endpoint) and must not block either; code on plain
// threads uses the blocking bridge (bridge.h) instead.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::p2p {

// An endpoint id is the 32-byte Ed25519 public key of an endpoint.
using EndpointId = std::array<std::uint8_t, 32>;
// An Ed25519 secret key in its 32-byte seed form (what the key file holds).
using SecretKey = std::array<std::uint8_t, 32>;

// The id as the host and the key files write it: 64 lowercase hexadecimal characters.
std::string endpoint_id_to_hex(const EndpointId& id);
// Reads 64 hexadecimal characters of either case; nothing for any other text. For key files.
std::optional<EndpointId> endpoint_id_from_hex(std::string_view text);
// The id as local discovery names machines: 52 characters of unpadded RFC 4648 base32, lowercase.
std::string endpoint_id_to_base32(const EndpointId& id);
// The strict reader of ids that other machines gave us (the paired list, invitations): exactly 64
// lowercase hexadecimal digits, or, for any other length, unpadded base32 of either case that
// decodes to 32 bytes with zero trailing bits. The key must be a valid Ed25519 point (small-order
// and non-canonical encodings are refused); nothing otherwise.
std::optional<EndpointId> endpoint_id_from_text(std::string_view text);
// The public key (endpoint id) that belongs to a secret key.
EndpointId endpoint_id_of(const SecretKey& secret);
// A new secret key from the system's secure random source.
SecretKey generate_secret_key();

// An IP address (v4 or v6, as text) and a UDP port.
struct SocketAddress {
  std::string ip;
  std::uint16_t port = 0;
  // "127.0.0.1:7000" or "[::1]:7000".
  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};
// Reads "IPv4:PORT" or "[IPv6]:PORT"; nothing when the text is not of that form.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// Who ended a connection, and how.
enum class CloseOrigin {
  local,            // this side called close() (or dropped its last handle)
  peer,             // the other side sent a close
  idle_timeout,     // nothing was heard for the idle time
  transport_error,  // the transport gave up (protocol fault, handshake failure)
  endpoint_closed,  // this side's endpoint was closed
};

struct CloseInfo {
  CloseOrigin origin = CloseOrigin::local;
  // True when code and reason are an application's own (what close() sends); false for the
  // transport's error codes.
  bool application = false;
  std::uint64_t code = 0;
  std::string reason;
};

enum class ErrorCode {
  invalid_input,      // a bad argument (empty ALPN list, bad key)
  bind_failed,        // the UDP socket could not be opened or bound
  unreachable,        // no direct address is known and the relay cannot be used
  unsupported,        // asked for something this transport does not do (another relay than its own)
  handshake_failed,   // the peer was reached but the TLS handshake failed
  wrong_peer,         // the peer did not prove the endpoint id that was dialed
  timed_out,          // no answer in time (handshake, or a limit of the blocking bridge)
  connection_closed,  // the connection has ended; `close` says how
  stream_reset,       // the peer abandoned its sending half; `stream_code` is its code
  stream_stopped,     // the peer no longer reads this stream; `stream_code` is its code
  stream_finished,    // a write after finish()
  unexpected_end,     // the stream ended before an exact read was satisfied
  endpoint_closed,    // the endpoint has been closed
  too_many_connections,  // the limit of concurrent connections was reached
  wrong_thread,          // a blocking call was made on the transport's own thread
};

// The failure of every transport operation. message() is a sentence for the user.
struct Error {
  ErrorCode code = ErrorCode::invalid_input;
  std::string detail;  // the underlying library's text, when there is one
  std::optional<CloseInfo> close;
  std::uint64_t stream_code = 0;

  std::string message() const;
};

template <class T>
using Result = std::expected<T, Error>;
template <class T>
using Handler = std::function<void(Result<T>)>;

// Lets a waiting accept give up without losing what arrives later: a cancelled waiter is skipped,
// and the connection or stream it would have taken stays for the next accept.
// A dial takes one too: a cancelled dial is abandoned, and its result is never handed over.
class AcceptCancel {
 public:
  // The waiter gives up. False when the transport has already taken the waiter: its result is on
  // the way and must still be waited for.
  bool cancel();
  // For transports: takes the waiter before handing it a result; false when it was cancelled.
  bool claim();
  // For transports: `stop` runs once when the waiter gives up (at once when it already has), on
  // the thread that cancels; it must not block.
  void on_cancel(std::function<void()> stop);

 private:
  std::mutex mutex_;
  enum class State { waiting, claimed, cancelled } state_ = State::waiting;
  std::function<void()> stop_;
};

// The receiving half of a bidirectional stream.
class RecvStream {
 public:
  virtual ~RecvStream() = default;
  // Completes with at least one and at most `max` bytes, with no bytes at the clean end of the
  // stream, or with the error (stream_reset, connection_closed). Reads complete in call order.
  virtual void read_some(std::size_t max, Handler<std::vector<std::uint8_t>> done) = 0;
  // Tells the peer that nothing more will be read.
  virtual void stop(std::uint64_t code) = 0;
};

// The sending half of a bidirectional stream.
class SendStream {
 public:
  virtual ~SendStream() = default;
  // Takes all of `data`; completes once it is queued and the stream's queue is short again (so a
  // writer is paced by the network), or with the error (stream_stopped, connection_closed).
  virtual void write(std::vector<std::uint8_t> data, Handler<void> done) = 0;
  // Ends the sending half after the data written so far.
  virtual void finish(Handler<void> done) = 0;
  // Abandons the sending half; data not yet delivered is dropped.
  virtual void reset(std::uint64_t code) = 0;
  // The blocking bridge's write (never called on the transport's thread). This form waits for
  // write(); a transport may instead take the bytes at once while its queue is short and report a
  // failure of the stream on a later call.
  virtual Result<void> write_blocking(std::span<const std::uint8_t> data);
};

struct BiStream {
  std::shared_ptr<SendStream> send;
  std::shared_ptr<RecvStream> recv;
};

enum class PathKind { direct, relay };

struct PathInfo {
  PathKind kind = PathKind::direct;
  SocketAddress remote;  // the peer's address (for a relay path: the relay's)
  bool selected = false;
};

// One established, authenticated connection. Dropping the last handle (and the last handle of its
// streams) closes it with code 0.
class Connection {
 public:
  virtual ~Connection() = default;
  // The peer's endpoint id, as its certificate proved it in the handshake.
  virtual EndpointId remote_id() const = 0;
  // The ALPN that both sides agreed on.
  virtual std::string alpn() const = 0;
  // Opens a bidirectional stream. The peer learns of it when the first byte (or the finish)
  // arrives, so the opener speaks first.
  virtual void open_bi(Handler<BiStream> done) = 0;
  // The next stream the peer opened.
  virtual void accept_bi(Handler<BiStream> done, std::shared_ptr<AcceptCancel> cancel = {}) = 0;
  // Closes the connection with an application code and a short reason, which the peer sees in
  // its CloseInfo. Closing an ended connection does nothing.
  virtual void close(std::uint64_t code, std::string_view reason) = 0;
  // Calls `done` once the connection has ended, for any reason (at once when it already has).
  virtual void on_closed(std::function<void(const CloseInfo&)> done) = 0;
  // How the connection ended, or nothing while it is open.
  virtual std::optional<CloseInfo> close_info() const = 0;
  // The connection's network paths now.
  virtual std::vector<PathInfo> paths() const = 0;
  // Calls `changed` with the current paths at once and after each change; `ended` once, when the
  // connection has ended.
  virtual void watch_paths(std::function<void(const std::vector<PathInfo>&)> changed,
                           std::function<void()> ended) = 0;
};

// Finds the addresses of an endpoint id. A static table serves tests and direct dials; local
// discovery plugs in here later.
class AddressLookup {
 public:
  virtual ~AddressLookup() = default;
  virtual std::vector<SocketAddress> lookup(const EndpointId& id) = 0;
};

class StaticAddressLookup : public AddressLookup {
 public:
  void add(const EndpointId& id, SocketAddress address);
  std::vector<SocketAddress> lookup(const EndpointId& id) override;

 private:
  std::mutex mutex_;
  std::vector<std::pair<EndpointId, SocketAddress>> table_;
};

// Relays off, or one relay server: its host (a name or an IP literal, which the caller takes from
// the relay's URL) and its UDP port. The endpoint resolves the host itself, off its thread, when it
// binds and at every registration; it opens even when the relay cannot be reached.
struct RelaySetting {
  std::optional<std::string> host;
  std::uint16_t port = 7842;
  bool enabled() const { return host.has_value() && !host->empty(); }
  bool operator==(const RelaySetting&) const = default;
};

// What a dial names: the endpoint id, its relay (optional; it must be this endpoint's own) and
// direct addresses known to the caller (tried together with the address lookup's).
struct EndpointAddress {
  EndpointId id{};
  std::optional<RelaySetting> relay;
  std::vector<SocketAddress> direct;
};

struct EndpointLimits {
  std::size_t max_incoming = 64;   // concurrent incoming connections (handshaking or open)
  std::size_t max_per_remote = 4;  // concurrent incoming connections from one endpoint id
  std::chrono::milliseconds handshake_timeout{10'000};  // incoming handshakes
  // Dials: longer than the limits the callers set (10 s for pairing, 20 s for host connections), so
  // that their own texts tell the user what happened.
  std::chrono::milliseconds dial_handshake_timeout{30'000};
  // Idle connections are kept up by keep-alives well inside the idle time, so a quiet host
  // connection lives for as long as both machines are reachable.
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds keep_alive{15'000};  // zero: no keep-alives
};

struct EndpointConfig {
  SecretKey secret_key{};
  // ALPNs this endpoint accepts, in order of preference. Dials may use any ALPN.
  std::vector<std::string> alpns;
  RelaySetting relay;
  std::shared_ptr<AddressLookup> lookup;  // may be empty
  // Where to bind: "::" binds dual stack on every interface; tests bind "127.0.0.1".
  std::string bind_ip = "::";
  std::uint16_t port = 0;  // 0: the system chooses
  EndpointLimits limits;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual EndpointId id() const = 0;
  // The bound address (its port is the one chosen by the system when 0 was asked).
  virtual SocketAddress local_address() const = 0;
  // The next incoming connection, once its handshake is complete; endpoint_closed after close().
  virtual void accept(Handler<std::shared_ptr<Connection>> done,
                      std::shared_ptr<AcceptCancel> cancel = {}) = 0;
  // Dials an endpoint on an ALPN. Fails unless the peer proves `address.id`. A dial whose cancel
  // handle gives up is abandoned: its handshake stops and `done` is not called.
  virtual void connect(EndpointAddress address, std::string alpn,
                       Handler<std::shared_ptr<Connection>> done,
                       std::shared_ptr<AcceptCancel> cancel = {}) = 0;
  // Adds a source of addresses for later dials, beside the configured one (local discovery needs
  // the bound port before it can start, so it joins after bind).
  virtual void add_lookup(std::shared_ptr<AddressLookup> lookup) = 0;
  // Closes every connection (code 0, "endpoint closed"), releases the socket and stops the
  // endpoint's thread; `done` runs when that is over. Later operations fail with endpoint_closed.
  virtual void close(std::function<void()> done) = 0;
};

// Binds a QUIC endpoint: one UDP socket, dual stack when bound to "::".
Result<std::shared_ptr<Endpoint>> bind_endpoint(EndpointConfig config);

// True on a thread that runs completion handlers of the transport (or of the fake); the blocking
// bridge refuses to wait there.
bool on_transport_thread();

}  // namespace zelto::p2p
