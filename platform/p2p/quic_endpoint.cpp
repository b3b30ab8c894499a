// The QUIC endpoint on ngtcp2 with GnuTLS. One UDP socket and one thread per endpoint: every
// ngtcp2 and GnuTLS object is touched only on that thread, so none of them needs a lock. Public
// calls post their work to the thread; handlers are posted back so that no user code runs inside
// an ngtcp2 call.
//
// Identity: each endpoint presents a self-signed certificate on its Ed25519 key and requires one
// from the peer. The peer's raw public key is its endpoint id; a dialer compares it with the id it
// dialed. TLS 1.3's CertificateVerify proves that the peer holds the matching secret key.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "platform/log.h"
#include "platform/p2p/internal.h"
#include "platform/p2p/socket_address.h"
#include "platform/p2p/quic_testing.h"
#include "platform/p2p/relay_wire.h"

namespace zelto::p2p {

namespace asio = boost::asio;
using detail::closed_error;
using detail::make_error;

namespace {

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
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";

ngtcp2_tstamp now_ts() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ngtcp2_tstamp>(ts.tv_sec) * NGTCP2_SECONDS + static_cast<ngtcp2_tstamp>(ts.tv_nsec);
}

std::uint64_t to_ns(std::chrono::milliseconds ms) {
  return static_cast<std::uint64_t>(ms.count()) * NGTCP2_MILLISECONDS;
}

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

void random_bytes(std::uint8_t* dest, std::size_t len) { randombytes_buf(dest, len); }

bool same_address(const sockaddr* a, socklen_t alen, const sockaddr_storage& b, socklen_t blen) {
  if (alen != blen || a->sa_family != b.ss_family) return false;
  if (a->sa_family == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(a);
    auto* y = reinterpret_cast<const sockaddr_in*>(&b);
    return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
  }
  auto* x = reinterpret_cast<const sockaddr_in6*>(a);
  auto* y = reinterpret_cast<const sockaddr_in6*>(&b);
  return x->sin6_port == y->sin6_port && std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0;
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

Result<std::unique_ptr<TlsIdentity>> make_identity(const SecretKey& secret, const EndpointId& id,
                                                   bool with_certificate) {
  auto fail = [](const char* what, int rv) {
    return std::unexpected(make_error(ErrorCode::invalid_input, fmt::format("{}: {}", what, gnutls_strerror(rv))));
  };
  auto identity = std::make_unique<TlsIdentity>();
  int rv = gnutls_priority_init(&identity->priority, kPriority, nullptr);
  if (rv != 0) return fail("TLS priorities", rv);
  rv = gnutls_certificate_allocate_credentials(&identity->cred);
  if (rv != 0) return fail("TLS credentials", rv);
  if (!with_certificate) return identity;

  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  };
  gnutls_datum_t x{const_cast<unsigned char*>(id.data()), static_cast<unsigned>(id.size())};
  gnutls_datum_t k{const_cast<unsigned char*>(secret.data()), static_cast<unsigned>(secret.size())};
  if ((rv = gnutls_x509_privkey_init(&key)) != 0 ||
      (rv = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k)) != 0) {
    cleanup();
    return fail("the endpoint key", rv);
  }
  std::array<unsigned char, 16> serial{};
  randombytes_buf(serial.data(), serial.size());
  serial[0] &= 0x7f;  // a positive serial number
  std::string cn = endpoint_id_to_hex(id);
  time_t now = time(nullptr);
  if ((rv = gnutls_x509_crt_init(&crt)) != 0 || (rv = gnutls_x509_crt_set_version(crt, 3)) != 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial.data(), serial.size())) != 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) != 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 20L * 365 * 24 * 3600)) != 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                          static_cast<unsigned>(cn.size()))) != 0 ||
      (rv = gnutls_x509_crt_set_key(crt, key)) != 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0)) != 0 ||
      (rv = gnutls_certificate_set_x509_key(identity->cred, &crt, 1, key)) != 0) {
    cleanup();
    return fail("the endpoint certificate", rv);
  }
  cleanup();
  return identity;
}

// The Ed25519 key of the certificate the peer presented.
std::optional<EndpointId> peer_key(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count != 1) return std::nullopt;
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) != 0) return std::nullopt;
  std::optional<EndpointId> out;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
      gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) == 0) {
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
      EndpointId id{};
      std::memcpy(id.data(), x.data, 32);
      out = id;
    }
  }
  if (x.data) gnutls_free(x.data);
  if (y.data) gnutls_free(y.data);
  gnutls_x509_crt_deinit(crt);
  return out;
}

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
  void send_probe(std::uint8_t type, const std::array<std::uint8_t, 16>& token, const SocketAddress& to, bool opener);

  bool is_relay(const sockaddr* a, socklen_t len) const {
    return relay_len != 0 && same_address(a, len, relay_sa, relay_len);
  }
  PathInfo path_of(const sockaddr* a, socklen_t len) const {
    return PathInfo{is_relay(a, len) ? PathKind::relay : PathKind::direct, to_socket_address(a), true};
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
  void on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr* from, socklen_t fromlen);
  void accept_initial(const std::uint8_t* data, std::size_t len, const sockaddr* from, socklen_t fromlen,
                      const EndpointId* relay_source = nullptr);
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
  std::optional<CloseInfo> info;  // under info_mutex
  std::vector<PathInfo> path_list;  // under info_mutex

  std::vector<std::function<void(const CloseInfo&)>> close_waiters;
  std::vector<std::pair<std::function<void(const std::vector<PathInfo>&)>, std::function<void()>>> path_watchers;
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
  void transmit(const sockaddr* to, socklen_t tolen, const std::uint8_t* data, const std::vector<std::size_t>& sizes);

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
  void on_datagram(const sockaddr* from, socklen_t fromlen, const std::uint8_t* data, std::size_t len);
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

Error stream_error(const ConnState& c, const StreamState& s, bool reading) {
  if (reading && s.reset_code) {
    Error e = make_error(ErrorCode::stream_reset);
    e.stream_code = *s.reset_code;
    return e;
  }
  if (!reading && s.stop_code) {
    Error e = make_error(ErrorCode::stream_stopped);
    e.stream_code = *s.stop_code;
    return e;
  }
  std::lock_guard lock(c.info_mutex);
  if (c.info) return closed_error(*c.info);
  if (!reading) return make_error(ErrorCode::stream_finished);
  return make_error(ErrorCode::connection_closed);
}

// --- user-facing handles ----------------------------------------------------------------------

