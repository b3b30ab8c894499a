#pragma once
// The QUIC endpoint's state, shared by the files that work on it: the endpoint (`Core`), its
// connections (`ConnState`) and their streams (`StreamState`). Everything here is touched only on
// the endpoint's one thread unless a member says otherwise.
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/p2p/internal.h"
#include "platform/p2p/relay_wire.h"
#include "platform/p2p/socket_address.h"

namespace zelto::p2p::quic {

namespace asio = boost::asio;
using detail::closed_error;
using detail::make_error;
using detail::to_sockaddr;
using detail::to_socket_address;

constexpr std::size_t kCidLen = 16;
constexpr std::size_t kMaxPacket = 1452;
// Room for one 16 MiB host frame (and its header) in flight on a stream, twice that per connection.
constexpr std::uint64_t kStreamWindow = 17u * 1024 * 1024;
constexpr std::uint64_t kConnWindow = 34u * 1024 * 1024;
// Bytes queued on a stream but not yet handed to QUIC before write() makes its caller wait.
constexpr std::size_t kSendQueueLimit = 1024 * 1024;
constexpr std::uint64_t kBidiStreams = 64;
constexpr std::size_t kPacketsPerRound = 64;
constexpr std::size_t kMaxReason = 512;
// Hole punching datagrams: type, magic, token. They are told from QUIC by their size and magic.
constexpr std::uint8_t kProbe = 0x0b, kProbeAck = 0x0c, kOpener = 0x0d;
constexpr std::uint8_t kProbeMagic[8] = {'z', 'e', 'l', 't', 'o', 'p', 'r', 'b'};
constexpr std::size_t kProbeSize = 1 + 8 + 16;
constexpr std::size_t kMaxCandidates = 8;
// How often each side looks whether its own candidates changed, and the least time between two
// rounds that the peer's new candidates start.
constexpr auto kCandidateCheck = std::chrono::seconds(2);

inline ngtcp2_tstamp now_ts() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ngtcp2_tstamp>(ts.tv_sec) * NGTCP2_SECONDS +
         static_cast<ngtcp2_tstamp>(ts.tv_nsec);
}

inline std::uint64_t to_ns(std::chrono::milliseconds ms) {
  return static_cast<std::uint64_t>(ms.count()) * NGTCP2_MILLISECONDS;
}

inline std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

inline void random_bytes(std::uint8_t* dest, std::size_t len) {
  randombytes_buf(dest, len);
}

