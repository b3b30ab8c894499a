// A connection's state on the endpoint's thread: the ngtcp2 callbacks, the handshake, sending and
// its timer, and closing.
#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/p2p/quic_state.h"

namespace zelto::p2p::quic {

namespace {

// --- ngtcp2 callbacks --------------------------------------------------------------------------

ConnState* state_of(void* user_data) {
  return static_cast<ConnState*>(user_data);
}

// Runs inside ngtcp2_conn_read_pkt, so it only stores bytes and flags; reader handlers are served
// later by pump_readers. A stream missing from the map is ignored, because returning an error
// would end the whole connection.
int cb_recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t,
                        const uint8_t* data, size_t datalen, void* user_data, void*) {
  auto* c = state_of(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id)) {
    // The peer's hole punching messages; applications never see this stream. They are taken at
    // once, so the window opens again for the next ones (new candidates, a round a minute).
    if (!ngtcp2_conn_is_local_stream(c->conn, stream_id)) c->on_punch_data(data, datalen);
    // Stream credit and connection credit are separate windows, so both are returned. Without the
    // first, the peer's single unidirectional stream would stall after its 4096 bytes; without the
    // second, these messages would slowly eat the window shared with application data.
    ngtcp2_conn_extend_max_stream_offset(c->conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(c->conn, datalen);
    return 0;
  }
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto& s = it->second;
  if (datalen > 0) {
    // Small frames are merged into the last block to keep the list of blocks short. The test looks
    // at the size before appending, so a block may pass 64 KiB by one frame: one of 65,000 bytes
    // still takes 1,200 more and ends at 66,200. No credit is returned here for application
    // streams, which keeps unread data counted against the window.
    if (!s->rx.empty() && s->rx.back().size() < 64 * 1024) {
      s->rx.back().insert(s->rx.back().end(), data, data + datalen);
    } else {
      s->rx.emplace_back(data, data + datalen);
    }
    s->rx_bytes += datalen;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
  // The lambda holds both the connection and the stream, since either may leave its map before the
  // posted work runs.
  c->core->later([self = c->shared_from_this(), s] { self->pump_readers(s); });
  return 0;
}

// Called for streams the peer opens. The stream is entered in the map at once, because data for it
// can follow in the same packet; handing it to an acceptor is posted. Unidirectional streams get
// no StreamState, as cb_recv_stream_data serves them without one.
int cb_stream_open(ngtcp2_conn* conn, int64_t stream_id, void* user_data) {
  auto* c = state_of(user_data);
  if (!ngtcp2_is_bidi_stream(stream_id)) return 0;
  (void)conn;
  auto s = c->add_stream(stream_id);
  c->incoming_streams.push_back(s);
  c->core->later([self = c->shared_from_this()] { self->deliver_streams(); });
  return 0;
}

// Frees sent data. ngtcp2 keeps pointers into the chunks for retransmission, so a chunk may go
// only once its last byte is acknowledged. Example: with chunks_base 1000 and a front chunk of 500
// bytes, an acknowledgement of offset 1200 and length 300 reaches 1500, so the chunk is dropped
// and chunks_base becomes 1500. One that reaches 1499 frees nothing.
int cb_acked(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t datalen, void* user_data,
             void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto& s = *it->second;
  std::uint64_t acked = offset + datalen;
  while (!s.chunks.empty() && s.send_idx > 0 && s.chunks_base + s.chunks.front().size() <= acked) {
    s.chunks_base += s.chunks.front().size();
    s.chunks.pop_front();
    // send_idx counts from the front of the deque, so each chunk removed there shifts it down by
    // one. The send_idx > 0 test above keeps the chunk that is still being sent out of reach.
    --s.send_idx;
  }
  return 0;
}

// The transport is done with the stream, so its unacknowledged chunks can go and its map entry
// with them. The local shared pointer keeps the state alive for the two posted pumps, which let
// waiting readers and writers see the end.
int cb_stream_close(ngtcp2_conn* conn, uint32_t, int64_t stream_id, uint64_t, void* user_data,
                    void*) {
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
  // ngtcp2 does not raise the peer's stream limit by itself. Each closed stream of the peer gives
  // back one, otherwise the peer could open no more after its first kBidiStreams.
  if (!ngtcp2_conn_is_local_stream(conn, stream_id) && ngtcp2_is_bidi_stream(stream_id))
    ngtcp2_conn_extend_max_streams_bidi(conn, 1);
  return 0;
}

int cb_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code,
                    void* user_data, void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto s = it->second;
  s->reset_code = app_error_code;
  c->core->later([self = c->shared_from_this(), s] { self->pump_readers(s); });
  return 0;
}

// The peer no longer wants this stream's data. write_shut is set at once, while the waiting
// writers learn of it from the posted pump.
int cb_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data,
                    void*) {
  auto* c = state_of(user_data);
  auto it = c->streams.find(stream_id);
  if (it == c->streams.end()) return 0;
  auto s = it->second;
  s->stop_code = app_error_code;
  s->write_shut = true;
  c->core->later([self = c->shared_from_this(), s] { self->pump_writers(s); });
  return 0;
}