class QuicConnection : public Connection, public std::enable_shared_from_this<QuicConnection> {
 public:
  explicit QuicConnection(std::shared_ptr<ConnState> s)
      : state_(std::move(s)), remote_(*state_->remote), alpn_(state_->alpn) {}
  ~QuicConnection() override {
    auto s = state_;
    s->core->run([s] { s->close_app(0, "", CloseOrigin::local); });
  }
  EndpointId remote_id() const override { return remote_; }
  std::string alpn() const override { return alpn_; }
  void open_bi(Handler<BiStream> done) override {
    auto s = state_;
    auto self = shared_from_this();
    if (!s->core->run([s, self, done]() mutable { s->open_stream(std::move(done)); }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void accept_bi(Handler<BiStream> done, std::shared_ptr<AcceptCancel> cancel) override {
    auto s = state_;
    auto self = shared_from_this();
    if (!s->core->run([s, self, done, cancel]() mutable {
          if (s->core->shut) return done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
          s->accept_waiters.push_back({std::move(done), std::move(cancel)});
          s->deliver_streams();
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void close(std::uint64_t code, std::string_view reason) override {
    auto s = state_;
    std::string r(reason.substr(0, kMaxReason));
    s->core->run([s, code, r] { s->close_app(code, r, CloseOrigin::local); });
  }
  void on_closed(std::function<void(const CloseInfo&)> done) override {
    auto s = state_;
    if (!s->core->run([s, done]() mutable {
          std::optional<CloseInfo> info;
          {
            std::lock_guard lock(s->info_mutex);
            info = s->info;
          }
          if (info) return s->core->later([done, info] { done(*info); });
          s->close_waiters.push_back(std::move(done));
        })) {
      auto info = close_info();
      done(info.value_or(CloseInfo{CloseOrigin::endpoint_closed, true, 0, "endpoint closed"}));
    }
  }
  std::optional<CloseInfo> close_info() const override {
    std::lock_guard lock(state_->info_mutex);
    return state_->info;
  }
  std::vector<PathInfo> paths() const override {
    std::lock_guard lock(state_->info_mutex);
    return state_->path_list;
  }
  void watch_paths(std::function<void(const std::vector<PathInfo>&)> changed,
                   std::function<void()> ended) override {
    auto s = state_;
    if (!s->core->run([s, changed, ended]() mutable {
          std::vector<PathInfo> now;
          bool over;
          {
            std::lock_guard lock(s->info_mutex);
            now = s->path_list;
            over = s->info.has_value();
          }
          s->core->later([changed, now] { changed(now); });
          if (over) return s->core->later([ended] { ended(); });
          s->path_watchers.emplace_back(std::move(changed), std::move(ended));
        }))
      ended();
  }

  const std::shared_ptr<ConnState>& state() const { return state_; }

 private:
  std::shared_ptr<ConnState> state_;
  EndpointId remote_;
  std::string alpn_;
};

class QuicRecv : public RecvStream {
 public:
  QuicRecv(std::shared_ptr<QuicConnection> c, std::shared_ptr<StreamState> s)
      : conn_(std::move(c)), s_(std::move(s)) {}
  void read_some(std::size_t max, Handler<std::vector<std::uint8_t>> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, max, done]() mutable {
          s->readers.emplace_back(std::max<std::size_t>(max, 1), std::move(done));
          cs->pump_readers(s);
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void stop(std::uint64_t code) override {
    auto cs = conn_->state();
    auto s = s_;
    cs->core->run([cs, s, code] {
      if (cs->conn && !cs->ended() && s->in_transport) {
        ngtcp2_conn_shutdown_stream_read(cs->conn, s->id, code);
        cs->schedule_write();
      }
    });
  }

 private:
  std::shared_ptr<QuicConnection> conn_;
  std::shared_ptr<StreamState> s_;
};

class QuicSend : public SendStream {
 public:
  QuicSend(std::shared_ptr<QuicConnection> c, std::shared_ptr<StreamState> s)
      : conn_(std::move(c)), s_(std::move(s)) {}
  void write(std::vector<std::uint8_t> data, Handler<void> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, data = std::move(data), done]() mutable {
          if (s->fin_requested && !cs->ended())
            return cs->core->later([done] { done(std::unexpected(make_error(ErrorCode::stream_finished))); });
          if (cs->ended() || s->write_shut || !s->in_transport)
            return cs->core->later([done, e = stream_error(*cs, *s, false)] { done(std::unexpected(e)); });
          if (!data.empty()) {
            s->written += data.size();
            s->chunks.push_back(std::move(data));
          }
          s->writers.push_back(std::move(done));
          cs->write_packets();
          cs->pump_writers(s);
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void finish(Handler<void> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, done]() mutable {
          if (cs->ended() || s->write_shut || !s->in_transport)
            return cs->core->later([done, e = stream_error(*cs, *s, false)] { done(std::unexpected(e)); });
          s->fin_requested = true;
          cs->pump_writers(s);
          cs->schedule_write();
          cs->core->later([done] { done({}); });
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  // Takes the bytes without a trip to the endpoint's thread while the queue is short, so a writer
  // thread pays for a copy, not for two thread switches.
  Result<void> write_blocking(std::span<const std::uint8_t> data) override {
    auto cs = conn_->state();
    auto s = s_;
    {
      std::unique_lock lock(s->gate->mutex);
      s->gate->cv.wait(lock, [&] { return s->gate->error || s->gate->queued <= kSendQueueLimit; });
      if (s->gate->error) return std::unexpected(*s->gate->error);
      s->gate->queued += data.size();
    }
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    bool posted = cs->core->run([cs, s, copy = std::move(copy)]() mutable {
      if (cs->ended() || s->write_shut || !s->in_transport || s->fin_requested) return cs->pump_writers(s);
      if (copy.empty()) return;
      s->written += copy.size();
      s->gated_unsent += copy.size();
      s->chunks.push_back(std::move(copy));
      cs->schedule_write();
    });
    if (!posted) {
      std::lock_guard lock(s->gate->mutex);
      if (!s->gate->error) s->gate->error = make_error(ErrorCode::endpoint_closed);
      return std::unexpected(*s->gate->error);
    }
    return {};
  }
  void reset(std::uint64_t code) override {
    auto cs = conn_->state();
    auto s = s_;
    cs->core->run([cs, s, code] {
      if (cs->conn && !cs->ended() && s->in_transport && !s->write_shut) {
        s->write_shut = true;
        ngtcp2_conn_shutdown_stream_write(cs->conn, s->id, code);
        cs->pump_writers(s);
        cs->schedule_write();
      }
    });
  }

 private:
  std::shared_ptr<QuicConnection> conn_;
  std::shared_ptr<StreamState> s_;
};

std::shared_ptr<Connection> make_handle(const std::shared_ptr<ConnState>& c) {
  auto h = std::make_shared<QuicConnection>(c);
  c->handle = h;
  return h;
}

// --- ngtcp2 callbacks --------------------------------------------------------------------------

ConnState* state_of(void* user_data) { return static_cast<ConnState*>(user_data); }

int cb_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                        size_t datalen, void* user_data, void*) {
  auto* c = state_of(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    // The peer's hole punching messages; applications never see this stream. They are taken at
    // once, so the window opens again for the next ones (new candidates, a round a minute).
    if (!ngtcp2_conn_is_local_stream(c->conn, stream_id)) c->on_punch_data(data, datalen);
    ngtcp2_conn_extend_max_stream_offset(c->conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(c->conn, datalen);
    return 0;
  }
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto& s = it->second;
  if (datalen > 0) {
    if (!s->rx.empty() && s->rx.back().size() < 64 * 1024) {
      s->rx.back().insert(s->rx.back().end(), data, data + datalen);
    } else {
      s->rx.emplace_back(data, data + datalen);
    }
    s->rx_bytes += datalen;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
  c->core->later([self = c->shared_from_this(), s] { self->pump_readers(s); });
  return 0;
}

int cb_stream_open(ngtcp2_conn* conn, int64_t stream_id, void* user_data) {
  auto* c = state_of(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id)) return 0;
  (void)conn;
  auto s = c->add_stream(stream_id);
  c->incoming_streams.push_back(s);
  c->core->later([self = c->shared_from_this()] { self->deliver_streams(); });
  return 0;
}

int cb_acked(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t datalen, void* user_data, void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto& s = *it->second;
  std::uint64_t acked = offset + datalen;
  while (!s.chunks.empty() && s.send_idx > 0 && s.chunks_base + s.chunks.front().size() <= acked) {
    s.chunks_base += s.chunks.front().size();
    s.chunks.pop_front();
    --s.send_idx;
  }
  return 0;
}

int cb_stream_close(ngtcp2_conn* conn, uint32_t, int64_t stream_id, uint64_t, void* user_data, void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it != c->streams.end()) {
    auto s = it->second;
    s->in_transport = false;
    s->chunks.clear();
    c->streams.erase(it);
    c->core->later([self = c->shared_from_this(), s] {
      self->pump_readers(s);
      self->pump_writers(s);
    });
  }
  if (!ngtcp2_conn_is_local_stream(conn, stream_id) && ngtcp2_is_bidi_stream(stream_id))
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  return 0;
}

int cb_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data, void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto s = it->second;
  s->reset_code = app_error_code;
  c->core->later([self = c->shared_from_this(), s] { self->pump_readers(s); });
  return 0;
}

int cb_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto s = it->second;
  s->stop_code = app_error_code;
  s->write_shut = true;
  c->core->later([self = c->shared_from_this(), s] { self->pump_writers(s); });
  return 0;
}

int cb_extend_max_stream_data(ngtcp2_conn*, int64_t, uint64_t, void* user_data, void*) {
  state_of(user_data)->schedule_write();
  return 0;
}

int cb_extend_max_local_bidi(ngtcp2_conn*, uint64_t, void* user_data) {
  auto* c = state_of(user_data);
  c->core->later([self = c->shared_from_this()] {
    auto waiters = std::move(self->open_waiters);
    self->open_waiters.clear();
    for (auto& w : waiters) self->open_stream(std::move(w));
  });
  return 0;
}

void cb_rand(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { random_bytes(dest, destlen); }

int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user_data) {
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  state_of(user_data)->register_cid(*cid);
  return 0;
}

int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* c = state_of(user_data);
  auto key = cid_key(cid->data, cid->datalen);
  c->core->by_cid.erase(key);
  std::erase(c->cids, key);
  return 0;
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  state_of(user_data)->handshake_done = true;
  return 0;
}

int cb_path_validation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result res,
                       void* user_data) {
  if (res != NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) return 0;
  auto* c = state_of(user_data);
  std::memcpy(&c->remote_sa, path->remote.addr, path->remote.addrlen);
  c->remote_len = path->remote.addrlen;
  std::vector<PathInfo> now{c->core->path_of(path->remote.addr, path->remote.addrlen)};
  if (now[0].kind == PathKind::direct && c->core->relay_state == Core::RelayState::registered && c->relay_peer())
    now.push_back(PathInfo{PathKind::relay, to_socket_address(reinterpret_cast<sockaddr*>(&c->core->relay_sa)), false});
  {
    std::lock_guard lock(c->info_mutex);
    if (!c->path_list.empty() && c->path_list[0].kind == now[0].kind && c->path_list[0].remote == now[0].remote)
      return 0;  // the selected path did not change
  }
  {
    std::lock_guard lock(c->info_mutex);
    c->path_list = now;
  }
  for (auto& [changed, ended] : c->path_watchers) c->core->later([changed, now] { changed(now); });
  return 0;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; }

// Takes the peer's key from its certificate; a dialer also checks it against the dialed id.
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnState*>(ref->user_data);
  auto key = peer_key(session);
  if (!key) return -1;
  if (c->expected && sodium_memcmp(key->data(), c->expected->data(), key->size()) != 0) {
    c->wrong_peer = true;
    return -1;
  }
  c->remote = *key;
  return 0;
}

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.stream_open = cb_stream_open;
  cb.acked_stream_data_offset = cb_acked;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  cb.stream_stop_sending = cb_stop_sending;
  cb.extend_max_stream_data = cb_extend_max_stream_data;
  cb.extend_max_local_streams_bidi = cb_extend_max_local_bidi;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_new_cid;
  cb.remove_connection_id = cb_remove_cid;
  cb.handshake_completed = cb_handshake_completed;
  cb.path_validation = cb_path_validation;
  return cb;
}

void fill_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params, const EndpointLimits& limits,
                   bool dialing, std::size_t max_packet) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.handshake_timeout = to_ns(dialing ? limits.dial_handshake_timeout : limits.handshake_timeout);
  settings.max_window = kConnWindow;
  settings.max_stream_window = kStreamWindow;
  settings.max_tx_udp_payload_size = max_packet;
  if (max_packet < kMaxPacket) settings.no_pmtud = 1;  // probes would outgrow the relay's room
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = 4096;  // one stream of hole punching messages
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = kBidiStreams;
  params.initial_max_streams_uni = 1;
  params.max_idle_timeout = to_ns(limits.idle_timeout);
  params.active_connection_id_limit = 4;
}

// --- ConnState ---------------------------------------------------------------------------------

Result<void> ConnState::init_tls(bool server) {
  int rv = gnutls_init(&session, server ? (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA)
                                        : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA));
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, "QUIC TLS setup"));
  if ((rv = gnutls_priority_set(session, core->tls->priority)) != 0 ||
      (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, core->tls->cred)) != 0)
    return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_verify_function(session, verify_peer);
  std::vector<gnutls_datum_t> protos;
  std::vector<std::string> names = server ? core->config.alpns : std::vector<std::string>{alpn};
  for (auto& n : names)
    protos.push_back({reinterpret_cast<unsigned char*>(n.data()), static_cast<unsigned>(n.size())});
  rv = gnutls_alpn_set_protocols(session, protos.data(), static_cast<unsigned>(protos.size()),
                                 GNUTLS_ALPN_MANDATORY | (server ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0));
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  ref.get_conn = get_conn;
  ref.user_data = this;
  gnutls_session_set_ptr(session, &ref);
  ngtcp2_conn_set_tls_native_handle(conn, session);
  return {};
}