inline bool same_address(const sockaddr* a, socklen_t alen, const sockaddr_storage& b,
                         socklen_t blen) {
  if (alen != blen || a->sa_family != b.ss_family) return false;
  if (a->sa_family == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a);
    auto* y = reinterpret_cast<const sockaddr_in*>(&b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  auto* x = reinterpret_cast<const sockaddr_in6*>(a);
  auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
  return x->sin6_port == y->sin6_port &&
         std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
}

// A self-signed certificate on the endpoint's Ed25519 key, and the credentials that present it.
struct TlsIdentity {
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t priority = nullptr;

  TlsIdentity() = default;
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;
  ~TlsIdentity() {
    if (cred) gnutls_certificate_free_credentials(cred);
    if (priority) gnutls_priority_deinit(priority);
  }
};

// The endpoint's certificate and TLS credentials; without a certificate (tests) only the latter.
Result<std::unique_ptr<TlsIdentity>> make_identity(const SecretKey& secret, const EndpointId& id,
                                                   bool with_certificate);

struct Core;
struct ConnState;
class QuicConnection;

// What a blocking writer shares with the endpoint's thread: bytes it handed over that QUIC has not
// taken yet, and the stream's failure once there is one.
struct SendGate {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t queued = 0;
  std::optional<Error> error;
};

struct StreamState {
  std::int64_t id = -1;
  std::shared_ptr<SendGate> gate = std::make_shared<SendGate>();
  std::size_t gated_unsent = 0;  // bytes of blocking writes not yet handed to QUIC
  // Receiving half.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_front = 0;  // bytes of rx.front() already read
  std::size_t rx_bytes = 0;
  bool fin_received = false;
  std::optional<std::uint64_t> reset_code;
  std::deque<std::pair<std::size_t, Handler<std::vector<std::uint8_t>>>> readers;
  // Sending half. Chunks stay until the peer acknowledged them (ngtcp2 does not copy).
  std::deque<std::vector<std::uint8_t>> chunks;
  std::uint64_t chunks_base = 0;  // stream offset of chunks.front()
  std::size_t send_idx = 0;       // chunk holding the next unsent byte
  std::size_t send_off = 0;       // offset of that byte in the chunk
  std::uint64_t written = 0;      // bytes written by the caller
  std::uint64_t sent = 0;         // bytes handed to QUIC
  bool fin_requested = false;
  bool fin_sent = false;
  std::optional<std::uint64_t> stop_code;  // the peer asked us to stop sending
  bool write_shut = false;                 // reset by us, or stopped by the peer
  std::deque<Handler<void>> writers;
  bool in_transport = true;  // ngtcp2 still knows the stream

  std::size_t unsent() const { return static_cast<std::size_t>(written - sent); }
  bool wants_send() const { return !write_shut && (unsent() > 0 || (fin_requested && !fin_sent)); }
};

struct Core : std::enable_shared_from_this<Core> {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ip::udp::socket socket{io};
  EndpointConfig config;
  EndpointId id{};
  std::unique_ptr<TlsIdentity> tls;
  std::string server_alpns;  // for logging
  sockaddr_storage local_sa{};
  socklen_t local_len = 0;
  bool v6 = false;
  SocketAddress local;

  std::mutex run_mutex;
  bool stopped = false;  // under run_mutex: no more work is accepted
  bool shut = false;     // io thread only: the endpoint has shut down

  std::unordered_map<std::string, std::shared_ptr<ConnState>> by_cid;
  std::vector<std::shared_ptr<ConnState>> conns;
  std::deque<detail::Waiter<std::shared_ptr<Connection>>> accept_waiters;
  std::deque<std::shared_ptr<ConnState>> accepted;

  std::vector<std::uint8_t> rxbuf = std::vector<std::uint8_t>(64 * 1024 * 32);
  // Inner packets stay small enough for the relay's header while there is a relay.
  std::size_t max_packet = kMaxPacket;

  // The relay client (endpoint thread only).
  struct PendingDial {
    EndpointAddress address;
    std::string alpn;
    Handler<std::shared_ptr<Connection>> done;
    std::shared_ptr<AcceptCancel> cancel;
    std::unique_ptr<asio::steady_timer> timer;
  };
  enum class RelayState { off, resolving, hello, registering, registered, failed };
  RelayState relay_state = RelayState::off;
  sockaddr_storage relay_sa{};
  socklen_t relay_len = 0;
  std::optional<SocketAddress> relay_observed;
  std::string relay_reason;  // why the relay cannot be used now
  std::string relay_logged;  // the last reason that was logged
  std::chrono::seconds relay_backoff{1};
  int relay_unanswered = 0;  // keep-alives without an answer
  std::uint64_t relay_attempt_id = 0;
  asio::steady_timer relay_timer{io};
  asio::ip::udp::resolver resolver{io};
  std::vector<std::shared_ptr<PendingDial>> relay_dials;
  std::vector<std::shared_ptr<AddressLookup>> extra_lookups;  // added after bind
  bool punch = true;  // connections on the relay try to move to a direct path
  // A connection still on the relay starts a new punching round this long after the last one.
  std::chrono::milliseconds punch_retry{60'000};
  std::optional<std::vector<SocketAddress>> candidates_override;  // tests
  std::atomic<bool> drop_direct{false};  // tests: every datagram that is not the relay's is lost
  std::vector<SocketAddress> candidates() const;
  void on_probe(const std::uint8_t* data, const sockaddr* from, socklen_t fromlen);
  void send_probe(std::uint8_t type, const std::array<std::uint8_t, 16>& token,
                  const SocketAddress& to, bool opener);

  bool is_relay(const sockaddr* a, socklen_t len) const {
    return relay_len != 0 && same_address(a, len, relay_sa, relay_len);
  }
  PathInfo path_of(const sockaddr* a, socklen_t len) const {
    return PathInfo{is_relay(a, len) ? PathKind::relay : PathKind::direct, to_socket_address(a),
                    true};
  }
  void relay_attempt();
  void relay_fail(std::string reason);
  void relay_send(const std::vector<std::uint8_t>& datagram);
  void relay_on_message(const relay::Message& m);
  void relay_keep_alive();
  void relay_flush_dials();
  std::string relay_unreachable_text() const;
  void on_relayed_packet(const EndpointId& source, std::span<const std::uint8_t> packet);

  bool run(std::function<void()> fn) {
    std::lock_guard lock(run_mutex);
    if (stopped) return false;
    asio::post(io, std::move(fn));
    return true;
  }
  template <class F>
  void later(F&& fn) {
    asio::post(io, std::forward<F>(fn));
  }

  void start_receive();
  void drain_socket();
  void on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr* from,
                   socklen_t fromlen);
  void accept_initial(const std::uint8_t* data, std::size_t len, const sockaddr* from,
                      socklen_t fromlen, const EndpointId* relay_source = nullptr);
  void send_packets(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                    const std::vector<std::size_t>& sizes);
  bool send_gso(const sockaddr* to, socklen_t tolen, const std::uint8_t* data, std::size_t total,
                std::size_t segment);
  bool gso = true;
  void remove(ConnState* c);
  std::size_t incoming_open() const;
  void deliver_incoming(const std::shared_ptr<ConnState>& c);
  void shutdown();
};

std::shared_ptr<Connection> make_handle(const std::shared_ptr<ConnState>& c);

struct ConnState : std::enable_shared_from_this<ConnState> {
  std::shared_ptr<Core> core;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  bool is_server = false;
  sockaddr_storage remote_sa{};
  socklen_t remote_len = 0;
  asio::steady_timer timer;
  bool timer_pending = false;
  ngtcp2_tstamp armed_expiry = UINT64_MAX;
  std::vector<std::string> cids;

  // Identity, fixed before the first handle is made.
  std::optional<EndpointId> expected;  // dialer: the id that was dialed
  std::optional<EndpointId> remote;
  bool wrong_peer = false;
  std::string alpn;

  enum class Phase { handshaking, open, closing, draining, gone } phase = Phase::handshaking;
  bool handshake_done = false;  // set inside the ngtcp2 callback, acted upon after it
  Handler<std::shared_ptr<Connection>> connect_done;
  std::shared_ptr<AcceptCancel> connect_cancel;  // the dialer's way of giving up
  std::weak_ptr<QuicConnection> handle;

  mutable std::mutex info_mutex;
  std::optional<CloseInfo> info;    // under info_mutex
  std::vector<PathInfo> path_list;  // under info_mutex

  std::vector<std::function<void(const CloseInfo&)>> close_waiters;
  std::vector<std::pair<std::function<void(const std::vector<PathInfo>&)>, std::function<void()>>>
      path_watchers;
  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams;
  std::deque<std::shared_ptr<StreamState>> incoming_streams;
  std::deque<detail::Waiter<BiStream>> accept_waiters;
  std::deque<Handler<BiStream>> open_waiters;
  bool write_scheduled = false;
  std::vector<std::uint8_t> close_packet;
  int close_resends = 0;
  std::vector<std::uint8_t> txbuf = std::vector<std::uint8_t>(kMaxPacket * kPacketsPerRound);
  // Hole punching (a connection that started on the relay).
  std::array<std::uint8_t, 16> my_token{};
  std::optional<std::array<std::uint8_t, 16>> peer_token;
  std::vector<SocketAddress> peer_candidates;
  std::vector<SocketAddress> told_candidates;  // what this side last sent
  std::string punch_rx;
  bool punch_started = false, sent_opened = false, migrating = false;
  // Rounds are numbered; both sides take the highest number either has said "opened" for.
  std::uint32_t round = 0, peer_round = 0;
  bool round_wanted = false;  // the peer's candidates changed while a round was too recent
  std::chrono::steady_clock::time_point round_started{};
  std::shared_ptr<StreamState> punch_stream;
  std::unique_ptr<asio::steady_timer> probe_timer, retry_timer, candidate_timer;
  // The dialer's direct path found by punching. ngtcp2 lets a client migrate only to another local
  // address, so that path carries a stand-in local address (the real one with another port); the
  // endpoint sends every path's packets from its one socket, whatever the local address says.
  std::optional<sockaddr_storage> direct_local;
  sockaddr_storage direct_remote{};
  socklen_t direct_remote_len = 0;
  std::chrono::steady_clock::time_point direct_heard{};
  std::unique_ptr<asio::steady_timer> fallback_timer;
  void watch_direct();
  int probes_sent = 0;
  void punch_start();
  void punch_send(std::string message);
  void send_candidates();
  void on_punch_data(const std::uint8_t* data, std::size_t len);
  bool on_relay() const;
  void begin_round();
  void adopt_round(std::uint32_t n);
  void arm_retry();
  void check_candidates();
  void probe_round();
  void on_probe_ack(const SocketAddress& from);

  // A connection that came in over the relay: the id the relay gave for its first packet.
  std::optional<EndpointId> relay_source;
  std::vector<std::uint8_t> relay_buf;

  // Whom the relay forwards this connection's packets to.
  std::optional<EndpointId> relay_peer() const {
    if (expected) return expected;
    if (relay_source) return relay_source;
    return remote;
  }
  // Sends packets on a path: wrapped for the relay when the path is the relay's.
  void transmit(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                const std::vector<std::size_t>& sizes);

  explicit ConnState(std::shared_ptr<Core> c) : core(std::move(c)), timer(core->io) {}
  ~ConnState() { release(); }

  void release() {
    if (conn) ngtcp2_conn_del(conn);
    conn = nullptr;
    if (session) gnutls_deinit(session);
    session = nullptr;
  }

  bool ended() const { return phase != Phase::handshaking && phase != Phase::open; }

  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&core->local_sa);
    p.local.addrlen = core->local_len;
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote_sa);
    p.remote.addrlen = remote_len;
    return p;
  }

  void register_cid(const ngtcp2_cid& cid) {
    auto key = cid_key(cid.data, cid.datalen);
    cids.push_back(key);
    core->by_cid[key] = shared_from_this();
  }

  Result<void> init_tls(bool server);
  void after_read();
  void on_datagram(const sockaddr* from, socklen_t fromlen, const std::uint8_t* data,
                   std::size_t len);
  void schedule_write();
  void write_packets();
  void arm_timer();
  void on_timer();
  void fatal(int liberr);
  void close_app(std::uint64_t code, std::string_view reason, CloseOrigin origin);
  void close_transport(std::uint64_t code, std::string_view reason);
  void send_close_packet();
  void finish(CloseInfo info);
  void linger();
  void on_handshake_complete();
  // The dialer gave up: the handshake stops and nothing is handed over.
  void abandon_dial();

  // Streams.
  std::shared_ptr<StreamState> add_stream(std::int64_t id);
  void open_stream(Handler<BiStream> done);
  BiStream wrap(const std::shared_ptr<StreamState>& s);
  void pump_readers(const std::shared_ptr<StreamState>& s);
  void pump_writers(const std::shared_ptr<StreamState>& s);
  void consumed(const std::shared_ptr<StreamState>& s, std::size_t n);
  void deliver_streams();
};

// The ngtcp2 callbacks of a server's or a dialer's connection, and its settings and transport
// parameters.
ngtcp2_callbacks make_callbacks(bool server);
void fill_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                   const EndpointLimits& limits, bool dialing, std::size_t max_packet);

}  // namespace zelto::p2p::quic
