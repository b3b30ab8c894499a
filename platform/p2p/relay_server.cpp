/*
 * Runs a UDP relay in which endpoints prove an address and a key, get a binding, and then have
 * packets forwarded to other bound ids. A hello is answered with a cookie, a register that returns
 * it signed creates the binding, and keep-alives hold it until the lease runs out. Table decides
 * all this without touching a socket, turning one datagram into at most one outgoing datagram.
 * Server owns the socket and a single thread that reads batches, passes them through Table and
 * sends the results. Since Table has no lock, it must stay on that thread; other threads see only
 * the atomic counter and the tap behind its mutex.
 */
#include "platform/p2p/relay_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/log.h"
#include "platform/p2p/internal.h"
#include "platform/p2p/socket_address.h"

namespace zelto::p2p::relay {

using detail::make_error;

namespace {

// Unaffected by changes to the wall clock, which could otherwise expire bindings early or keep old
// cookies alive.
std::uint64_t monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec);
}

// Ids may contain zero bytes, so the length is passed explicitly.
std::string raw(const EndpointId& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

SocketAddress from_sockaddr(const sockaddr_storage& ss) {
  return detail::to_socket_address(reinterpret_cast<const sockaddr*>(&ss));
}

using detail::to_sockaddr;

}  // namespace

// The secret is fresh for each Table, so cookies issued before a restart no longer verify and the
// endpoint has to say hello again. sodium_init must come before the random bytes are drawn.
Table::Table(ServerOptions options) : options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  if (!options_.clock) options_.clock = monotonic_seconds;
  randombytes_buf(secret_.data(), secret_.size());
}

std::uint64_t Table::now() const {
  return options_.clock();
}

// The cookie is the issue time in 8 big-endian bytes followed by an HMAC over time, address and
// id. Nothing is stored for it, so a hello costs the relay no memory. A time of 1000 (0x3e8) puts
// 0x03 in c[6] and 0xe8 in c[7].
Cookie Table::make_cookie(std::uint64_t issued, const SocketAddress& from,
                          const EndpointId& id) const {
  Cookie c{};
  for (int i = 0; i < 8; ++i) c[i] = static_cast<std::uint8_t>(issued >> (56 - 8 * i));
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, secret_.data(), secret_.size());
  crypto_auth_hmacsha256_update(&st, c.data(), 8);
  auto addr = encode_address(from);
  crypto_auth_hmacsha256_update(&st, addr.data(), addr.size());
  crypto_auth_hmacsha256_update(&st, id.data(), id.size());
  crypto_auth_hmacsha256_final(&st, c.data() + 8);
  return c;
}

bool Table::cookie_ok(const Cookie& cookie, const SocketAddress& from, const EndpointId& id) const {
  std::uint64_t issued = 0;
  for (int i = 0; i < 8; ++i) issued = issued << 8 | cookie[i];
  std::uint64_t t = now();
  // The first test keeps the unsigned subtraction from wrapping when the cookie claims a future
  // time. With a lifetime of 30, a cookie issued at 1000 still passes at 1030 and fails at 1031.
  if (issued > t || t - issued > static_cast<std::uint64_t>(options_.cookie_lifetime.count()))
    return false;
  // The claimed time is under the HMAC as well, so a cookie with an altered time fails here even
  // if it passed the age check.
  Cookie expected = make_cookie(issued, from, id);
  return sodium_memcmp(expected.data(), cookie.data(), cookie.size()) == 0;
}

// Removes a binding from by_id_, by_address_ and per_ip_ together; the rest of the class relies on
// the three agreeing. An unknown id is ignored.
void Table::unbind(const EndpointId& id) {
  auto it = by_id_.find(raw(id));
  if (it == by_id_.end()) return;
  by_address_.erase(it->second.address.to_string());
  auto ip = per_ip_.find(it->second.address.ip);
  // Dropping the entry at zero keeps per_ip_ from growing with addresses that no longer have a
  // binding.
  if (ip != per_ip_.end() && --ip->second == 0) per_ip_.erase(ip);
  by_id_.erase(it);
}

void Table::expire() {
  std::uint64_t t = now();
  // The clock counts whole seconds, so a second sweep at the same value would find nothing new,
  // and a busy relay walks the table at most once per second.
  if (t == last_sweep_) return;
  last_sweep_ = t;
  auto lease = static_cast<std::uint64_t>(options_.lease.count());
  // Ids are collected first because unbind erases from by_id_, which would invalidate the iterator
  // of the loop. With a lease of 60, a binding last seen at 1000 stays at 1060 and goes at 1061.
  std::vector<EndpointId> gone;
  for (auto& [key, b] : by_id_) {
    if (t - b.last_seen > lease) {
      EndpointId id{};
      std::memcpy(id.data(), key.data(), id.size());
      gone.push_back(id);
    }
  }
  for (auto& id : gone) unbind(id);
}

// The result points into the string held by by_address_, so it is valid only until that entry is
// erased or reassigned.
const EndpointId* Table::bound_id(const SocketAddress& from) {
  auto it = by_address_.find(from.to_string());
  if (it == by_address_.end()) return nullptr;
  return reinterpret_cast<const EndpointId*>(it->second.data());
}