void ConnState::schedule_write() {
  if (write_scheduled || ended()) return;
  write_scheduled = true;
  core->later([self = shared_from_this()] {
    self->write_scheduled = false;
    self->write_packets();
  });
}

void ConnState::on_datagram(const sockaddr* from, socklen_t fromlen, const std::uint8_t* data, std::size_t len) {
  if (phase == Phase::closing) {
    // Peers that did not hear the close yet get it again, a few times.
    if (!close_packet.empty() && close_resends++ < 4)
      transmit(from, fromlen, close_packet.data(), {close_packet.size()});
    return;
  }
  if (ended() || !conn) return;
  ngtcp2_path p = path();
  ngtcp2_sockaddr_union from_copy{};
  std::memcpy(&from_copy, from, fromlen);
  p.remote.addr = &from_copy.sa;
  p.remote.addrlen = fromlen;
  if (direct_local && same_address(from, fromlen, direct_remote, direct_remote_len)) {
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&*direct_local);
    p.local.addrlen = core->local_len;
    direct_heard = std::chrono::steady_clock::now();
  }
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn, &p, &pi, data, len, now_ts());
  if (rv != 0) {
    switch (rv) {
      case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error cc{};
        ngtcp2_conn_get_connection_close_error(conn, &cc);
        CloseInfo info;
        info.origin = CloseOrigin::peer;
        info.application = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        info.code = cc.error_code;
        if (cc.reason) info.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
        phase = Phase::draining;
        finish(std::move(info));
        linger();
        return;
      }
      case NGTCP2_ERR_DROP_CONN:
        phase = Phase::gone;
        finish(CloseInfo{CloseOrigin::transport_error, false, 0, "dropped"});
        core->remove(this);
        return;
      default:
        fatal(rv);
        return;
    }
  }
  after_read();
}

void ConnState::after_read() {
  if (handshake_done && phase == Phase::handshaking) {
    handshake_done = false;
    on_handshake_complete();
    if (ended()) return;
  }
  schedule_write();
}

void ConnState::on_handshake_complete() {
  const unsigned char* sel = nullptr;
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) == 0) sel = chosen.data;
  std::string negotiated = sel ? std::string(reinterpret_cast<const char*>(sel), chosen.size) : std::string();
  if (!remote || negotiated.empty()) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "no identity or protocol");
    return;
  }
  if (is_server && relay_source && *relay_source != *remote) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "the relay gave another id");
    return;
  }
  if (is_server) {
    if (std::find(core->config.alpns.begin(), core->config.alpns.end(), negotiated) == core->config.alpns.end()) {
      close_transport(NGTCP2_CONNECTION_REFUSED, "unknown protocol");
      return;
    }
    std::size_t same = 0;
    for (auto& other : core->conns)
      if (other.get() != this && other->is_server && other->phase == Phase::open && other->remote == remote) ++same;
    if (same >= core->config.limits.max_per_remote) {
      close_transport(NGTCP2_CONNECTION_REFUSED, "too many connections");
      return;
    }
  } else if (negotiated != alpn) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "unexpected protocol");
    return;
  }
  alpn = negotiated;
  phase = Phase::open;
  if (core->punch && core->is_relay(reinterpret_cast<sockaddr*>(&remote_sa), remote_len)) punch_start();
  if (core->config.limits.keep_alive.count() > 0)
    ngtcp2_conn_set_keep_alive_timeout(conn, to_ns(core->config.limits.keep_alive));
  if (is_server) {
    core->deliver_incoming(shared_from_this());
  } else if (connect_done) {
    auto done = std::move(connect_done);
    connect_done = nullptr;
    if (connect_cancel && !connect_cancel->claim()) {
      close_app(0, "dial abandoned", CloseOrigin::local);
      return;
    }
    auto h = make_handle(shared_from_this());
    core->later([done, h] { done(h); });
  }
}

void ConnState::abandon_dial() {
  if (!connect_done) return;  // already handed over, or ended
  connect_done = nullptr;
  close_app(0, "dial abandoned", CloseOrigin::local);
}

void ConnState::write_packets() {
  if (ended() || !conn) return;
  ngtcp2_tstamp ts = now_ts();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::shared_ptr<StreamState>> cand;
  for (auto& [sid, s] : streams)
    if (s->wants_send()) cand.push_back(s);
  std::sort(cand.begin(), cand.end(), [](auto& a, auto& b) { return a->id < b->id; });
  std::size_t idx = 0;
  std::vector<std::size_t> sizes;
  sockaddr_storage batch_to{};
  socklen_t batch_len = 0;
  std::size_t offset = 0;
  const std::size_t max_packet = core->max_packet;
  std::size_t limit = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn) / max_packet, 1, kPacketsPerRound);
  std::array<ngtcp2_vec, 16> vec{};
  bool more_rounds = false;
  for (;;) {
    if (sizes.size() >= limit) {
      more_rounds = true;
      break;
    }
    StreamState* s = idx < cand.size() ? cand[idx].get() : nullptr;
    std::size_t vcnt = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      std::size_t i = s->send_idx;
      std::size_t off = s->send_off;
      std::size_t covered = 0;
      while (i < s->chunks.size() && vcnt < vec.size()) {
        auto& ch = s->chunks[i];
        if (off < ch.size()) {
          vec[vcnt].base = ch.data() + off;
          vec[vcnt].len = ch.size() - off;
          covered += vec[vcnt].len;
          ++vcnt;
        }
        ++i;
        off = 0;
      }
      if (s->fin_requested && !s->fin_sent && covered == s->unsent()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize datalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, txbuf.data() + offset, max_packet, &datalen,
                                               flags, sid, vcnt ? vec.data() : nullptr, vcnt, ts);
    auto advance = [&](ngtcp2_ssize taken) {
      if (!s || taken < 0) return;
      std::size_t left = static_cast<std::size_t>(taken);
      s->sent += left;
      while (left > 0 && s->send_idx < s->chunks.size()) {
        std::size_t room = s->chunks[s->send_idx].size() - s->send_off;
        std::size_t step = std::min(room, left);
        s->send_off += step;
        left -= step;
        if (s->send_off == s->chunks[s->send_idx].size()) {
          ++s->send_idx;
          s->send_off = 0;
        }
      }
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->unsent() == 0) s->fin_sent = true;
      if (s->gated_unsent > 0) {
        std::size_t release = std::min<std::size_t>(s->gated_unsent, static_cast<std::size_t>(taken));
        s->gated_unsent -= release;
        std::lock_guard lock(s->gate->mutex);
        s->gate->queued -= std::min(s->gate->queued, release);
        s->gate->cv.notify_all();
      }
    };
    if (n == NGTCP2_ERR_WRITE_MORE) {
      advance(datalen);
      if (!s || !s->wants_send() || datalen == 0) ++idx;
      continue;
    }
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      if (s && n != NGTCP2_ERR_STREAM_DATA_BLOCKED) s->write_shut = true;
      ++idx;
      continue;
    }
    if (n < 0) {
      if (!sizes.empty()) transmit(reinterpret_cast<const sockaddr*>(&batch_to), batch_len, txbuf.data(), sizes);
      fatal(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    advance(datalen);
    if (s && (!s->wants_send() || datalen <= 0)) ++idx;
    // Packets of one round share a destination; one for another path (a path challenge while the
    // connection moves) sends the ones before it first.
    if (!sizes.empty() && !same_address(reinterpret_cast<const sockaddr*>(ps.path.remote.addr), ps.path.remote.addrlen,
                                        batch_to, batch_len)) {
      transmit(reinterpret_cast<const sockaddr*>(&batch_to), batch_len, txbuf.data(), sizes);
      std::memmove(txbuf.data(), txbuf.data() + offset, static_cast<std::size_t>(n));
      sizes.clear();
      offset = 0;
    }
    std::memcpy(&batch_to, ps.path.remote.addr, ps.path.remote.addrlen);
    batch_len = ps.path.remote.addrlen;
    sizes.push_back(static_cast<std::size_t>(n));
    offset += static_cast<std::size_t>(n);
  }
  if (!sizes.empty()) transmit(reinterpret_cast<const sockaddr*>(&batch_to), batch_len, txbuf.data(), sizes);
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  for (auto& s : cand) pump_writers(s);
  arm_timer();
  if (more_rounds) schedule_write();
}

void ConnState::arm_timer() {
  if (ended() || !conn) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  if (expiry == UINT64_MAX) {
    timer.cancel();
    timer_pending = false;
    return;
  }
  // Re-arming costs a system call; most writes leave the expiry where it was.
  if (timer_pending && expiry == armed_expiry) return;
  armed_expiry = expiry;
  timer_pending = true;
  // steady_clock and ngtcp2's timestamps both count CLOCK_MONOTONIC nanoseconds.
  timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      self->timer_pending = false;
      self->on_timer();
    }
  });
}

void ConnState::on_timer() {
  if (ended() || !conn) return;
  int rv = ngtcp2_conn_handle_expiry(conn, now_ts());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    phase = Phase::gone;
    finish(CloseInfo{CloseOrigin::idle_timeout, false, 0, "idle timeout"});
    core->remove(this);
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    phase = Phase::gone;
    finish(CloseInfo{CloseOrigin::transport_error, false, 0, "handshake timeout"});
    core->remove(this);
    return;
  }
  if (rv != 0) return fatal(rv);
  write_packets();
}

void ConnState::fatal(int liberr) {
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &cc, now_ts());
  if (n > 0) {
    buf.resize(static_cast<std::size_t>(n));
    close_packet = buf;
  }
  std::string detail = liberr == NGTCP2_ERR_CRYPTO
                           ? fmt::format("TLS alert {}", ngtcp2_conn_get_tls_alert(conn))
                           : std::string(ngtcp2_strerror(liberr));
  phase = Phase::closing;
  finish(CloseInfo{CloseOrigin::transport_error, false, cc.error_code, detail});
  send_close_packet();
  linger();
}