// The stream id is not needed: a write round looks at all streams with something to send, so the
// one whose window just grew is found there.
int cb_extend_max_stream_data(ngtcp2_conn*, int64_t, uint64_t, void* user_data, void*) {
  state_of(user_data)->schedule_write();
  return 0;
}

int cb_extend_max_local_bidi(ngtcp2_conn*, uint64_t, void* user_data) {
  auto* c = state_of(user_data);
  c->core->later([self = c->shared_from_this()] {
    // The list is taken out before the loop, so a waiter that open_stream might queue again lands
    // in the fresh list and does not disturb this iteration.
    auto waiters = std::move(self->open_waiters);
    self->open_waiters.clear();
    for (auto& w : waiters) self->open_stream(std::move(w));
  });
  return 0;
}

void cb_rand(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) {
  random_bytes(dest, destlen);
}

// Each id issued to the peer must be in by_cid before a packet can carry it, or that packet would
// look like one for an unknown connection.
int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* user_data) {
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  state_of(user_data)->register_cid(*cid);
  return 0;
}

// Both records go together: by_cid routes packets, and cids is the list Core::remove walks when
// the connection ends.
int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto* c = state_of(user_data);
  auto key = cid_key(cid->data, cid->datalen);
  c->core->by_cid.erase(key);
  std::erase(c->cids, key);
  return 0;
}

// Only a flag is set, because on_handshake_complete may close the connection and write packets,
// which must not happen inside an ngtcp2 callback. after_read picks the flag up once the read call
// has returned.
int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  state_of(user_data)->handshake_done = true;
  return 0;
}

int cb_path_validation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path,
                       ngtcp2_path_validation_result res, void* user_data) {
  if (res != NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) return 0;
  auto* c = state_of(user_data);
  // From here on remote_sa is the validated address, and it is where send_close_packet sends the
  // close.
  std::memcpy(&c->remote_sa, path->remote.addr, path->remote.addrlen);
  c->remote_len = path->remote.addrlen;
  std::vector<PathInfo> now{c->core->path_of(path->remote.addr, path->remote.addrlen)};
  // When the direct path has taken over and the relay is still usable for this peer, the relay is
  // listed second, as a path that is known but not in use.
  if (now[0].kind == PathKind::direct && c->core->relay_state == Core::RelayState::registered &&
      c->relay_peer())
    now.push_back(PathInfo{PathKind::relay,
                           to_socket_address(reinterpret_cast<sockaddr*>(&c->core->relay_sa)),
                           false});
  {
    std::lock_guard lock(c->info_mutex);
    if (!c->path_list.empty() && c->path_list[0].kind == now[0].kind &&
        c->path_list[0].remote == now[0].remote)
      return 0;  // the selected path did not change
  }
  {
    std::lock_guard lock(c->info_mutex);
    c->path_list = now;
  }
  // Each watcher gets its own copy of the list through a posted call, so a later path change
  // cannot alter what it sees.
  for (auto& [changed, ended] : c->path_watchers) c->core->later([changed, now] { changed(now); });
  return 0;
}

}  // namespace