std::vector<Outgoing> Table::handle(std::span<const std::uint8_t> datagram,
                                    const SocketAddress& from) {
  std::vector<Outgoing> out;
  if (datagram.size() > kMaxDatagram) return out;
  auto m = parse(datagram);
  if (!m) return out;
  // Runs before any lookup, so the cases below never find a binding whose lease is over.
  expire();
  std::uint64_t t = now();
  switch (m->type) {
    case Type::hello:
      out.push_back({from, encode_challenge(make_cookie(t, from, m->id), from)});
      break;
    case Type::register_: {
      // The HMAC check is cheaper than the signature check and comes first. The cookie shows that
      // the sender receives at this address, and the signature shows that it holds the key behind
      // the id. Either failure is dropped without a reply.
      if (!cookie_ok(m->cookie, from, m->id)) break;
      auto text = register_signed_text(m->cookie);
      if (crypto_sign_verify_detached(m->signature.data(), text.data(), text.size(),
                                      m->id.data()) != 0)
        break;
      auto key = raw(m->id);
      auto addr_key = from.to_string();
      // One id per address: an endpoint's socket speaks for one key.
      if (auto at = by_address_.find(addr_key); at != by_address_.end() && at->second != key) {
        EndpointId other{};
        std::memcpy(other.data(), at->second.data(), other.size());
        unbind(other);
      }
      auto it = by_id_.find(key);
      if (it != by_id_.end() && it->second.address != from) {
        unbind(m->id);  // the key itself moved (a new address after a NAT rebinding)
        it = by_id_.end();
      }
      // Only a new or moved binding is held to the limits. Registering again from the same address
      // skips them, refreshes last_seen and gets the reply again, which helps when the first reply
      // was lost.
      if (it == by_id_.end()) {
        if (by_id_.size() >= options_.max_peers) break;
        if (per_ip_[from.ip] >= options_.max_per_address) break;
        ++per_ip_[from.ip];
        it = by_id_.emplace(key, Binding{from, t, t, 0}).first;
        by_address_[addr_key] = key;
      }
      it->second.last_seen = t;
      out.push_back(
          {from, encode_registered(from, static_cast<std::uint16_t>(options_.lease.count()))});
      break;
    }
    case Type::keep_alive: {
      const EndpointId* id = bound_id(from);
      if (!id) {
        out.push_back({from, encode_simple(Type::not_registered)});
        break;
      }
      // The entry exists because both maps change together; otherwise operator[] would create an
      // empty binding here.
      by_id_[raw(*id)].last_seen = t;
      out.push_back({from, encode_simple(Type::keep_alive)});  // the binding holds
      break;
    }
    case Type::send: {
      const EndpointId* id = bound_id(from);
      if (!id) {
        out.push_back({from, encode_simple(Type::not_registered)});
        break;
      }
      // The source comes from the binding at the sender's address, not from the datagram, so a
      // sender cannot name another id. Sending does not touch last_seen: without keep-alives even
      // a busy sender's binding runs out.
      EndpointId source = *id;
      auto& sender = by_id_[raw(source)];
      // The budget is a plain count per clock second that starts again at zero when the second
      // changes. It is charged before the destination lookup, so datagrams to unknown peers use it
      // up too.
      if (sender.bucket_start != t) {
        sender.bucket_start = t;
        sender.bucket_used = 0;
      }
      if (sender.bucket_used >= options_.rate) break;
      ++sender.bucket_used;
      auto dest = by_id_.find(raw(m->id));
      if (dest == by_id_.end()) {
        out.push_back({from, encode_unknown_peer(m->id)});
        break;
      }
      Outgoing o{dest->second.address, {}};
      o.data.reserve(kSendHeader + m->packet.size());
      // The packet goes out under a recv header in which the source id stands where the
      // destination id was.
      append_forward(o.data, Type::recv, source, m->packet);
      out.push_back(std::move(o));
      ++forwarded_;
      break;
    }
    default:
      break;  // messages only a relay sends
  }
  return out;
}

// --- the server on its socket ----------------------------------------------------------------

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
  if (sodium_init() < 0) return std::unexpected(make_error(ErrorCode::invalid_input, "libsodium"));
  SocketAddress want{options.listen_ip, options.port};
  bool v6 = options.listen_ip.find(':') != std::string::npos;
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (!to_sockaddr(want, v6, sa, len))
    return std::unexpected(make_error(ErrorCode::invalid_input,
                                      fmt::format("not an IP address: {}", options.listen_ip)));
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(make_error(ErrorCode::bind_failed, std::strerror(errno)));
  int zero = 0;
  // Lets an IPv6 socket take IPv4 traffic as well, in the form of mapped addresses.
  if (v6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  int big = 4 * 1024 * 1024;
  // The FORCE variant may exceed the system limit but needs a privilege; without it the plain
  // option asks for the same size and the kernel caps it.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    auto e = make_error(ErrorCode::bind_failed,
                        fmt::format("{}: {}", want.to_string(), std::strerror(errno)));
    close(fd);
    return std::unexpected(e);
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  // With port 0 the kernel picks the port, so the real address has to be read back after bind.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return std::unexpected(make_error(ErrorCode::bind_failed, std::strerror(errno)));
  }
  auto local = from_sockaddr(bound);
  std::unique_ptr<Server> s(new Server(std::move(options), fd, wake, local));
  // run reads v6_, so it must be set before the thread starts.
  s->v6_ = v6;
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

