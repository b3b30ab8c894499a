// The QUIC endpoint on ngtcp2 with GnuTLS. One UDP socket and one thread per endpoint: every
// ngtcp2 and GnuTLS object is touched only on that thread, so none of them needs a lock. Public
// calls post their work to the thread; handlers are posted back so that no user code runs inside
// an ngtcp2 call.
//
// Identity: each endpoint presents a self-signed certificate on its Ed25519 key and requires one
// from the peer. The peer's raw public key is its endpoint id; a dialer compares it with the id it
// dialed. TLS 1.3's CertificateVerify proves that the peer holds the matching secret key.
#include <fmt/format.h>
#include <netinet/udp.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <future>
#include <numeric>
#include <thread>

#include "platform/log.h"
#include "platform/p2p/quic_state.h"
#include "platform/p2p/quic_testing.h"

namespace zelto::p2p {

namespace quic {

// --- Core --------------------------------------------------------------------------------------

void Core::start_receive() {
  // The wait is for one readiness event, so it is started again after each drain. The captured
  // pointer keeps the Core alive while a wait is outstanding; closing the socket in shutdown ends
  // the wait with an error and lets go of it.
  socket.async_wait(asio::ip::udp::socket::wait_read,
                    [self = shared_from_this()](const boost::system::error_code& ec) {
                      if (ec || self->shut) return;
                      self->drain_socket();
                      if (!self->shut) self->start_receive();
                    });
}

// Reads at most 16 rounds of 32 messages, 512 in all, before returning to the event loop, so a
// flood of packets cannot keep timers and posted work from running. rxbuf must hold 32 slots of 64
// KiB, 2 MiB altogether.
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
      // recvmmsg writes the address and control lengths back into the headers, so they are set up
      // afresh for each round.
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
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msgs[i].msg_hdr); cm;
           cm = CMSG_NXTHDR(&msgs[i].msg_hdr, cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int value = 0;
          std::memcpy(&value, CMSG_DATA(cm), sizeof value);
          // A message without the control data is a single datagram, and segment stays at its full
          // length. Zero is rejected because the loop below advances by segment and would never
          // end.
          if (value > 0) segment = static_cast<std::size_t>(value);
        }
      }
      const std::uint8_t* base = rxbuf.data() + static_cast<std::size_t>(i) * kSlot;
      // Example: 3,000 bytes with a segment of 1,200 are handled as 1,200, 1,200 and 600. Handling
      // a datagram may shut the endpoint, so each step checks that again.
      for (std::size_t off = 0; off < msgs[i].msg_len && !shut; off += segment)
        on_datagram(base + off, std::min<std::size_t>(segment, msgs[i].msg_len - off),
                    reinterpret_cast<sockaddr*>(&from[i]), msgs[i].msg_hdr.msg_namelen);
    }
    // A batch that was not full means the queue was empty a moment ago, which saves a further
    // system call that would find nothing.
    if (static_cast<std::size_t>(n) < kBatch) return;
  }
}

// Sorts each datagram by source, then by content: relay messages first, then hole punching probes,
// then QUIC packets by connection id. What is left may begin a new incoming connection.
void Core::on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr* from,
                       socklen_t fromlen) {
  if (shut || len == 0) return;
  // The relay speaks only its own messages. They are told from QUIC by their source, not by their
  // first byte: ngtcp2 always lets the peer grease the fixed bit, so a QUIC packet may start with
  // any byte.
  if (is_relay(from, fromlen)) {
    if (auto m = relay::parse({data, len})) relay_on_message(*m);
    return;
  }
  // This test comes after the relay branch, so dropping direct datagrams leaves relayed traffic
  // untouched.
  if (drop_direct.load(std::memory_order_relaxed)) return;
  // The length test comes first and guards the reads behind it. A probe must match in size, magic
  // and type byte, otherwise it goes on to the QUIC branch.
  if (len == kProbeSize && std::memcmp(data + 1, kProbeMagic, sizeof kProbeMagic) == 0 &&
      (data[0] == kProbe || data[0] == kProbeAck || data[0] == kOpener))
    return on_probe(data, from, fromlen);
  ngtcp2_version_cid vc{};
  // A short header does not state the length of its connection id, so it is given here. This works
  // only while every id this endpoint issues is kCidLen bytes long.
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;  // garbage, or a version we do not speak
  auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
  if (it != by_cid.end()) {
    auto c = it->second;  // keep alive while it handles the packet
    c->on_datagram(from, fromlen, data, len);
    return;
  }
  // The top bit marks a long header, the only kind that can open a connection.
  if ((data[0] & 0x80) == 0) return;  // a short header for a connection we do not know
  accept_initial(data, len, from, fromlen);
}