void ConnState::send_close_packet() {
  if (!close_packet.empty())
    transmit(reinterpret_cast<sockaddr*>(&remote_sa), remote_len, close_packet.data(), {close_packet.size()});
}

void ConnState::close_transport(std::uint64_t code, std::string_view reason) {
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  ngtcp2_connection_close_error_set_transport_error(&cc, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                    reason.size());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &cc, now_ts());
  if (n > 0) {
    buf.resize(static_cast<std::size_t>(n));
    close_packet = buf;
  }
  phase = Phase::closing;
  finish(CloseInfo{CloseOrigin::transport_error, false, code, std::string(reason)});
  send_close_packet();
  linger();
}

void ConnState::close_app(std::uint64_t code, std::string_view reason, CloseOrigin origin) {
  if (ended() || !conn) return;
  // Data queued before the close goes out first, as far as the windows allow.
  write_packets();
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  ngtcp2_connection_close_error_set_application_error(&cc, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                      reason.size());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &cc, now_ts());
  if (n > 0) {
    buf.resize(static_cast<std::size_t>(n));
    close_packet = buf;
  }
  phase = Phase::closing;
  // This side's record of the close is in place before the peer can hear of it.
  finish(CloseInfo{origin, true, code, std::string(reason)});
  send_close_packet();
  linger();
}

// Keeps a closed connection's ids routed for a while, so late packets meet the close and not an
// unknown connection.
void ConnState::linger() {
  timer.cancel();
  timer_pending = false;
  if (core->shut) {
    core->remove(this);
    return;
  }
  auto pto = conn ? ngtcp2_conn_get_pto(conn) : 100 * NGTCP2_MILLISECONDS;
  timer.expires_after(std::chrono::nanoseconds(std::max<std::uint64_t>(3 * pto, 50 * NGTCP2_MILLISECONDS)));
  timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      self->phase = Phase::gone;
      self->core->remove(self.get());
    }
  });
}

void ConnState::finish(CloseInfo info) {
  if (conn) {
    static auto logger = zelto::log::target("p2p");
    if (logger->should_log(spdlog::level::debug)) {
      ngtcp2_conn_stat st{};
      ngtcp2_conn_get_conn_stat(conn, &st);
      logger->debug("connection ended ({}): rtt {} us (min {} us), cwnd {}, delivery {} B/s, pto count {}",
                    info.reason, st.smoothed_rtt / 1000, st.min_rtt / 1000, st.cwnd, st.delivery_rate_sec,
                    st.pto_count);
    }
  }
  {
    std::lock_guard lock(info_mutex);
    if (this->info) return;
    this->info = info;
  }
  if (connect_done && connect_cancel && !connect_cancel->claim()) connect_done = nullptr;
  if (connect_done) {
    auto done = std::move(connect_done);
    connect_done = nullptr;
    Error e;
    if (wrong_peer) {
      e = make_error(ErrorCode::wrong_peer);
    } else if (info.reason == "handshake timeout") {
      e = make_error(ErrorCode::timed_out, "no handshake in time");
    } else if (info.application) {
      e = closed_error(info);
    } else {
      e = make_error(ErrorCode::handshake_failed, info.reason);
      e.close = info;
    }
    core->later([done, e] { done(std::unexpected(e)); });
  }
  auto err = closed_error(info);
  for (auto& [sid, s] : streams) {
    (void)sid;
    core->later([self = shared_from_this(), s] {
      self->pump_readers(s);
      self->pump_writers(s);
    });
  }
  for (auto& w : accept_waiters) core->later([w = w.done, err] { w(std::unexpected(err)); });
  accept_waiters.clear();
  for (auto& w : open_waiters) core->later([w, err] { w(std::unexpected(err)); });
  open_waiters.clear();
  for (auto& w : close_waiters) core->later([w, info] { w(info); });
  close_waiters.clear();
  for (auto& [changed, ended] : path_watchers) core->later([ended = ended] { ended(); });
  path_watchers.clear();
}

std::shared_ptr<StreamState> ConnState::add_stream(std::int64_t id) {
  auto s = std::make_shared<StreamState>();
  s->id = id;
  streams[id] = s;
  return s;
}

void ConnState::open_stream(Handler<BiStream> done) {
  if (ended() || !conn) {
    auto e = stream_error(*this, StreamState{}, true);
    return core->later([done, e] { done(std::unexpected(e)); });
  }
  if (ngtcp2_conn_get_streams_bidi_left(conn) == 0) {
    open_waiters.push_back(std::move(done));
    return;
  }
  std::int64_t sid = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn, &sid, nullptr);
  if (rv != 0) {
    auto e = make_error(ErrorCode::connection_closed, ngtcp2_strerror(rv));
    return core->later([done, e] { done(std::unexpected(e)); });
  }
  auto s = add_stream(sid);
  auto bi = wrap(s);
  core->later([done, bi] { done(bi); });
}

BiStream ConnState::wrap(const std::shared_ptr<StreamState>& s) {
  auto h = handle.lock();
  return BiStream{std::make_shared<QuicSend>(h, s), std::make_shared<QuicRecv>(h, s)};
}

void ConnState::deliver_streams() {
  while (!accept_waiters.empty() && !incoming_streams.empty()) {
    if (handle.expired()) return;
    auto waiter = std::move(accept_waiters.front());
    accept_waiters.pop_front();
    if (!waiter.take()) continue;
    auto done = std::move(waiter.done);
    auto s = incoming_streams.front();
    incoming_streams.pop_front();
    auto bi = wrap(s);
    core->later([done, bi] { done(bi); });
  }
  if (ended() && !accept_waiters.empty()) {
    Error e;
    {
      std::lock_guard lock(info_mutex);
      e = info ? closed_error(*info) : make_error(ErrorCode::connection_closed);
    }
    for (auto& w : accept_waiters) core->later([w = w.done, e] { w(std::unexpected(e)); });
    accept_waiters.clear();
  }
}

// Readers and writers are completed directly: these run in posted tasks, never inside an ngtcp2
// call, and a handler can only post back into the endpoint.
void ConnState::pump_readers(const std::shared_ptr<StreamState>& s) {
  while (!s->readers.empty()) {
    auto [max, done] = std::move(s->readers.front());
    if (s->rx_bytes > 0) {
      s->readers.pop_front();
      std::vector<std::uint8_t> out;
      std::size_t want = std::min(max, s->rx_bytes);
      out.reserve(want);
      while (out.size() < want) {
        auto& front = s->rx.front();
        std::size_t take = std::min(want - out.size(), front.size() - s->rx_front);
        out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(s->rx_front),
                   front.begin() + static_cast<std::ptrdiff_t>(s->rx_front + take));
        s->rx_front += take;
        if (s->rx_front == front.size()) {
          s->rx.pop_front();
          s->rx_front = 0;
        }
      }
      s->rx_bytes -= want;
      consumed(s, want);
      done(std::move(out));
    } else if (s->fin_received && !s->reset_code) {
      s->readers.pop_front();
      done(std::vector<std::uint8_t>{});
    } else if (s->reset_code || ended() || !s->in_transport) {
      s->readers.pop_front();
      done(std::unexpected(stream_error(*this, *s, true)));
    } else {
      s->readers.front().second = std::move(done);
      return;
    }
  }
}

void ConnState::pump_writers(const std::shared_ptr<StreamState>& s) {
  bool broken = ended() || s->write_shut || (!s->in_transport && !s->fin_sent);
  if (broken || s->fin_requested || !s->in_transport) {
    auto e = broken ? stream_error(*this, *s, false) : make_error(ErrorCode::stream_finished);
    std::lock_guard lock(s->gate->mutex);
    if (!s->gate->error) {
      s->gate->error = e;
      s->gate->cv.notify_all();
    }
  }
  while (!s->writers.empty()) {
    if (broken) {
      auto done = std::move(s->writers.front());
      s->writers.pop_front();
      done(std::unexpected(stream_error(*this, *s, false)));
    } else if (s->unsent() <= kSendQueueLimit) {
      auto done = std::move(s->writers.front());
      s->writers.pop_front();
      done({});
    } else {
      return;
    }
  }
}

void ConnState::consumed(const std::shared_ptr<StreamState>& s, std::size_t n) {
  if (!conn || ended()) return;
  if (s->in_transport) ngtcp2_conn_extend_max_stream_offset(conn, s->id, n);
  ngtcp2_conn_extend_max_offset(conn, n);
  schedule_write();
}

// --- Core --------------------------------------------------------------------------------------

void Core::start_receive() {
  socket.async_wait(asio::ip::udp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec || self->shut) return;
    self->drain_socket();
    if (!self->shut) self->start_receive();
  });
}

void Core::drain_socket() {
  constexpr std::size_t kBatch = 32;
  constexpr std::size_t kSlot = 64 * 1024;
  std::array<mmsghdr, kBatch> msgs{};
  std::array<iovec, kBatch> iov{};
  std::array<sockaddr_storage, kBatch> from{};
  struct alignas(cmsghdr) Control {
    char bytes[CMSG_SPACE(sizeof(int))];
  };
  std::array<Control, kBatch> control{};
  for (int round = 0; round < 16 && !shut; ++round) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      iov[i] = {rxbuf.data() + i * kSlot, kSlot};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      msgs[i].msg_hdr.msg_control = control[i].bytes;
      msgs[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
    }
    int n = recvmmsg(socket.native_handle(), msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    for (int i = 0; i < n && !shut; ++i) {
      // With receive offload the kernel hands over several datagrams at once, cut at `segment`.
      std::size_t segment = msgs[i].msg_len;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msgs[i].msg_hdr); cm; cm = CMSG_NXTHDR(&msgs[i].msg_hdr, cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int value = 0;
          std::memcpy(&value, CMSG_DATA(cm), sizeof value);
          if (value > 0) segment = static_cast<std::size_t>(value);
        }
      }
      const std::uint8_t* base = rxbuf.data() + static_cast<std::size_t>(i) * kSlot;
      for (std::size_t off = 0; off < msgs[i].msg_len && !shut; off += segment)
        on_datagram(base + off, std::min<std::size_t>(segment, msgs[i].msg_len - off),
                    reinterpret_cast<sockaddr*>(&from[i]), msgs[i].msg_hdr.msg_namelen);
    }
    if (static_cast<std::size_t>(n) < kBatch) return;
  }
}