ngtcp2_callbacks make_callbacks(bool server) {
  // Zero initialization leaves every callback not named below null. The two roles differ only at
  // the start: a server derives the first keys from the client's Initial packet, while a client
  // creates them itself and must be able to answer a Retry.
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

// Fills in what both roles share. A server must still add the token and the original destination
// id from the client's first packet, as accept_initial does after this call.
void fill_settings(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                   const EndpointLimits& limits, bool dialing, std::size_t max_packet) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.handshake_timeout =
      to_ns(dialing ? limits.dial_handshake_timeout : limits.handshake_timeout);
  // The ceilings equal the initial windows announced below, so the windows start at full size and
  // have no room to grow.
  settings.max_window = kConnWindow;
  settings.max_stream_window = kStreamWindow;
  settings.max_tx_udp_payload_size = max_packet;
  if (max_packet < kMaxPacket) settings.no_pmtud = 1;  // probes would outgrow the relay's room
  ngtcp2_transport_params_default(&params);
  // "Local" and "remote" say which side opened the stream, seen from here. Both get the same
  // window, so it makes no difference who opened it.
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_stream_data_uni = 4096;  // one stream of hole punching messages
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = kBidiStreams;
  params.initial_max_streams_uni = 1;
  // QUIC uses the smaller of the two sides' idle timeouts, so the connection may end sooner than
  // this value says.
  params.max_idle_timeout = to_ns(limits.idle_timeout);
  params.active_connection_id_limit = 4;
}

// --- ConnState ---------------------------------------------------------------------------------
void ConnState::schedule_write() {
  // Many events in one turn of the loop can ask for a write; the flag folds them into one posted
  // round.
  if (write_scheduled || ended()) return;
  write_scheduled = true;
  core->later([self = shared_from_this()] {
    // Cleared before the round starts, because write_packets itself calls schedule_write when it
    // stops at its packet limit. Cleared afterwards, that request would be lost.
    self->write_scheduled = false;
    self->write_packets();
  });
}

void ConnState::on_datagram(const sockaddr* from, socklen_t fromlen, const std::uint8_t* data,
                            std::size_t len) {
  if (phase == Phase::closing) {
    // Peers that did not hear the close yet get it again, a few times.
    if (!close_packet.empty() && close_resends++ < 4)
      transmit(from, fromlen, close_packet.data(), {close_packet.size()});
    return;
  }
  if (ended() || !conn) return;
  // The path handed to ngtcp2 carries the address this datagram really came from, which is how it
  // notices that the peer has moved. The copy is needed because ngtcp2_path wants a non-const
  // address.
  ngtcp2_path p = path();
  ngtcp2_sockaddr_union from_copy{};
  std::memcpy(&from_copy, from, fromlen);
  p.remote.addr = &from_copy.sa;
  p.remote.addrlen = fromlen;
  // A packet from the known direct address is given that path's own local address, so ngtcp2 can
  // tell the direct path from the relayed one. The time is noted as a sign that the direct path is
  // alive.
  if (direct_local && same_address(from, fromlen, direct_remote, direct_remote_len)) {
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&*direct_local);
    p.local.addrlen = core->local_len;
    direct_heard = std::chrono::steady_clock::now();
  }
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn, &p, &pi, data, len, now_ts());
  if (rv != 0) {
    switch (rv) {
      // The peer has closed. A draining endpoint must send nothing more, so no close packet is
      // built; the peer's code and reason become the record of the close, and linger keeps the ids
      // routed while late packets arrive.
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
      // ngtcp2 asks for the connection to be dropped silently. It is removed without lingering;
      // callers hold their own shared pointer, so the object outlives this call.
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
    // Cleared first, so the completion step runs once even if more packets arrive before the phase
    // changes.
    handshake_done = false;
    on_handshake_complete();
    if (ended()) return;
  }
  // Any packet read may call for a reply, such as an acknowledgement or handshake data, so a write
  // round follows every successful read.
  schedule_write();
}