Server::Server(ServerOptions options, int fd, int wake, SocketAddress local)
    : table_(std::move(options)), fd_(fd), wake_(wake), local_(std::move(local)) {}

Server::~Server() {
  stop();
}

// The thread is joined before the descriptors are closed, so it cannot use a number the system has
// given to something else. A second call does nothing, as the thread is no longer joinable and
// both descriptors are -1. The tap must not call this, since it runs on the thread being joined.
void Server::stop() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  if (wake_ >= 0) close(wake_);
  fd_ = wake_ = -1;
}

void Server::set_tap(std::function<void(const Outgoing&)> tap) {
  // run holds this mutex while the tap runs, so the old tap is no longer running once this
  // returns. A tap that calls set_tap would lock the same mutex twice.
  std::lock_guard lock(tap_mutex_);
  tap_ = std::move(tap);
}

// Reads up to a batch of datagrams with one call, and sends what they produced with another.
void Server::run() {
  static auto logger = zelto::log::target("p2p");
  constexpr unsigned kBatch = 64;
  constexpr std::size_t kSlot = 2048;  // anything longer than 1500 bytes is dropped anyway
  std::vector<std::uint8_t> buf(kBatch * kSlot);
  std::array<mmsghdr, kBatch> in{};
  std::array<iovec, kBatch> in_iov{};
  std::array<sockaddr_storage, kBatch> from{};
  std::vector<Outgoing> out;
  std::vector<mmsghdr> send_msgs;
  std::vector<iovec> send_iov;
  std::vector<sockaddr_storage> to;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    int r = poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) {
      logger->error("relay: poll failed: {}", std::strerror(errno));
      return;
    }
    if (fds[1].revents) return;
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
    // At most 16 batches of 64, or 1024 datagrams, are handled before poll looks at the wake
    // descriptor again, so steady traffic cannot hold up stop.
    for (int round = 0; round < 16; ++round) {
      for (unsigned i = 0; i < kBatch; ++i) {
        in_iov[i] = {buf.data() + i * kSlot, kSlot};
        // recvmmsg overwrites the name length and flags, so the headers are rebuilt for each
        // batch.
        in[i].msg_hdr = {};
        in[i].msg_hdr.msg_name = &from[i];
        in[i].msg_hdr.msg_namelen = sizeof from[i];
        in[i].msg_hdr.msg_iov = &in_iov[i];
        in[i].msg_hdr.msg_iovlen = 1;
      }
      int n = recvmmsg(fd_, in.data(), kBatch, 0, nullptr);
      if (n <= 0) break;  // EAGAIN: drained
      out.clear();
      for (int i = 0; i < n; ++i) {
        std::size_t len = in[i].msg_len;
        if (in[i].msg_hdr.msg_flags & MSG_TRUNC)
          continue;  // longer than any datagram the relay takes
        auto o = table_.handle({buf.data() + i * kSlot, len}, from_sockaddr(from[i]));
        for (auto& one : o) out.push_back(std::move(one));
      }
      send_msgs.assign(out.size(), mmsghdr{});
      send_iov.resize(out.size());
      // The vectors get their full size before pointers into them are taken, and out must not
      // change until sendmmsg is done, because send_iov points at its data.
      to.resize(out.size());
      std::size_t count = 0;
      for (auto& o : out) {
        {
          std::lock_guard lock(tap_mutex_);
          if (tap_) tap_(o);
        }
        socklen_t tlen = 0;
        // Skipped datagrams do not advance count, so the headers passed to sendmmsg stay
        // contiguous.
        if (!to_sockaddr(o.to, v6_, to[count], tlen)) continue;
        send_iov[count] = {o.data.data(), o.data.size()};
        send_msgs[count].msg_hdr.msg_name = &to[count];
        send_msgs[count].msg_hdr.msg_namelen = tlen;
        send_msgs[count].msg_hdr.msg_iov = &send_iov[count];
        send_msgs[count].msg_hdr.msg_iovlen = 1;
        ++count;
      }
      for (std::size_t done = 0; done < count;) {
        // sendmmsg stops at the first failure and reports an error only if that was its first
        // datagram. Of five with a bad third, the calls return 2, then -1, which skips it, then 2.
        int sent = sendmmsg(fd_, send_msgs.data() + done, static_cast<unsigned>(count - done), 0);
        if (sent <= 0) {
          ++done;  // a datagram the system refused (a full buffer, an unreachable address): lost
          continue;
        }
        done += static_cast<std::size_t>(sent);
      }
      forwarded_.store(table_.forwarded());
      if (static_cast<unsigned>(n) < kBatch) break;
    }
  }
}

}  // namespace zelto::p2p::relay