void Core::on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr* from, socklen_t fromlen) {
  if (shut || len == 0) return;
  // The relay speaks only its own messages. They are told from QUIC by their source, not by their
  // first byte: ngtcp2 always lets the peer grease the fixed bit, so a QUIC packet may start with
  // any byte.
  if (is_relay(from, fromlen)) {
    if (auto m = relay::parse({data, len})) relay_on_message(*m);
    return;
  }
  if (drop_direct.load(std::memory_order_relaxed)) return;
  if (len == kProbeSize && std::memcmp(data + 1, kProbeMagic, sizeof kProbeMagic) == 0 &&
      (data[0] == kProbe || data[0] == kProbeAck || data[0] == kOpener))
    return on_probe(data, from, fromlen);
  ngtcp2_version_cid vc{};
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;  // garbage, or a version we do not speak
  auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
  if (it != by_cid.end()) {
    auto c = it->second;  // keep alive while it handles the packet
    c->on_datagram(from, fromlen, data, len);
    return;
  }
  if ((data[0] & 0x80) == 0) return;  // a short header for a connection we do not know
  accept_initial(data, len, from, fromlen);
}

std::size_t Core::incoming_open() const {
  std::size_t n = 0;
  for (auto& c : conns)
    if (c->is_server && !c->ended()) ++n;
  return n;
}

void Core::accept_initial(const std::uint8_t* data, std::size_t len, const sockaddr* from, socklen_t fromlen,
                          const EndpointId* relay_source) {
  if (config.alpns.empty()) return;
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  if (incoming_open() >= config.limits.max_incoming) return;  // dropped: the dialer retries or gives up

  auto c = std::make_shared<ConnState>(shared_from_this());
  c->is_server = true;
  if (relay_source) c->relay_source = *relay_source;
  std::memcpy(&c->remote_sa, from, fromlen);
  c->remote_len = fromlen;
  ngtcp2_cid scid{};
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, config.limits, false, max_packet);
  settings.token = hd.token;
  params.original_dcid = hd.dcid;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
  params.stateless_reset_token_present = 1;
  auto callbacks = make_callbacks(true);
  ngtcp2_path p = c->path();
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &p, hd.version, &callbacks, &settings, &params, nullptr,
                             c.get()) != 0)
    return;
  if (!c->init_tls(true)) return;
  conns.push_back(c);
  c->register_cid(scid);
  c->register_cid(hd.dcid);
  {
    std::lock_guard lock(c->info_mutex);
    c->path_list = {path_of(from, fromlen)};
  }
  c->on_datagram(from, fromlen, data, len);
}

void Core::deliver_incoming(const std::shared_ptr<ConnState>& c) {
  accepted.push_back(c);
  while (!accept_waiters.empty() && !accepted.empty()) {
    auto waiter = std::move(accept_waiters.front());
    accept_waiters.pop_front();
    if (!waiter.take()) continue;
    auto done = std::move(waiter.done);
    auto next = accepted.front();
    accepted.pop_front();
    auto h = make_handle(next);
    later([done, h] { done(h); });
  }
}

// Sends runs of equal-sized packets as one UDP_SEGMENT (GSO) write: the kernel then cuts them,
// which costs far less than one datagram at a time.
bool Core::send_gso(const sockaddr* to, socklen_t tolen, const std::uint8_t* data, std::size_t total,
                    std::size_t segment) {
  iovec iov{const_cast<std::uint8_t*>(data), total};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to);
  msg.msg_namelen = tolen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  if (total > segment) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    std::uint16_t seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  }
  for (;;) {
    ssize_t n = sendmsg(socket.native_handle(), &msg, 0);
    if (n >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) gso = false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;  // lost: QUIC resends
  }
}

void Core::send_packets(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                        const std::vector<std::size_t>& sizes) {
  if (shut || !socket.is_open()) return;
  if (gso && sizes.size() > 1) {
    std::size_t i = 0;
    std::size_t off = 0;
    bool ok = true;
    while (i < sizes.size() && ok) {
      std::size_t seg = sizes[i];
      std::size_t total = 0;
      std::size_t count = 0;
      while (i < sizes.size() && count < 40 && total + sizes[i] <= 60000) {
        total += sizes[i];
        ++count;
        bool last = sizes[i] != seg;
        ++i;
        if (last) break;  // a shorter packet ends the run
        if (i < sizes.size() && sizes[i] > seg) break;
      }
      ok = send_gso(to, tolen, data + off, total, seg);
      off += total;
    }
    if (ok) return;
    if (off >= std::accumulate(sizes.begin(), sizes.end(), std::size_t{0})) return;
    return;  // GSO was refused: what remained is lost once, later sends use one datagram each
  }
  std::vector<mmsghdr> msgs(sizes.size());
  std::vector<iovec> iov(sizes.size());
  std::size_t off = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    iov[i] = {const_cast<std::uint8_t*>(data + off), sizes[i]};
    off += sizes[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
    msgs[i].msg_hdr.msg_namelen = tolen;
  }
  std::size_t done = 0;
  while (done < msgs.size()) {
    int n = sendmmsg(socket.native_handle(), msgs.data() + done, static_cast<unsigned>(msgs.size() - done), 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // QUIC's loss recovery resends what the kernel refused
    }
    done += static_cast<std::size_t>(n);
  }
}

void Core::remove(ConnState* c) {
  auto keep = c->shared_from_this();
  for (auto& key : c->cids) {
    auto it = by_cid.find(key);
    if (it != by_cid.end() && it->second.get() == c) by_cid.erase(it);
  }
  c->cids.clear();
  std::erase_if(conns, [c](auto& p) { return p.get() == c; });
  std::erase_if(accepted, [c](auto& p) { return p.get() == c; });
  c->timer.cancel();
}