void ConnState::on_handshake_complete() {
  const unsigned char* sel = nullptr;
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) == 0) sel = chosen.data;
  std::string negotiated =
      sel ? std::string(reinterpret_cast<const char*>(sel), chosen.size) : std::string();
  // TLS can finish without a protocol being agreed, so this is checked here. No connection reaches
  // an application without a known peer id and a protocol name.
  if (!remote || negotiated.empty()) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "no identity or protocol");
    return;
  }
  // The relay names the sender of each packet. For a connection that began through the relay, that
  // name must match the key the peer proved in the handshake.
  if (is_server && relay_source && *relay_source != *remote) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "the relay gave another id");
    return;
  }
  if (is_server) {
    if (std::find(core->config.alpns.begin(), core->config.alpns.end(), negotiated) ==
        core->config.alpns.end()) {
      close_transport(NGTCP2_CONNECTION_REFUSED, "unknown protocol");
      return;
    }
    // Counts the other open incoming connections from the same peer; this one is still handshaking
    // and is left out. With a limit of 2 and two already open, same is 2 and the third is refused.
    std::size_t same = 0;
    for (auto& other : core->conns)
      if (other.get() != this && other->is_server && other->phase == Phase::open &&
          other->remote == remote)
        ++same;
    if (same >= core->config.limits.max_per_remote) {
      close_transport(NGTCP2_CONNECTION_REFUSED, "too many connections");
      return;
    }
  } else if (negotiated != alpn) {
    close_transport(NGTCP2_CONNECTION_REFUSED, "unexpected protocol");
    return;
  }
  alpn = negotiated;
  // The phase becomes open before hole punching starts and before the handle is handed out, so
  // whoever looks at the connection next finds it usable.
  phase = Phase::open;
  if (core->punch && core->is_relay(reinterpret_cast<sockaddr*>(&remote_sa), remote_len))
    punch_start();
  if (core->config.limits.keep_alive.count() > 0)
    ngtcp2_conn_set_keep_alive_timeout(conn, to_ns(core->config.limits.keep_alive));
  if (is_server) {
    core->deliver_incoming(shared_from_this());
  } else if (connect_done) {
    // The handler is taken out and cleared before anything else, because close_app leads to
    // finish, which would otherwise report the dial a second time.
    auto done = std::move(connect_done);
    connect_done = nullptr;
    // claim settles the race between success and cancellation: exactly one side may go on. If the
    // caller cancelled first, the finished connection is closed and no result is reported.
    if (connect_cancel && !connect_cancel->claim()) {
      close_app(0, "dial abandoned", CloseOrigin::local);
      return;
    }
    auto h = make_handle(shared_from_this());
    core->later([done, h] { done(h); });
  }
}

// Reached through the cancel token, possibly long after the dial ended, hence the test. Clearing
// connect_done first makes finish silent towards the dialer.
void ConnState::abandon_dial() {
  if (!connect_done) return;  // already handed over, or ended
  connect_done = nullptr;
  close_app(0, "dial abandoned", CloseOrigin::local);
}