std::size_t Core::incoming_open() const {
  std::size_t n = 0;
  for (auto& c : conns)
    if (c->is_server && !c->ended()) ++n;
  return n;
}

// Opens a server connection from a client's first packet. Until init_tls has succeeded nothing is
// registered, so each early return simply lets the half-built state go. relay_source is null for
// packets that came directly.
void Core::accept_initial(const std::uint8_t* data, std::size_t len, const sockaddr* from,
                          socklen_t fromlen, const EndpointId* relay_source) {
  if (config.alpns.empty()) return;
  ngtcp2_pkt_hd hd{};
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  if (incoming_open() >= config.limits.max_incoming)
    return;  // dropped: the dialer retries or gives up

  auto c = std::make_shared<ConnState>(shared_from_this());
  c->is_server = true;
  // Kept for on_handshake_complete, which compares it with the id the peer proves.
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
  // The client checks that the server repeats the destination id it first chose; a wrong value
  // here makes the client fail the handshake.
  params.original_dcid = hd.dcid;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
  params.stateless_reset_token_present = 1;
  auto callbacks = make_callbacks(true);
  ngtcp2_path p = c->path();
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &p, hd.version, &callbacks, &settings,
                             &params, nullptr, c.get()) != 0)
    return;
  if (!c->init_tls(true)) return;
  conns.push_back(c);
  // Both ids must lead here: the client keeps using the id it made up, also for repeated Initials,
  // until it learns the server's own. Without the second entry, such a repeat would start another
  // connection.
  c->register_cid(scid);
  c->register_cid(hd.dcid);
  {
    std::lock_guard lock(c->info_mutex);
    c->path_list = {path_of(from, fromlen)};
  }
  // ngtcp2_accept only inspected the packet. It is now fed in as ordinary input, which starts the
  // handshake.
  c->on_datagram(from, fromlen, data, len);
}

void Core::deliver_incoming(const std::shared_ptr<ConnState>& c) {
  accepted.push_back(c);
  // Pairs waiting accepts with finished connections, oldest first on both sides. A waiter whose
  // take fails was cancelled; it is discarded and the connection stays for the next one, or in
  // accepted until accept is called.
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
bool Core::send_gso(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                    std::size_t total, std::size_t segment) {
  // msghdr and iovec have no const members, hence the casts; sendmsg only reads the data.
  iovec iov{const_cast<std::uint8_t*>(data), total};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to);
  msg.msg_namelen = tolen;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  // Segment size is passed only when there is something to cut. A single packet goes out as a
  // plain datagram.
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
    // These errors suggest that the kernel or device cannot do segmentation, so gso is switched
    // off for all later sends of this endpoint.
    if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) gso = false;
    // True tells send_packets to go on with the next run: a full send buffer costs only these
    // packets. False stops the batch.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;  // lost: QUIC resends
  }
}

// data holds the packets back to back, and sizes says where each one ends; their sum must equal
// the bytes in data.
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
      // Builds one run. The kernel cuts at a fixed size, so only the last packet may be shorter.
      // Sizes 1200, 1200, 700, 1200 give a run of 3,100 bytes and then one of 1,200. The limits of
      // 40 packets and 60,000 bytes stay below the largest UDP payload.
      while (i < sizes.size() && count < 40 && total + sizes[i] <= 60000) {
        total += sizes[i];
        ++count;
        bool last = sizes[i] != seg;
        ++i;
        if (last) break;  // a shorter packet ends the run
        // A larger packet cannot join, as it would be cut at seg; it starts the next run with its
        // own size.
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
    int n = sendmmsg(socket.native_handle(), msgs.data() + done,
                     static_cast<unsigned>(msgs.size() - done), 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // QUIC's loss recovery resends what the kernel refused
    }
    // sendmmsg may take only some of the messages; the loop goes on with the first one not sent.
    done += static_cast<std::size_t>(n);
  }
}