void Core::shutdown() {
  if (shut) return;
  {
    std::lock_guard lock(run_mutex);
    stopped = true;
  }
  auto all = conns;
  for (auto& c : all) {
    if (c->phase == ConnState::Phase::handshaking || c->phase == ConnState::Phase::open) {
      c->close_app(0, "endpoint closed", CloseOrigin::endpoint_closed);
    }
  }
  shut = true;
  for (auto& c : all) {
    c->timer.cancel();
    c->release();
  }
  by_cid.clear();
  conns.clear();
  accepted.clear();
  for (auto& w : accept_waiters) later([w = w.done] { w(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
  accept_waiters.clear();
  relay_timer.cancel();
  resolver.cancel();
  for (auto& p : relay_dials) {
    p->timer->cancel();
    if (p->cancel && !p->cancel->claim()) continue;
    later([done = p->done] { done(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
  }
  relay_dials.clear();
  extra_lookups.clear();
  boost::system::error_code ec;
  socket.close(ec);
  work.reset();
}

// Starts a handshake with `id` on one path: a direct address, or the relay's.
void dial_to(const std::shared_ptr<Core>& c, const sockaddr_storage& to, socklen_t tolen, const EndpointId& id,
             std::string alpn, Handler<std::shared_ptr<Connection>> done, std::shared_ptr<AcceptCancel> cancel) {
  auto fail = [&](Error e) {
    if (cancel && !cancel->claim()) return;
    c->later([done, e] { done(std::unexpected(e)); });
  };
  auto s = std::make_shared<ConnState>(c);
  s->expected = id;
  s->alpn = alpn;
  std::memcpy(&s->remote_sa, &to, tolen);
  s->remote_len = tolen;
  ngtcp2_cid scid{}, dcid{};
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  dcid.datalen = kCidLen;
  random_bytes(dcid.data, kCidLen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, c->config.limits, true, c->max_packet);
  auto callbacks = make_callbacks(false);
  ngtcp2_path p = s->path();
  if (ngtcp2_conn_client_new(&s->conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                             nullptr, s.get()) != 0)
    return fail(make_error(ErrorCode::handshake_failed, "the connection could not be set up"));
  if (auto r = s->init_tls(false); !r) return fail(r.error());
  s->connect_done = std::move(done);
  s->connect_cancel = cancel;
  c->conns.push_back(s);
  s->register_cid(scid);
  {
    std::lock_guard lock(s->info_mutex);
    s->path_list = {c->path_of(reinterpret_cast<const sockaddr*>(&to), tolen)};
  }
  s->write_packets();
  if (cancel) {
    cancel->on_cancel([weak_core = std::weak_ptr<Core>(c), weak = std::weak_ptr<ConnState>(s)] {
      if (auto core = weak_core.lock())
        core->run([weak] {
          if (auto s = weak.lock()) s->abandon_dial();
        });
    });
  }
}

// --- the relay client ----------------------------------------------------------------------------

constexpr auto kRelayKeepAlive = std::chrono::seconds(15);
constexpr auto kRelayMaxBackoff = std::chrono::seconds(30);
constexpr auto kRelayAnswerTime = std::chrono::seconds(1);

void ConnState::transmit(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                         const std::vector<std::size_t>& sizes) {
  if (!core->is_relay(to, tolen)) return core->send_packets(to, tolen, data, sizes);
  auto peer = relay_peer();
  if (!peer) return;
  relay_buf.clear();
  std::vector<std::size_t> wrapped;
  wrapped.reserve(sizes.size());
  std::size_t off = 0;
  for (auto n : sizes) {
    relay::append_forward(relay_buf, relay::Type::send, *peer, {data + off, n});
    wrapped.push_back(relay::kSendHeader + n);
    off += n;
  }
  core->send_packets(to, tolen, relay_buf.data(), wrapped);
}

void Core::relay_send(const std::vector<std::uint8_t>& datagram) {
  if (relay_len == 0) return;
  send_packets(reinterpret_cast<const sockaddr*>(&relay_sa), relay_len, datagram.data(), {datagram.size()});
}

std::string Core::relay_unreachable_text() const {
  return fmt::format("no direct address is known and the relay {} could not be reached: {}", *config.relay.host,
                     relay_reason.empty() ? std::string("it did not answer in time") : relay_reason);
}

// One registration: resolve the host (asio's resolver works off this thread), then hello,
// challenge, register, registered. Each step must answer within a second, or the attempt fails and
// the next one follows after the back-off.
void Core::relay_attempt() {
  if (shut || !config.relay.enabled()) return;
  relay_state = RelayState::resolving;
  auto attempt = ++relay_attempt_id;
  auto self = shared_from_this();
  resolver.async_resolve(*config.relay.host, std::to_string(config.relay.port),
                         asio::ip::udp::resolver::numeric_service,
                         [self, attempt](const boost::system::error_code& ec,
                                         const asio::ip::udp::resolver::results_type& results) {
                           if (self->shut || attempt != self->relay_attempt_id) return;
                           if (ec) return self->relay_fail(fmt::format("its name could not be resolved ({})", ec.message()));
                           bool found = false;
                           for (const auto& r : results) {
                             auto a = to_socket_address(r.endpoint().data());
                             if (to_sockaddr(a, self->v6, self->relay_sa, self->relay_len)) {
                               found = true;
                               break;
                             }
                           }
                           if (!found) {
                             self->relay_len = 0;
                             return self->relay_fail("it has no address of a family this endpoint uses");
                           }
                           self->relay_state = RelayState::hello;
                           self->relay_send(relay::encode_hello(self->id));
                           self->relay_timer.expires_after(kRelayAnswerTime);
                           self->relay_timer.async_wait([self, attempt](const boost::system::error_code& ec) {
                             if (ec || self->shut || attempt != self->relay_attempt_id) return;
                             if (self->relay_state != RelayState::registered) self->relay_fail("it did not answer");
                           });
                         });
}

void Core::relay_fail(std::string reason) {
  static auto logger = zelto::log::target("p2p");
  relay_state = RelayState::failed;
  relay_observed.reset();
  relay_reason = std::move(reason);
  if (relay_reason != relay_logged) {
    logger->warn("relay {}:{} cannot be used: {}", *config.relay.host, config.relay.port, relay_reason);
    relay_logged = relay_reason;
  }
  auto waiting = std::move(relay_dials);
  relay_dials.clear();
  auto e = make_error(ErrorCode::unreachable, relay_unreachable_text());
  for (auto& p : waiting) {
    p->timer->cancel();
    if (p->cancel && !p->cancel->claim()) continue;
    later([done = p->done, e] { done(std::unexpected(e)); });
  }
  auto attempt = relay_attempt_id;
  relay_timer.expires_after(relay_backoff);
  relay_backoff = std::min<std::chrono::seconds>(relay_backoff * 2, kRelayMaxBackoff);
  relay_timer.async_wait([self = shared_from_this(), attempt](const boost::system::error_code& ec) {
    if (ec || self->shut || attempt != self->relay_attempt_id) return;
    self->relay_attempt();
  });
}

void Core::relay_keep_alive() {
  auto attempt = relay_attempt_id;
  relay_timer.expires_after(kRelayKeepAlive);
  relay_timer.async_wait([self = shared_from_this(), attempt](const boost::system::error_code& ec) {
    if (ec || self->shut || attempt != self->relay_attempt_id || self->relay_state != RelayState::registered) return;
    if (self->relay_unanswered >= 3) {
      self->relay_backoff = std::chrono::seconds(1);
      return self->relay_attempt();  // silent for 45 s: register anew
    }
    ++self->relay_unanswered;
    self->relay_send(relay::encode_simple(relay::Type::keep_alive));
    self->relay_keep_alive();
  });
}

void Core::relay_on_message(const relay::Message& m) {
  static auto logger = zelto::log::target("p2p");
  switch (m.type) {
    case relay::Type::challenge: {
      if (relay_state != RelayState::hello) return;
      std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
      std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
      crypto_sign_seed_keypair(pk.data(), sk.data(), config.secret_key.data());
      auto text = relay::register_signed_text(m.cookie);
      relay::Signature sig{};
      crypto_sign_detached(sig.data(), nullptr, text.data(), text.size(), sk.data());
      sodium_memzero(sk.data(), sk.size());
      relay_state = RelayState::registering;
      relay_send(relay::encode_register(id, m.cookie, sig));
      return;
    }
    case relay::Type::registered: {
      if (relay_state != RelayState::registering) return;
      relay_state = RelayState::registered;
      relay_observed = m.observed;
      relay_backoff = std::chrono::seconds(1);
      relay_unanswered = 0;
      relay_reason.clear();
      if (!relay_logged.empty()) logger->info("relay {}:{} is reachable again", *config.relay.host, config.relay.port);
      relay_logged.clear();
      logger->debug("registered at relay {}:{} as seen from {}", *config.relay.host, config.relay.port,
                    m.observed.to_string());
      relay_keep_alive();
      relay_flush_dials();
      return;
    }
    case relay::Type::keep_alive:
      relay_unanswered = 0;
      return;
    case relay::Type::not_registered:
      // The relay lost this binding (it restarted, or the NAT gave this socket another port).
      if (relay_state != RelayState::registered) return;
      relay_backoff = std::chrono::seconds(1);
      relay_attempt();
      return;
    case relay::Type::recv:
      on_relayed_packet(m.id, m.packet);
      return;
    default:
      return;  // unknown-peer: the handshake runs into its time limit
  }
}

void Core::relay_flush_dials() {
  auto waiting = std::move(relay_dials);
  relay_dials.clear();
  auto self = shared_from_this();
  for (auto& p : waiting) {
    p->timer->cancel();
    dial_to(self, relay_sa, relay_len, p->address.id, std::move(p->alpn), std::move(p->done), std::move(p->cancel));
  }
}

void Core::on_relayed_packet(const EndpointId& source, std::span<const std::uint8_t> packet) {
  if (packet.empty()) return;
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kCidLen) != 0) return;
  auto from = reinterpret_cast<const sockaddr*>(&relay_sa);
  auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
  if (it != by_cid.end()) {
    auto c = it->second;
    if (auto peer = c->relay_peer(); peer && *peer != source) return;  // not from this connection's peer
    c->on_datagram(from, relay_len, packet.data(), packet.size());
    return;
  }
  if ((packet[0] & 0x80) == 0) return;
  accept_initial(packet.data(), packet.size(), from, relay_len, &source);
}

// --- hole punching ------------------------------------------------------------------------------
//
// Over the relay, each side sends its candidates (interface addresses with the endpoint's port, and
// its address as the relay sees it) and a random token on a unidirectional stream of its own. Both
// then send openers with a TTL of 2 (they open this side's NAT mapping and die before the peer's
// NAT), say "opened", and once both have, send probes carrying the peer's token. The dialer moves
// the connection, with path validation, to the first candidate whose ack came back.

std::vector<SocketAddress> Core::candidates() const {
  if (candidates_override) return *candidates_override;
  std::vector<SocketAddress> out;
  bool any = config.bind_ip == "::" || config.bind_ip == "0.0.0.0";
  if (any) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (i->ifa_addr->sa_family != AF_INET && !(v6 && i->ifa_addr->sa_family == AF_INET6)) continue;
        if (i->ifa_addr->sa_family == AF_INET6 &&
            IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr))
          continue;
        auto a = to_socket_address(i->ifa_addr);
        a.port = local.port;
        out.push_back(a);
      }
      freeifaddrs(list);
    }
  }
  if (relay_observed && std::find(out.begin(), out.end(), *relay_observed) == out.end())
    out.push_back(*relay_observed);
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

void Core::send_probe(std::uint8_t type, const std::array<std::uint8_t, 16>& token, const SocketAddress& to,
                      bool opener) {
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (!to_sockaddr(to, v6, sa, len)) return;
  std::array<std::uint8_t, kProbeSize> d{};
  d[0] = type;
  std::memcpy(d.data() + 1, kProbeMagic, sizeof kProbeMagic);
  std::memcpy(d.data() + 9, token.data(), token.size());
  int fd = socket.native_handle();
  int normal4 = 64, normal6 = 64;
  socklen_t ol = sizeof normal4;
  if (opener) {
    getsockopt(fd, IPPROTO_IP, IP_TTL, &normal4, &ol);
    ol = sizeof normal6;
    getsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &normal6, &ol);
    int two = 2;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &two, sizeof two);
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &two, sizeof two);
  }
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), len);
  if (opener) {
    setsockopt(fd, IPPROTO_IP, IP_TTL, &normal4, sizeof normal4);
    if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &normal6, sizeof normal6);
  }
}

void Core::on_probe(const std::uint8_t* data, const sockaddr* from, socklen_t) {
  if (data[0] == kOpener) return;  // it only had to open a mapping on its way out
  std::array<std::uint8_t, 16> token{};
  std::memcpy(token.data(), data + 9, token.size());
  auto addr = to_socket_address(from);
  for (auto& c : conns) {
    if (c->ended()) continue;
    if (data[0] == kProbe && sodium_memcmp(c->my_token.data(), token.data(), token.size()) == 0 && c->punch_started) {
      send_probe(kProbeAck, token, addr, false);
      return;
    }
    if (data[0] == kProbeAck && c->peer_token &&
        sodium_memcmp(c->peer_token->data(), token.data(), token.size()) == 0) {
      // Only candidates the peer named over the connection count.
      if (std::find(c->peer_candidates.begin(), c->peer_candidates.end(), addr) != c->peer_candidates.end())
        c->on_probe_ack(addr);
      return;
    }
  }
}

