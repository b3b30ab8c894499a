#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/p2p/quic_state.h"

namespace zelto::p2p::quic {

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
        if (i->ifa_addr->sa_family != AF_INET && !(v6 && i->ifa_addr->sa_family == AF_INET6))
          continue;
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

void Core::send_probe(std::uint8_t type, const std::array<std::uint8_t, 16>& token,
                      const SocketAddress& to, bool opener) {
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
    if (data[0] == kProbe && sodium_memcmp(c->my_token.data(), token.data(), token.size()) == 0 &&
        c->punch_started) {
      send_probe(kProbeAck, token, addr, false);
      return;
    }
    if (data[0] == kProbeAck && c->peer_token &&
        sodium_memcmp(c->peer_token->data(), token.data(), token.size()) == 0) {
      // Only candidates the peer named over the connection count.
      if (std::find(c->peer_candidates.begin(), c->peer_candidates.end(), addr) !=
          c->peer_candidates.end())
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
  return core->is_relay(reinterpret_cast<const sockaddr*>(current->remote.addr),
                        current->remote.addrlen);
}

// A round: openers to every candidate of the peer, then "opened" with the round's number, and
// probes once both sides have said it for this round.
void ConnState::begin_round() {
  adopt_round(std::max(round, peer_round) + 1);
}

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
    std::size_t n =
        static_cast<std::uint8_t>(punch_rx[0]) << 8 | static_cast<std::uint8_t>(punch_rx[1]);
    if (punch_rx.size() < 2 + n) return;
    std::string m = punch_rx.substr(2, n);
    punch_rx.erase(0, 2 + n);
    if (m.size() >= 17 && m[0] == 'C') {
      std::array<std::uint8_t, 16> token{};
      std::memcpy(token.data(), m.data() + 1, token.size());
      std::vector<SocketAddress> cands;
      std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(m.data()) + 17,
                                         m.size() - 17);
      while (!rest.empty() && cands.size() < kMaxCandidates) {
        std::size_t alen = rest[0] == 4 ? 7 : rest[0] == 6 ? 19 : 0;
        if (alen == 0 || rest.size() < alen) break;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(rest[0] == 4 ? AF_INET : AF_INET6, rest.data() + 1, text, sizeof text);
        cands.push_back(
            SocketAddress{text, static_cast<std::uint16_t>(rest[alen - 2] << 8 | rest[alen - 1])});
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
        if (std::chrono::steady_clock::now() - self->round_started >= kCandidateCheck)
          return self->begin_round();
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
    bool on_direct =
        same_address(reinterpret_cast<const sockaddr*>(current->remote.addr),
                     current->remote.addrlen, self->direct_remote, self->direct_remote_len);
    auto silent_for = std::chrono::steady_clock::now() - self->direct_heard;
    auto limit = std::max<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(self->conn)), std::chrono::seconds(3));
    if (on_direct && silent_for > limit &&
        self->core->relay_state == Core::RelayState::registered) {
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

}  // namespace zelto::p2p::quic