void Core::remove(ConnState* c) {
  // The containers below may hold the last references, yet c is still used at the end, so it is
  // kept alive until this returns.
  auto keep = c->shared_from_this();
  for (auto& key : c->cids) {
    auto it = by_cid.find(key);
    // An entry is removed only if it still leads to this connection; an id that now belongs to
    // another one is left alone.
    if (it != by_cid.end() && it->second.get() == c) by_cid.erase(it);
  }
  c->cids.clear();
  std::erase_if(conns, [c](auto& p) { return p.get() == c; });
  // A connection that ended before anyone accepted it must not be handed out afterwards.
  std::erase_if(accepted, [c](auto& p) { return p.get() == c; });
  c->timer.cancel();
}

// Runs once, on the endpoint's thread. The order matters: refuse new work, close the connections
// while packets can still be sent, then mark the endpoint shut, tell the waiters and close the
// socket.
void Core::shutdown() {
  if (shut) return;
  {
    std::lock_guard lock(run_mutex);
    // Set under run_mutex, so a concurrent run call either gets its work in before this or is
    // refused and can report that the endpoint is closed.
    stopped = true;
  }
  // A copy, because closing a connection can change conns during the loop.
  auto all = conns;
  for (auto& c : all) {
    if (c->phase == ConnState::Phase::handshaking || c->phase == ConnState::Phase::open) {
      c->close_app(0, "endpoint closed", CloseOrigin::endpoint_closed);
    }
  }
  // Only now, since send_packets does nothing once shut is set and the close packets above would
  // be lost.
  shut = true;
  for (auto& c : all) {
    c->timer.cancel();
    c->release();
  }
  by_cid.clear();
  conns.clear();
  accepted.clear();
  for (auto& w : accept_waiters)
    later([w = w.done] { w(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
  accept_waiters.clear();
  relay_timer.cancel();
  resolver.cancel();
  for (auto& p : relay_dials) {
    p->timer->cancel();
    // A dial cancelled earlier has lost its claim and gets no second answer.
    if (p->cancel && !p->cancel->claim()) continue;
    later([done = p->done] { done(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
  }
  relay_dials.clear();
  extra_lookups.clear();
  boost::system::error_code ec;
  socket.close(ec);
  // With the work guard gone, io.run returns once the handlers posted above have run, and the
  // thread can end.
  work.reset();
}

// Starts a handshake with `id` on one path: a direct address, or the relay's.
void dial_to(const std::shared_ptr<Core>& c, const sockaddr_storage& to, socklen_t tolen,
             const EndpointId& id, std::string alpn, Handler<std::shared_ptr<Connection>> done,
             std::shared_ptr<AcceptCancel> cancel) {
  // Reports a failure only if the caller has not cancelled. The handler is posted, so it does not
  // run before dial_to has returned.
  auto fail = [&](Error e) {
    if (cancel && !cancel->claim()) return;
    c->later([done, e] { done(std::unexpected(e)); });
  };
  auto s = std::make_shared<ConnState>(c);
  // The id being dialed is set before the handshake, so the key the peer presents can be compared
  // with it.
  s->expected = id;
  s->alpn = alpn;
  std::memcpy(&s->remote_sa, &to, tolen);
  s->remote_len = tolen;
  ngtcp2_cid scid{}, dcid{};
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  // A client does not know the server's id yet and invents a random one; the server routes by it
  // until its own id is known.
  dcid.datalen = kCidLen;
  random_bytes(dcid.data, kCidLen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, c->config.limits, true, c->max_packet);
  auto callbacks = make_callbacks(false);
  ngtcp2_path p = s->path();
  if (ngtcp2_conn_client_new(&s->conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &callbacks, &settings,
                             &params, nullptr, s.get()) != 0)
    return fail(make_error(ErrorCode::handshake_failed, "the connection could not be set up"));
  if (auto r = s->init_tls(false); !r) return fail(r.error());
  // Set only after every step that can call fail, so that a dial is answered either there or
  // through the connection, not both.
  s->connect_done = std::move(done);
  s->connect_cancel = cancel;
  c->conns.push_back(s);
  s->register_cid(scid);
  {
    std::lock_guard lock(s->info_mutex);
    s->path_list = {c->path_of(reinterpret_cast<const sockaddr*>(&to), tolen)};
  }
  // Sends the first handshake packet and arms the timer that later limits the handshake.
  s->write_packets();
  if (cancel) {
    // Weak pointers keep a token that the caller holds for long from keeping the endpoint or the
    // connection alive. A cancel may come from another thread, so the work goes through run.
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
// Waits between attempts double up to this value: 1, 2, 4, 8, 16, then 30 seconds, since 32 is
// capped.
constexpr auto kRelayMaxBackoff = std::chrono::seconds(30);
// One timer of this length starts with the hello and is not restarted by the challenge, so the
// whole exchange up to registered has to fit into it.
constexpr auto kRelayAnswerTime = std::chrono::seconds(1);

// All connection traffic leaves through here, so the rest of the connection need not know about
// the relay. For the relay's address every packet is wrapped with the peer's id; packets of equal
// size remain equal and can still go out as one GSO run.
void ConnState::transmit(const sockaddr* to, socklen_t tolen, const std::uint8_t* data,
                         const std::vector<std::size_t>& sizes) {
  if (!core->is_relay(to, tolen)) return core->send_packets(to, tolen, data, sizes);
  auto peer = relay_peer();
  // Without a known peer id the relay could not forward anything, so the packets are dropped.
  if (!peer) return;
  relay_buf.clear();
  std::vector<std::size_t> wrapped;
  wrapped.reserve(sizes.size());
  std::size_t off = 0;
  for (auto n : sizes) {
    relay::append_forward(relay_buf, relay::Type::send, *peer, {data + off, n});
    // Each wrapped packet is kSendHeader bytes longer than the QUIC packet. That is why an
    // endpoint with a relay keeps max_packet down to relay::kMaxInnerPacket.
    wrapped.push_back(relay::kSendHeader + n);
    off += n;
  }
  core->send_packets(to, tolen, relay_buf.data(), wrapped);
}

void Core::relay_send(const std::vector<std::uint8_t>& datagram) {
  // Zero length means that no usable relay address has been resolved yet.
  if (relay_len == 0) return;
  send_packets(reinterpret_cast<const sockaddr*>(&relay_sa), relay_len, datagram.data(),
               {datagram.size()});
}

std::string Core::relay_unreachable_text() const {
  return fmt::format(
      "no direct address is known and the relay {} could not be reached: {}", *config.relay.host,
      relay_reason.empty() ? std::string("it did not answer in time") : relay_reason);
}

// One registration: resolve the host (asio's resolver works off this thread), then hello,
// challenge, register, registered. Each step must answer within a second, or the attempt fails and
// the next one follows after the back-off.
void Core::relay_attempt() {
  if (shut || !config.relay.enabled()) return;
  relay_state = RelayState::resolving;
  // Each attempt gets its own number. A resolver or timer callback that finds a different number
  // belongs to an older attempt and does nothing, so two attempts cannot interfere.
  auto attempt = ++relay_attempt_id;
  auto self = shared_from_this();
  resolver.async_resolve(
      *config.relay.host, std::to_string(config.relay.port),
      asio::ip::udp::resolver::numeric_service,
      [self, attempt](const boost::system::error_code& ec,
                      const asio::ip::udp::resolver::results_type& results) {
        if (self->shut || attempt != self->relay_attempt_id) return;
        if (ec)
          return self->relay_fail(fmt::format("its name could not be resolved ({})", ec.message()));
        bool found = false;
        for (const auto& r : results) {
          auto a = to_socket_address(r.endpoint().data());
          // Takes the first address that suits the socket's family; any others are not tried in
          // this attempt.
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
        // relay_timer serves the answer limit, the back-off and the keep-alive in turn. Setting a
        // new expiry cancels whatever was waiting on it.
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
  // A relay that stays down fails again and again with the same reason; only a new reason is
  // logged. Registering clears relay_logged, so the next failure is reported again.
  if (relay_reason != relay_logged) {
    logger->warn("relay {}:{} cannot be used: {}", *config.relay.host, config.relay.port,
                 relay_reason);
    relay_logged = relay_reason;
  }
  // Dials that were waiting for this registration fail now, without using up their own two
  // seconds.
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
  // The doubled value is for the failure after this one; the timer above already uses the current
  // value.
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
    if (ec || self->shut || attempt != self->relay_attempt_id ||
        self->relay_state != RelayState::registered)
      return;
    // With no answers at all, the ticks at 15, 30 and 45 seconds each send a keep-alive and raise
    // the count to 3. The tick at 60 seconds then registers anew, 45 seconds after the first
    // unanswered one.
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
      // A challenge is answered only after our own hello, so a repeated or stray one does not set
      // off another signature.
      if (relay_state != RelayState::hello) return;
      std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
      std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
      // The signing key is derived from the stored seed for this one signature and wiped straight
      // after it.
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
      // The state is set before relay_flush_dials runs below, and the back-off and silence count
      // start over, so a later loss of the relay is retried quickly again.
      relay_state = RelayState::registered;
      relay_observed = m.observed;
      relay_backoff = std::chrono::seconds(1);
      relay_unanswered = 0;
      relay_reason.clear();
      if (!relay_logged.empty())
        logger->info("relay {}:{} is reachable again", *config.relay.host, config.relay.port);
      relay_logged.clear();
      logger->debug("registered at relay {}:{} as seen from {}", *config.relay.host,
                    config.relay.port, m.observed.to_string());
      // This also ends the answer limit started with the hello, because both use relay_timer.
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
  // The list is emptied before dialing, so these dials belong to this loop alone. Cancelling each
  // timer keeps its two-second limit from failing a dial that has just started.
  auto waiting = std::move(relay_dials);
  relay_dials.clear();
  auto self = shared_from_this();
  for (auto& p : waiting) {
    p->timer->cancel();
    dial_to(self, relay_sa, relay_len, p->address.id, std::move(p->alpn), std::move(p->done),
            std::move(p->cancel));
  }
}

// The counterpart of on_datagram for packets the relay forwards. The address given to the
// connection is the relay's, shared by all relayed peers, so the peer is told by the source id and
// the connection id.
void Core::on_relayed_packet(const EndpointId& source, std::span<const std::uint8_t> packet) {
  if (packet.empty()) return;
  ngtcp2_version_cid vc{};
  if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kCidLen) != 0) return;
  auto from = reinterpret_cast<const sockaddr*>(&relay_sa);
  auto it = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
  if (it != by_cid.end()) {
    auto c = it->second;
    // Knowing a connection id is not enough: a packet the relay attributes to somebody else is
    // dropped before it reaches the connection.
    if (auto peer = c->relay_peer(); peer && *peer != source)
      return;  // not from this connection's peer
    c->on_datagram(from, relay_len, packet.data(), packet.size());
    return;
  }
  if ((packet[0] & 0x80) == 0) return;
  accept_initial(packet.data(), packet.size(), from, relay_len, &source);
}

namespace {

// --- the endpoint handle -------------------------------------------------------------------------

class QuicEndpoint : public Endpoint {
 public:
  // The thread holds its own reference to the Core, so the Core remains valid for io.run even when
  // the handle is destroyed first.
  QuicEndpoint(std::shared_ptr<Core> core) : core_(std::move(core)) {
    thread_ = std::thread([c = core_] {
      detail::mark_transport_thread();
      c->io.run();
    });
  }
  ~QuicEndpoint() override {
    core_->run([c = core_] { c->shutdown(); });
    // The last handle can be dropped inside a handler, on the endpoint's own thread. A thread
    // cannot join itself, so it is detached and ends when its work is done; from any other thread
    // the destructor waits for that.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  EndpointId id() const override { return core_->id; }
  SocketAddress local_address() const override { return core_->local; }
  void accept(Handler<std::shared_ptr<Connection>> done,
              std::shared_ptr<AcceptCancel> cancel) override {
    auto c = core_;
    // run returns false once the endpoint has stopped taking work. done is copied into the lambda,
    // not moved, so it is still valid for the refusal, which is then reported directly on the
    // caller's thread.
    if (!c->run([c, done, cancel]() mutable {
          if (c->shut) return done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
          if (!c->accepted.empty()) {
            // The claim comes before the connection is taken from the queue, so a cancelled accept
            // leaves it for the next caller.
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
  // The handler runs on the endpoint's thread after shutdown has finished its steps. If the
  // endpoint was already closed, it runs at once on the caller's thread, so it is called either
  // way.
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
                   Handler<std::shared_ptr<Connection>> done,
                   std::shared_ptr<AcceptCancel> cancel) {
    // Captures by reference, which is fine because it is used only within this call; the posted
    // lambda takes copies.
    auto fail = [&](Error e) {
      if (cancel && !cancel->claim()) return;
      c->later([done, e] { done(std::unexpected(e)); });
    };
    if (c->shut) return fail(make_error(ErrorCode::endpoint_closed));
    // TLS stores the length of a protocol name in one byte and allows no empty names, so 1 to 255
    // bytes are valid.
    if (alpn.empty() || alpn.size() > 255)
      return fail(make_error(ErrorCode::invalid_input, "the protocol name"));
    const auto& own = c->config.relay;
    // A peer that names a relay can be dialed only if it is the relay this endpoint uses itself,
    // as there is one registration and not one per peer.
    if (address.relay && address.relay->enabled() && !(own.enabled() && *address.relay == own))
      return fail(make_error(ErrorCode::unsupported,
                             fmt::format("{}:{}", *address.relay->host, address.relay->port)));
    std::vector<SocketAddress> candidates = address.direct;
    auto lookups = c->extra_lookups;
    // Addresses given by the caller come first, then those of the configured lookup, then those of
    // the added ones. This order also decides who starts first in race.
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
      // An address of a family this socket cannot reach is skipped and does not fail the dial.
      if (!to_sockaddr(cand, c->v6, to, tolen)) continue;
      bool seen = std::any_of(ways.begin(), ways.end(), [&](auto& w) {
        return same_address(reinterpret_cast<const sockaddr*>(&to), tolen, w.first, w.second);
      });
      // At most 8 distinct direct addresses are kept. Duplicates are compared after conversion, so
      // two spellings that give the same socket address count once.
      if (!seen && ways.size() < 8) ways.emplace_back(to, tolen);
    }
    // The relay goes last, so direct paths get a head start. It comes on top of the 8, which makes
    // 9 ways at most, and only if it can be used right now.
    if (!ways.empty() && own.enabled() && c->relay_state == S::registered)
      ways.emplace_back(c->relay_sa, c->relay_len);
    if (ways.size() == 1)
      return dial_to(c, ways[0].first, ways[0].second, address.id, std::move(alpn), std::move(done),
                     std::move(cancel));
    if (ways.size() > 1)
      return race(c, std::move(ways), address.id, std::move(alpn), std::move(done),
                  std::move(cancel));
    if (!own.enabled()) return fail(make_error(ErrorCode::unreachable));
    if (c->relay_state == S::registered)
      return dial_to(c, c->relay_sa, c->relay_len, address.id, std::move(alpn), std::move(done),
                     std::move(cancel));
    // The previous attempt failed and the next one is still waiting out its back-off, so the dial
    // fails at once with the relay's reason.
    if (c->relay_state == S::failed)
      return fail(make_error(ErrorCode::unreachable, c->relay_unreachable_text()));
    // A registration is in progress: the dial waits for it, for a while.
    auto pending = std::make_shared<Core::PendingDial>();
    pending->address = std::move(address);
    pending->alpn = std::move(alpn);
    pending->done = std::move(done);
    pending->cancel = std::move(cancel);
    pending->timer = std::make_unique<asio::steady_timer>(c->io, std::chrono::seconds(2));
    pending->timer->async_wait(
        [c, weak = std::weak_ptr<Core::PendingDial>(pending)](const boost::system::error_code& ec) {
          auto p = weak.lock();
          if (ec || !p || c->shut) return;
          // Taken off the list first, so a registration that completes later does not dial for a
          // caller who has been told of the failure.
          std::erase(c->relay_dials, p);
          if (p->cancel && !p->cancel->claim()) return;
          auto e = make_error(ErrorCode::unreachable, c->relay_unreachable_text());
          c->later([done = p->done, e] { done(std::unexpected(e)); });
        });
    c->relay_dials.push_back(std::move(pending));
  }

  // Dials every way at once, 250 ms apart in order; the first handshake to complete is the
  // connection, and the others are abandoned. All of it runs on the endpoint's thread.
  static void race(const std::shared_ptr<Core>& c,
                   std::vector<std::pair<sockaddr_storage, socklen_t>> ways, const EndpointId& id,
                   std::string alpn, Handler<std::shared_ptr<Connection>> done,
                   std::shared_ptr<AcceptCancel> cancel) {
    // State shared by all attempts of one dial. left counts the ways that have not failed yet,
    // including those not started; over means that the outcome is settled and later results are
    // ignored.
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
        // The winner's token is cancelled as well. That has no effect, because abandon_dial finds
        // its connect_done already cleared.
        for (auto& a : attempts) a->cancel();
      }
    };
    auto r = std::make_shared<Race>();
    r->done = std::move(done);
    r->cancel = std::move(cancel);
    r->left = ways.size();
    auto start = [c, r, id, alpn](const sockaddr_storage& to, socklen_t tolen) {
      if (r->over) return;
      // Every attempt gets a token of its own, so the losers can be stopped one by one without
      // touching the caller's token, which is claimed only when the race has a result.
      auto mine = std::make_shared<AcceptCancel>();
      r->attempts.push_back(mine);
      dial_to(
          c, to, tolen, id, alpn,
          [c, r](Result<std::shared_ptr<Connection>> result) {
            if (r->over) return;  // a later winner's handle is dropped here, which closes it
            if (result) {
              // The other attempts are stopped before the caller's claim. If that claim fails,
              // result is dropped here and the caller hears nothing.
              r->stop_all();
              if (r->cancel && !r->cancel->claim()) return;
              return r->done(std::move(result));
            }
            // A wrong peer says more than a timeout elsewhere; otherwise the last error stands.
            if (!r->error || r->error->code != ErrorCode::wrong_peer) r->error = result.error();
            // With three ways, two failures leave left at 1 and the race goes on, even if the
            // third has not been started. Only the last failure reports an error.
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
      // Three ways start after 0, 250 and 500 ms. An early failure does not bring the next start
      // forward.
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

Result<std::shared_ptr<Endpoint>> bind_impl(EndpointConfig config,
                                            detail::QuicTestOptions options) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. It has to come before the key operations below.
  if (sodium_init() < 0) return std::unexpected(make_error(ErrorCode::invalid_input, "libsodium"));
  for (auto& a : config.alpns)
    if (a.empty() || a.size() > 255)
      return std::unexpected(make_error(ErrorCode::invalid_input, "a protocol name"));
  auto core = std::make_shared<Core>();
  // The id and the certificate both come from the same secret key, which ties the identity a peer
  // sees to the id it dials.
  core->id = endpoint_id_of(config.secret_key);
  auto tls = make_identity(config.secret_key, core->id, !options.without_certificate);
  if (!tls) return std::unexpected(tls.error());
  core->tls = std::move(*tls);

  boost::system::error_code ec;
  auto address = asio::ip::make_address(config.bind_ip, ec);
  if (ec)
    return std::unexpected(
        make_error(ErrorCode::bind_failed, fmt::format("{}: {}", config.bind_ip, ec.message())));
  asio::ip::udp::endpoint ep(address, config.port);
  core->socket.open(ep.protocol(), ec);
  if (ec) return std::unexpected(make_error(ErrorCode::bind_failed, ec.message()));
  core->v6 = address.is_v6();
  // Turning v6_only off lets one IPv6 socket serve IPv4 peers too, through mapped addresses.
  if (core->v6) core->socket.set_option(asio::ip::v6_only(false), ec);
  int fd = core->socket.native_handle();
  int big = 8 * 1024 * 1024;
  // The forced variant may exceed the system's limit but needs a privilege. Without it the plain
  // option is used, which the kernel caps at its configured maximum.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  int one = 1;
  setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one);  // receive offload where the kernel has it
  core->socket.bind(ep, ec);
  if (ec)
    return std::unexpected(
        make_error(ErrorCode::bind_failed, fmt::format("{}: {}", ep.port(), ec.message())));
  core->socket.non_blocking(true, ec);
  core->local_len = sizeof core->local_sa;
  // Asks the system for the bound address, since with port 0 the kernel has picked the port.
  getsockname(fd, reinterpret_cast<sockaddr*>(&core->local_sa), &core->local_len);
  core->local = to_socket_address(reinterpret_cast<sockaddr*>(&core->local_sa));
  core->config = std::move(config);
  // This applies to all connections of the endpoint, direct ones included, because a connection
  // may move between a direct path and the relay. It also makes fill_settings turn off path MTU
  // discovery when the value is below kMaxPacket.
  if (core->config.relay.enabled()) core->max_packet = relay::kMaxInnerPacket;
  core->punch = !options.stay_on_relay;
  core->punch_retry = options.punch_retry;
  // The endpoint's thread does not exist yet, so everything above could be set without posting.
  // The wait and the relay attempt are queued here and begin when the QuicEndpoint constructor
  // starts the thread.
  core->start_receive();
  if (core->config.relay.enabled()) core->run([core] { core->relay_attempt(); });
  return std::make_shared<QuicEndpoint>(core);
}

}  // namespace

}  // namespace quic

using quic::bind_impl;
using quic::Core;
using quic::QuicEndpoint;

Result<std::shared_ptr<Endpoint>> bind_endpoint(EndpointConfig config) {
  return bind_impl(std::move(config), {});
}

namespace detail {

Result<std::shared_ptr<Endpoint>> bind_endpoint_for_testing(EndpointConfig config,
                                                            QuicTestOptions options) {
  return bind_impl(std::move(config), options);
}

// Passes a datagram to the endpoint as if it had come from the given address, and returns once it
// has been handled. It must not be called on the endpoint's own thread, which would then wait for
// itself. The cast throws std::bad_cast for any other kind of Endpoint.
void feed_datagram(Endpoint& endpoint, std::span<const std::uint8_t> datagram,
                   const SocketAddress& from) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<void> handled;
  auto fut = handled.get_future();
  std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
  // The promise is captured by reference; this is sound because the function waits below until the
  // lambda has used it. An address the socket's family cannot express is skipped, but the promise
  // is still fulfilled.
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
  // The flag is atomic, so it is set directly from the calling thread without going through run.
  dynamic_cast<QuicEndpoint&>(endpoint).core()->drop_direct = drop;
}

void set_candidates(Endpoint& endpoint, std::optional<std::vector<SocketAddress>> candidates) {
  auto core = dynamic_cast<QuicEndpoint&>(endpoint).core();
  std::promise<void> done;
  auto fut = done.get_future();
  // The argument is captured by reference and moved from on the endpoint's thread, so the caller
  // has to stay in this function until the promise is set.
  if (!core->run([core, &candidates, &done] {
        core->candidates_override = std::move(candidates);
        done.set_value();
      }))
    return;
  fut.wait();
}

// The address the relay reported seeing this endpoint at, or nothing while it is not registered or
// after the endpoint has closed.
std::optional<SocketAddress> relay_registration(Endpoint& endpoint) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<std::optional<SocketAddress>> out;
  auto fut = out.get_future();
  if (!core->run([core, &out] {
        out.set_value(core->relay_state == Core::RelayState::registered ? core->relay_observed
                                                                        : std::nullopt);
      }))
    return std::nullopt;
  return fut.get();
}

std::size_t connection_count(Endpoint& endpoint) {
  auto& q = dynamic_cast<QuicEndpoint&>(endpoint);
  auto core = q.core();
  std::promise<std::size_t> count;
  auto fut = count.get_future();
  // conns also holds connections that are still handshaking and closed ones that linger, so the
  // count can stay above zero for a short time after a close.
  if (!core->run([core, &count] { count.set_value(core->conns.size()); })) return 0;
  return fut.get();
}

}  // namespace detail

}  // namespace zelto::p2p