void ConnState::punch_send(std::string message) {
  if (!punch_stream || ended()) return;
  std::vector<std::uint8_t> framed;
  framed.push_back(static_cast<std::uint8_t>(message.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(message.size()));
  framed.insert(framed.end(), message.begin(), message.end());
  punch_stream->written += framed.size();
  punch_stream->chunks.push_back(std::move(framed));
  schedule_write();
}

void ConnState::punch_start() {
  if (punch_started || !conn) return;
  std::int64_t sid = -1;
  if (ngtcp2_conn_open_uni_stream(conn, &sid, nullptr) != 0) return;
  punch_started = true;
  punch_stream = add_stream(sid);
  random_bytes(my_token.data(), my_token.size());
  send_candidates();
  check_candidates();
}

// "C", the token and the candidates: at the start, and again whenever the candidates change.
void ConnState::send_candidates() {
  told_candidates = core->candidates();
  std::string m = "C";
  m.append(reinterpret_cast<const char*>(my_token.data()), my_token.size());
  for (auto& a : told_candidates) {
    auto w = relay::encode_address(a);
    m.append(reinterpret_cast<const char*>(w.data()), w.size());
  }
  punch_send(std::move(m));
}

// Looks every few seconds whether this side's candidates changed (an interface came or went, the
// relay sees another address after a NAT rebinding) and tells the peer, and starts a round that the
// peer's new candidates asked for while the last one was too recent.
void ConnState::check_candidates() {
  if (!candidate_timer) candidate_timer = std::make_unique<asio::steady_timer>(core->io);
  candidate_timer->expires_after(kCandidateCheck);
  candidate_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = ec ? nullptr : weak.lock();
    if (!self || self->ended() || !self->conn) return;
    if (self->core->candidates() != self->told_candidates) self->send_candidates();
    if (self->round_wanted && self->on_relay()) self->begin_round();
    self->check_candidates();
  });
}

bool ConnState::on_relay() const {
  if (!conn) return false;
  auto* current = ngtcp2_conn_get_path(conn);
  return core->is_relay(reinterpret_cast<const sockaddr*>(current->remote.addr), current->remote.addrlen);
}

// A round: openers to every candidate of the peer, then "opened" with the round's number, and
// probes once both sides have said it for this round.
void ConnState::begin_round() { adopt_round(std::max(round, peer_round) + 1); }

void ConnState::adopt_round(std::uint32_t n) {
  if (ended() || !peer_token) return;
  round = n;
  round_wanted = false;
  round_started = std::chrono::steady_clock::now();
  migrating = false;
  probes_sent = 0;
  if (probe_timer) probe_timer->cancel();
  for (auto& a : peer_candidates) core->send_probe(kOpener, *peer_token, a, true);
  sent_opened = true;
  std::string m = "O";
  for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<char>(round >> shift));
  punch_send(std::move(m));
  if (!is_server) arm_retry();
  if (peer_round >= round) probe_round();
}

// The dialer tries again while the connection stays on the relay (or has fallen back to it).
void ConnState::arm_retry() {
  if (!retry_timer) retry_timer = std::make_unique<asio::steady_timer>(core->io);
  retry_timer->expires_after(core->punch_retry);
  retry_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = ec ? nullptr : weak.lock();
    if (!self || self->ended() || !self->conn) return;
    if (self->on_relay()) return self->begin_round();
    self->arm_retry();
  });
}

void ConnState::on_punch_data(const std::uint8_t* data, std::size_t len) {
  if (punch_rx.size() + len > 4096) return;
  punch_rx.append(reinterpret_cast<const char*>(data), len);
  while (punch_rx.size() >= 2) {
    std::size_t n = static_cast<std::uint8_t>(punch_rx[0]) << 8 | static_cast<std::uint8_t>(punch_rx[1]);
    if (punch_rx.size() < 2 + n) return;
    std::string m = punch_rx.substr(2, n);
    punch_rx.erase(0, 2 + n);
    if (m.size() >= 17 && m[0] == 'C') {
      std::array<std::uint8_t, 16> token{};
      std::memcpy(token.data(), m.data() + 1, token.size());
      std::vector<SocketAddress> cands;
      std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(m.data()) + 17, m.size() - 17);
      while (!rest.empty() && cands.size() < kMaxCandidates) {
        std::size_t alen = rest[0] == 4 ? 7 : rest[0] == 6 ? 19 : 0;
        if (alen == 0 || rest.size() < alen) break;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(rest[0] == 4 ? AF_INET : AF_INET6, rest.data() + 1, text, sizeof text);
        cands.push_back(SocketAddress{text, static_cast<std::uint16_t>(rest[alen - 2] << 8 | rest[alen - 1])});
        rest = rest.subspan(alen);
      }
      bool first = !peer_token;
      if (!first && cands == peer_candidates) continue;
      peer_token = token;
      peer_candidates = std::move(cands);
      core->later([self = shared_from_this(), first] {
        if (self->ended()) return;
        if (first) {
          self->punch_start();  // an accepting side that has not started yet
          return self->begin_round();
        }
        // New candidates: a new round while on the relay, but not more often than the checks run.
        if (!self->on_relay()) return;
        if (std::chrono::steady_clock::now() - self->round_started >= kCandidateCheck) return self->begin_round();
        self->round_wanted = true;
      });
    } else if (m.size() == 5 && m[0] == 'O') {
      std::uint32_t r = 0;
      for (int i = 1; i < 5; ++i) r = r << 8 | static_cast<std::uint8_t>(m[i]);
      // Taken in order with the "C" before it, whose round may not have begun yet.
      core->later([self = shared_from_this(), r] {
        if (self->ended() || !self->peer_token || r <= self->peer_round) return;
        self->peer_round = r;
        if (r > self->round) {
          // The peer started a round: join it, unless this side is already off the relay.
          if (self->on_relay()) self->adopt_round(r);
        } else if (r == self->round && self->sent_opened) {
          self->probe_round();
        }
      });
    }
  }
}

// Probes a few 100 ms apart, then every 2 s for 20 s (or until the next round begins).
void ConnState::probe_round() {
  if (ended() || migrating || !peer_token) return;
  if (std::chrono::steady_clock::now() - round_started >= core->punch_retry) return;
  for (auto& a : peer_candidates) core->send_probe(kProbe, *peer_token, a, false);
  ++probes_sent;
  auto wait = probes_sent < 4 ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000);
  if (probes_sent >= 4 + 10) return;
  if (!probe_timer) probe_timer = std::make_unique<asio::steady_timer>(core->io);
  probe_timer->expires_after(wait);
  probe_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->probe_round();
  });
}

void ConnState::on_probe_ack(const SocketAddress& from) {
  if (is_server || migrating || ended() || !conn) return;
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (!to_sockaddr(from, core->v6, sa, len)) return;
  migrating = true;
  if (probe_timer) probe_timer->cancel();
  sockaddr_storage stand_in = core->local_sa;
  if (stand_in.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&stand_in);
    in->sin_port = htons(static_cast<std::uint16_t>(ntohs(in->sin_port) ^ 0x8000));
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&stand_in);
    in6->sin6_port = htons(static_cast<std::uint16_t>(ntohs(in6->sin6_port) ^ 0x8000));
  }
  direct_local = stand_in;
  direct_remote = sa;
  direct_remote_len = len;
  ngtcp2_path p{};
  p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&*direct_local);
  p.local.addrlen = core->local_len;
  p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&direct_remote);
  p.remote.addrlen = len;
  if (ngtcp2_conn_initiate_migration(conn, &p, now_ts()) != 0) {
    migrating = false;
    direct_local.reset();
    return;
  }
  direct_heard = std::chrono::steady_clock::now();
  schedule_write();
  watch_direct();
}

// The dialer, on the direct path, moves back to the relay when nothing came over the direct path
// for 3 PTOs (at least 3 s) while the relay binding holds.
void ConnState::watch_direct() {
  if (!fallback_timer) fallback_timer = std::make_unique<asio::steady_timer>(core->io);
  fallback_timer->expires_after(std::chrono::milliseconds(500));
  fallback_timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = ec ? nullptr : weak.lock();
    if (!self || self->ended() || !self->conn || !self->direct_local) return;
    auto* current = ngtcp2_conn_get_path(self->conn);
    bool on_direct = same_address(reinterpret_cast<const sockaddr*>(current->remote.addr), current->remote.addrlen,
                                  self->direct_remote, self->direct_remote_len);
    auto silent_for = std::chrono::steady_clock::now() - self->direct_heard;
    auto limit = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(self->conn)),
                                                    std::chrono::seconds(3));
    if (on_direct && silent_for > limit && self->core->relay_state == Core::RelayState::registered) {
      ngtcp2_path p{};
      p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&self->core->local_sa);
      p.local.addrlen = self->core->local_len;
      p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&self->core->relay_sa);
      p.remote.addrlen = self->core->relay_len;
      if (ngtcp2_conn_initiate_migration(self->conn, &p, now_ts()) == 0) {
        self->schedule_write();
        return;  // back on the relay; the retry timer starts a new round later
      }
    }
    self->watch_direct();
  });
}

// --- the endpoint handle -------------------------------------------------------------------------