// Builds one round of packets back to back in txbuf and hands them to transmit in batches. Streams
// share packets, streams that are blocked are skipped, and the timer is armed again at the end,
// since sending changes when ngtcp2 next wants attention.
void ConnState::write_packets() {
  if (ended() || !conn) return;
  ngtcp2_tstamp ts = now_ts();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::shared_ptr<StreamState>> cand;
  for (auto& [sid, s] : streams)
    if (s->wants_send()) cand.push_back(s);
  // Lower ids go first, whatever order the map yields, so older streams are served before newer
  // ones.
  std::sort(cand.begin(), cand.end(), [](auto& a, auto& b) { return a->id < b->id; });
  std::size_t idx = 0;
  std::vector<std::size_t> sizes;
  sockaddr_storage batch_to{};
  socklen_t batch_len = 0;
  std::size_t offset = 0;
  const std::size_t max_packet = core->max_packet;
  // The send quantum says how much may leave in one burst. A quantum of 12,000 bytes with
  // 1,200-byte packets allows 10; a quantum smaller than one packet still allows 1, so sending
  // cannot stall.
  std::size_t limit =
      std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn) / max_packet, 1, kPacketsPerRound);
  std::array<ngtcp2_vec, 16> vec{};
  bool more_rounds = false;
  for (;;) {
    if (sizes.size() >= limit) {
      more_rounds = true;
      break;
    }
    StreamState* s = idx < cand.size() ? cand[idx].get() : nullptr;
    std::size_t vcnt = 0;
    // MORE lets ngtcp2 keep a packet open while there is room, so data of several streams can
    // share it. When the candidates run out, sid stays -1 and the call completes the packet or
    // writes only control frames.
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
      // FIN may be offered only if the vectors reach the end of the queued data. With 20 chunks
      // waiting, the 16 slots cover part of them and the flag is left off; a later call that
      // covers the rest carries it.
      if (s->fin_requested && !s->fin_sent && covered == s->unsent())
        flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize datalen = -1;
    ngtcp2_ssize n =
        ngtcp2_conn_writev_stream(conn, &ps.path, &pi, txbuf.data() + offset, max_packet, &datalen,
                                  flags, sid, vcnt ? vec.data() : nullptr, vcnt, ts);
    // Moves the send position by what ngtcp2 accepted, which can be less than was offered.
    // Example: at offset 900 of a 1,000-byte chunk, taking 300 bytes finishes that chunk and
    // leaves send_off at 200 in the next. The chunks themselves stay until cb_acked frees them.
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
      // ngtcp2 drops the FIN when it takes only part of the data, so it counts as sent only when
      // nothing is left over. A bare FIN with zero bytes taken passes this test too.
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->unsent() == 0) s->fin_sent = true;
      // Some bytes were counted in the gate while they waited here. Once ngtcp2 has taken them the
      // count goes down, and threads waiting on the gate are woken. The amount is capped so
      // neither count can fall below zero.
      if (s->gated_unsent > 0) {
        std::size_t release =
            std::min<std::size_t>(s->gated_unsent, static_cast<std::size_t>(taken));
        s->gated_unsent -= release;
        std::lock_guard lock(s->gate->mutex);
        s->gate->queued -= std::min(s->gate->queued, release);
        s->gate->cv.notify_all();
      }
    };
    // The packet is still open: the next call must use the same buffer position, which is why
    // offset does not move and no size is recorded.
    if (n == NGTCP2_ERR_WRITE_MORE) {
      advance(datalen);
      if (!s || !s->wants_send() || datalen == 0) ++idx;
      continue;
    }
    // These results concern one stream, not the connection. A blocked stream waits for more
    // credit, while one that is shut or unknown is also marked so it stops asking to send. A
    // packet already begun stays open for the next candidate.
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
        n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      if (s && n != NGTCP2_ERR_STREAM_DATA_BLOCKED) s->write_shut = true;
      ++idx;
      continue;
    }
    if (n < 0) {
      // The packets built so far already count as sent in ngtcp2, so they go out before the
      // connection is closed.
      if (!sizes.empty())
        transmit(reinterpret_cast<const sockaddr*>(&batch_to), batch_len, txbuf.data(), sizes);
      fatal(static_cast<int>(n));
      return;
    }
    // Zero means there is nothing to send or congestion control holds it back. Sending resumes on
    // the timer or after the next packet read.
    if (n == 0) break;
    advance(datalen);
    if (s && (!s->wants_send() || datalen <= 0)) ++idx;
    // Packets of one round share a destination; one for another path (a path challenge while the
    // connection moves) sends the ones before it first.
    if (!sizes.empty() && !same_address(reinterpret_cast<const sockaddr*>(ps.path.remote.addr),
                                        ps.path.remote.addrlen, batch_to, batch_len)) {
      // The earlier batch must be sent before the move, because the move overwrites it. The new
      // packet then becomes the first of the next batch at the start of txbuf.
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
  if (!sizes.empty())
    transmit(reinterpret_cast<const sockaddr*>(&batch_to), batch_len, txbuf.data(), sizes);
  // Tells ngtcp2's pacing that a burst has left. It belongs after the whole round and uses the
  // same timestamp as the packets.
  ngtcp2_conn_update_pkt_tx_time(conn, ts);
  for (auto& s : cand) pump_writers(s);
  arm_timer();
  // The limit was reached with work possibly left. Posting another round, instead of looping on,
  // lets receives and other connections on this thread have their turn.
  if (more_rounds) schedule_write();
}