class QuicEndpoint : public Endpoint {
 public:
  QuicEndpoint(std::shared_ptr<Core> core) : core_(std::move(core)) {
    thread_ = std::thread([c = core_] {
      detail::mark_transport_thread();
      c->io.run();
    });
  }
  ~QuicEndpoint() override {
    core_->run([c = core_] { c->shutdown(); });
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  EndpointId id() const override { return core_->id; }
  SocketAddress local_address() const override { return core_->local; }
  void accept(Handler<std::shared_ptr<Connection>> done, std::shared_ptr<AcceptCancel> cancel) override {
    auto c = core_;
    if (!c->run([c, done, cancel]() mutable {
          if (c->shut) return done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
          if (!c->accepted.empty()) {
            if (cancel && !cancel->claim()) return;
            auto next = c->accepted.front();
            c->accepted.pop_front();
            auto h = make_handle(next);
            return c->later([done, h] { done(h); });
          }
          c->accept_waiters.push_back({std::move(done), std::move(cancel)});
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void connect(EndpointAddress address, std::string alpn, Handler<std::shared_ptr<Connection>> done,
               std::shared_ptr<AcceptCancel> cancel) override {
    auto c = core_;
    if (!c->run([c, address = std::move(address), alpn = std::move(alpn), done, cancel]() mutable {
          dial(c, std::move(address), std::move(alpn), std::move(done), std::move(cancel));
        })) {
      if (!cancel || cancel->claim()) done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
    }
  }
  void add_lookup(std::shared_ptr<AddressLookup> lookup) override {
    if (!lookup) return;
    auto c = core_;
    c->run([c, lookup] { c->extra_lookups.push_back(lookup); });
  }
  void close(std::function<void()> done) override {
    auto c = core_;
    if (!c->run([c, done] {
          c->shutdown();
          done();
        }))
      done();
  }

  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  static void dial(const std::shared_ptr<Core>& c, EndpointAddress address, std::string alpn,
                   Handler<std::shared_ptr<Connection>> done, std::shared_ptr<AcceptCancel> cancel) {
    auto fail = [&](Error e) {
      if (cancel && !cancel->claim()) return;
      c->later([done, e] { done(std::unexpected(e)); });
    };
    if (c->shut) return fail(make_error(ErrorCode::endpoint_closed));
    if (alpn.empty() || alpn.size() > 255) return fail(make_error(ErrorCode::invalid_input, "the protocol name"));
    const auto& own = c->config.relay;
    if (address.relay && address.relay->enabled() && !(own.enabled() && *address.relay == own))
      return fail(make_error(ErrorCode::unsupported, fmt::format("{}:{}", *address.relay->host, address.relay->port)));
    std::vector<SocketAddress> candidates = address.direct;
    auto lookups = c->extra_lookups;
    if (c->config.lookup) lookups.insert(lookups.begin(), c->config.lookup);
    for (auto& l : lookups) {
      auto more = l->lookup(address.id);
      candidates.insert(candidates.end(), more.begin(), more.end());
    }
    using S = Core::RelayState;
    std::vector<std::pair<sockaddr_storage, socklen_t>> ways;
    for (auto& cand : candidates) {
      sockaddr_storage to{};
      socklen_t tolen = 0;
      if (!to_sockaddr(cand, c->v6, to, tolen)) continue;
      bool seen = std::any_of(ways.begin(), ways.end(), [&](auto& w) {
        return same_address(reinterpret_cast<const sockaddr*>(&to), tolen, w.first, w.second);
      });
      if (!seen && ways.size() < 8) ways.emplace_back(to, tolen);
    }
    if (!ways.empty() && own.enabled() && c->relay_state == S::registered) ways.emplace_back(c->relay_sa, c->relay_len);
    if (ways.size() == 1)
      return dial_to(c, ways[0].first, ways[0].second, address.id, std::move(alpn), std::move(done), std::move(cancel));
    if (ways.size() > 1) return race(c, std::move(ways), address.id, std::move(alpn), std::move(done), std::move(cancel));
    if (!own.enabled()) return fail(make_error(ErrorCode::unreachable));
    if (c->relay_state == S::registered)
      return dial_to(c, c->relay_sa, c->relay_len, address.id, std::move(alpn), std::move(done), std::move(cancel));
    if (c->relay_state == S::failed) return fail(make_error(ErrorCode::unreachable, c->relay_unreachable_text()));
    // A registration is in progress: the dial waits for it, for a while.
    auto pending = std::make_shared<Core::PendingDial>();
    pending->address = std::move(address);
    pending->alpn = std::move(alpn);
    pending->done = std::move(done);
    pending->cancel = std::move(cancel);
    pending->timer = std::make_unique<asio::steady_timer>(c->io, std::chrono::seconds(2));
    pending->timer->async_wait([c, weak = std::weak_ptr<Core::PendingDial>(pending)](const boost::system::error_code& ec) {
      auto p = weak.lock();
      if (ec || !p || c->shut) return;
      std::erase(c->relay_dials, p);
      if (p->cancel && !p->cancel->claim()) return;
      auto e = make_error(ErrorCode::unreachable, c->relay_unreachable_text());
      c->later([done = p->done, e] { done(std::unexpected(e)); });
    });
    c->relay_dials.push_back(std::move(pending));
  }

  // Dials every way at once, 250 ms apart in order; the first handshake to complete is the
  // connection, and the others are abandoned. All of it runs on the endpoint's thread.
  static void race(const std::shared_ptr<Core>& c, std::vector<std::pair<sockaddr_storage, socklen_t>> ways,
                   const EndpointId& id, std::string alpn, Handler<std::shared_ptr<Connection>> done,
                   std::shared_ptr<AcceptCancel> cancel) {
    struct Race {
      Handler<std::shared_ptr<Connection>> done;
      std::shared_ptr<AcceptCancel> cancel;
      std::vector<std::shared_ptr<AcceptCancel>> attempts;
      std::vector<std::unique_ptr<asio::steady_timer>> timers;
      std::size_t left = 0;
      bool over = false;
      std::optional<Error> error;
      void stop_all() {
        over = true;
        for (auto& t : timers) t->cancel();
        for (auto& a : attempts) a->cancel();
      }
    };
    auto r = std::make_shared<Race>();
    r->done = std::move(done);
    r->cancel = std::move(cancel);
    r->left = ways.size();
    auto start = [c, r, id, alpn](const sockaddr_storage& to, socklen_t tolen) {
      if (r->over) return;
      auto mine = std::make_shared<AcceptCancel>();
      r->attempts.push_back(mine);
      dial_to(c, to, tolen, id, alpn,
              [c, r](Result<std::shared_ptr<Connection>> result) {
                if (r->over) return;  // a later winner's handle is dropped here, which closes it
                if (result) {
                  r->stop_all();
                  if (r->cancel && !r->cancel->claim()) return;
                  return r->done(std::move(result));
                }
                // A wrong peer says more than a timeout elsewhere; otherwise the last error stands.
                if (!r->error || r->error->code != ErrorCode::wrong_peer) r->error = result.error();
                if (--r->left > 0) return;
                r->over = true;
                if (r->cancel && !r->cancel->claim()) return;
                r->done(std::unexpected(*r->error));
              },
              mine);
    };
    if (r->cancel) {
      r->cancel->on_cancel([weak_core = std::weak_ptr<Core>(c), r] {
        if (auto core = weak_core.lock()) core->run([r] { r->stop_all(); });
      });
    }
    start(ways[0].first, ways[0].second);
    for (std::size_t i = 1; i < ways.size(); ++i) {
      auto t = std::make_unique<asio::steady_timer>(c->io, std::chrono::milliseconds(250 * i));
      t->async_wait([start, way = ways[i]](const boost::system::error_code& ec) {
        if (!ec) start(way.first, way.second);
      });
      r->timers.push_back(std::move(t));
    }
  }

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

Result<std::shared_ptr<Endpoint>> bind_impl(EndpointConfig config, detail::QuicTestOptions options) {
  if (sodium_init() < 0) return std::unexpected(make_error(ErrorCode::invalid_input, "libsodium"));
  for (auto& a : config.alpns)
    if (a.empty() || a.size() > 255) return std::unexpected(make_error(ErrorCode::invalid_input, "a protocol name"));
  auto core = std::make_shared<Core>();
  core->id = endpoint_id_of(config.secret_key);
  auto tls = make_identity(config.secret_key, core->id, !options.without_certificate);
  if (!tls) return std::unexpected(tls.error());
  core->tls = std::move(*tls);

  boost::system::error_code ec;
  auto address = asio::ip::make_address(config.bind_ip, ec);
  if (ec) return std::unexpected(make_error(ErrorCode::bind_failed, fmt::format("{}: {}", config.bind_ip, ec.message())));
  asio::ip::udp::endpoint ep(address, config.port);
  core->socket.open(ep.protocol(), ec);
  if (ec) return std::unexpected(make_error(ErrorCode::bind_failed, ec.message()));
  core->v6 = address.is_v6();
  if (core->v6) core->socket.set_option(asio::ip::v6_only(false), ec);
  int fd = core->socket.native_handle();
  int big = 8 * 1024 * 1024;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  int one = 1;
  setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);  // receive offload where the kernel has it
  core->socket.bind(ep, ec);
  if (ec) return std::unexpected(make_error(ErrorCode::bind_failed, fmt::format("{}: {}", ep.port(), ec.message())));
  core->socket.non_blocking(true, ec);
  core->local_len = sizeof core->local_sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&core->local_sa), &core->local_len);
  core->local = to_socket_address(reinterpret_cast<sockaddr*>(&core->local_sa));
  core->config = std::move(config);
  if (core->config.relay.enabled()) core->max_packet = relay::kMaxInnerPacket;
  core->punch = !options.stay_on_relay;
  core->punch_retry = options.punch_retry;
  core->start_receive();
  if (core->config.relay.enabled()) core->run([core] { core->relay_attempt(); });
  return std::make_shared<QuicEndpoint>(core);
}

}  // namespace

Result<std::shared_ptr<Endpoint>> bind_endpoint(EndpointConfig config) {
  return bind_impl(std::move(config), {});
}

namespace detail {

Result<std::shared_ptr<Endpoint>> bind_endpoint_for_testing(EndpointConfig config, QuicTestOptions options) {
  return bind_impl(std::move(config), options);
}

void feed_datagram(Endpoint& endpoint, std::span<const std::uint8_t> datagram, const SocketAddress& from) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<void> handled;
  auto fut = handled.get_future();
  std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
  if (!core->run([core, copy = std::move(copy), from, &handled] {
        sockaddr_storage sa{};
        socklen_t len = 0;
        if (to_sockaddr(from, core->v6, sa, len))
          core->on_datagram(copy.data(), copy.size(), reinterpret_cast<sockaddr*>(&sa), len);
        handled.set_value();
      }))
    return;
  fut.wait();
}

void drop_direct_datagrams(Endpoint& endpoint, bool drop) {
  dynamic_cast<QuicEndpoint&>(endpoint).core()->drop_direct = drop;
}

void set_candidates(Endpoint& endpoint, std::optional<std::vector<SocketAddress>> candidates) {
  auto core = dynamic_cast<QuicEndpoint&>(endpoint).core();
  std::promise<void> done;
  auto fut = done.get_future();
  if (!core->run([core, &candidates, &done] {
        core->candidates_override = std::move(candidates);
        done.set_value();
      }))
    return;
  fut.wait();
}

std::optional<SocketAddress> relay_registration(Endpoint& endpoint) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<std::optional<SocketAddress>> out;
  auto fut = out.get_future();
  if (!core->run([core, &out] {
        out.set_value(core->relay_state == Core::RelayState::registered ? core->relay_observed : std::nullopt);
      }))
    return std::nullopt;
  return fut.get();
}

std::size_t connection_count(Endpoint& endpoint) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<std::size_t> count;
  auto fut = count.get_future();
  if (!core->run([core, &count] { count.set_value(core->conns.size()); })) return 0;
  return fut.get();
}

}  // namespace detail

}  // namespace zelto::p2p