void ConnState::arm_timer() {
  if (ended() || !conn) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
  // UINT64_MAX is ngtcp2's way of saying that no deadline exists.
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
  // Setting a new expiry cancels the earlier wait, whose handler then gets an error and leaves
  // timer_pending alone, as the flag now belongs to the newer wait. The weak pointer keeps a
  // waiting timer from holding a finished connection alive.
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
  // Both timeouts end the connection without a close packet or a lingering period.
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
  // An expiry often means that something is due, such as a loss probe or a delayed
  // acknowledgement. The write round sends it and arms the timer for the next deadline.
  write_packets();
}

// Ends the connection after an ngtcp2 error. The close packet must be written while the phase
// still allows it, and it is kept so that on_datagram can repeat it. If none could be written,
// close_packet stays empty and nothing is sent.
void ConnState::fatal(int liberr) {
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(
        &cc, ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(),
                                                      &cc, now_ts());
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
    transmit(reinterpret_cast<sockaddr*>(&remote_sa), remote_len, close_packet.data(),
             {close_packet.size()});
}

// Used to refuse a connection after the TLS handshake. The reason travels to the peer and is also
// stored locally, where finish puts it into the dialer's handshake_failed error.
void ConnState::close_transport(std::uint64_t code, std::string_view reason) {
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  ngtcp2_connection_close_error_set_transport_error(
      &cc, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(),
                                                      &cc, now_ts());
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
  // The write round may itself have hit a fatal error and recorded a close; a second one must not
  // replace it.
  if (ended()) return;
  ngtcp2_connection_close_error cc{};
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::vector<std::uint8_t> buf(kMaxPacket);
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(),
                                                      &cc, now_ts());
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
  // Three probe timeouts, but at least 50 ms: a timeout of 10 ms gives 30 and is raised to 50, one
  // of 100 ms gives 300. Without an ngtcp2 connection 100 ms is assumed. When the endpoint is
  // already shut, the branch above removes the connection at once.
  auto pto = conn ? ngtcp2_conn_get_pto(conn) : 100 * NGTCP2_MILLISECONDS;
  timer.expires_after(
      std::chrono::nanoseconds(std::max<std::uint64_t>(3 * pto, 50 * NGTCP2_MILLISECONDS)));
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
      logger->debug(
          "connection ended ({}): rtt {} us (min {} us), cwnd {}, delivery {} B/s, pto count {}",
          info.reason, st.smoothed_rtt / 1000, st.min_rtt / 1000, st.cwnd, st.delivery_rate_sec,
          st.pto_count);
    }
  }
  {
    std::lock_guard lock(info_mutex);
    // The first close wins. A later call returns here, so its info is discarded and no waiter is
    // told twice.
    if (this->info) return;
    this->info = info;
  }
  // If the dial was cancelled before this claim, the failure is nobody's business any more and the
  // handler is dropped.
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
  // info is stored by now, so the posted pumps find the connection ended and can release the
  // readers and writers that still wait.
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
  // A watcher pair has two functions: one for changes, one for the end. Only the second runs here,
  // and clearing the list makes sure it runs once.
  for (auto& [changed, ended] : path_watchers) core->later([ended = ended] { ended(); });
  path_watchers.clear();
}

}  // namespace zelto::p2p::quic
