/*
 * Announces one machine on the local network over multicast DNS and hears of the others, turning
 * their packets into discovery events and addresses. The first part reads and writes the wire
 * format. The rest is one loop thread that owns the socket traffic: it watches interfaces, sends
 * announcements and queries on timers, answers questions and feeds responses to the cache. Callers
 * on other threads leave changes in fields under a shared mutex and wake the loop through an
 * eventfd. Closing joins the loop, which sends its goodbyes last, before subscribers are ended and
 * the descriptors closed.
 */
#include "platform/p2p/mdns.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/utf8.h"
#include "platform/log.h"
#include "platform/p2p/internal.h"
#include "platform/p2p/mdns_cache.h"

namespace zelto::p2p {

using detail::make_error;

namespace mdns {
namespace {

// Also what ends a cycle: a pointer may lead back to labels that run forward to the same pointer.
// With label "a" at 12 and a pointer to 12 at 14, every round adds one label until the cap refuses
// the name.
constexpr std::size_t kMaxLabels = 128;
constexpr std::uint16_t kClassIn = 1;

// Reads a big-endian number. The caller must have checked that `at + 1` is inside the span.
std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// Reads a name at `pos`; sets `end` to the byte after it where it is written (before any pointer).
bool read_name(std::span<const std::uint8_t> d, std::size_t pos, std::string& out,
               std::size_t& end) {
  out.clear();
  std::size_t labels = 0;
  bool jumped = false;
  for (;;) {
    if (pos >= d.size()) return false;
    std::uint8_t len = d[pos];
    if ((len & 0xc0) == 0xc0) {
      if (pos + 1 >= d.size()) return false;
      // The low 14 bits are an offset from the start of the packet: bytes c0 0c give 12, the first
      // byte after the header.
      std::size_t target = static_cast<std::size_t>((len & 0x3f) << 8 | d[pos + 1]);
      if (target >= pos) return false;  // only backwards: no loops, no forward references
      // Only the first pointer fixes `end`, since the enclosing record goes on right after those
      // two bytes wherever the name itself leads.
      if (!jumped) end = pos + 2;
      jumped = true;
      pos = target;
      continue;
    }
    // The top bits 01 and 10 are refused, so a label from here on has at most 63 bytes.
    if (len & 0xc0) return false;
    if (len == 0) {
      if (!jumped) end = pos + 1;
      return true;
    }
    if (++labels > kMaxLabels || pos + 1 + len > d.size()) return false;
    if (!out.empty()) out.push_back('.');
    for (std::size_t i = 0; i < len; ++i) {
      char c = static_cast<char>(d[pos + 1 + i]);
      // Names match without regard to ASCII case, so lowering them here lets the callers compare
      // with plain equality.
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (out.size() > 255) return false;
    pos += 1 + len;
  }
}

}  // namespace

// Walks the header, the questions and then the records. One malformed entry discards the whole
// packet, while a well-formed record of another class or type is only left out.
std::optional<Packet> parse(std::span<const std::uint8_t> d) {
  if (d.size() < 12) return std::nullopt;
  Packet p;
  std::uint16_t flags = u16(d, 2);
  p.response = flags & 0x8000;
  std::size_t qd = u16(d, 4), an = u16(d, 6), ns = u16(d, 8), ar = u16(d, 10);
  std::size_t pos = 12;
  for (std::size_t i = 0; i < qd; ++i) {
    std::string name;
    std::size_t end = 0;
    if (!read_name(d, pos, name, end) || end + 4 > d.size()) return std::nullopt;
    p.questions.emplace_back(std::move(name), u16(d, end));
    pos = end + 4;
  }
  // Answer, authority and additional records share one format and follow each other, so they are
  // read as a single run.
  for (std::size_t i = 0; i < an + ns + ar; ++i) {
    Record r;
    std::size_t end = 0;
    // Ten fixed bytes follow the name: type 2, class 2, TTL 4 and data length 2.
    if (!read_name(d, pos, r.name, end) || end + 10 > d.size()) return std::nullopt;
    r.type = u16(d, end);
    std::uint16_t cls = u16(d, end + 2);
    r.cache_flush = cls & 0x8000;
    r.ttl = static_cast<std::uint32_t>(u16(d, end + 4)) << 16 | u16(d, end + 6);
    std::size_t rdlen = u16(d, end + 8);
    std::size_t rd = end + 10;
    if (rd + rdlen > d.size()) return std::nullopt;
    // Moved on before anything can skip this record, so the next one is found even when this one
    // is not kept.
    pos = rd + rdlen;
    // The top bit of the class is the cache-flush mark and not part of the number: 0x8001 is class
    // IN with the flush set.
    if ((cls & 0x7fff) != kClassIn) continue;
    // The span starts at 0 to keep pointer offsets valid, and ends with this record so that a name
    // cannot run on into the next one.
    auto rdata = d.subspan(0, rd + rdlen);  // names in rdata may point back into the packet
    std::size_t name_end = 0;
    switch (r.type) {
      case kTypePtr:
        if (!read_name(rdata, rd, r.target, name_end)) return std::nullopt;
        break;
      case kTypeSrv:
        // Priority, weight and port take six bytes, and the shortest name, the root, takes one
        // more.
        if (rdlen < 7) return std::nullopt;
        r.port = u16(d, rd + 4);
        if (!read_name(rdata, rd + 6, r.target, name_end)) return std::nullopt;
        break;
      case kTypeTxt:
        for (std::size_t at = rd; at < rd + rdlen;) {
          std::size_t n = d[at];
          // Each string has a length byte before it and must end within this record's data. A
          // length of 0 gives an empty string.
          if (at + 1 + n > rd + rdlen) return std::nullopt;
          r.texts.emplace_back(reinterpret_cast<const char*>(d.data() + at + 1), n);
          at += 1 + n;
        }
        break;
      case kTypeA:
        if (rdlen != 4) return std::nullopt;
        r.a.emplace();
        std::memcpy(r.a->data(), d.data() + rd, 4);
        break;
      default:
        // Continues the loop over the records, not the switch, so a type not handled here never
        // reaches the push below.
        continue;
    }
    p.records.push_back(std::move(r));
  }
  return p;
}

namespace {

// Builds a packet front to back. The 12 header bytes are reserved as zeros and filled in by
// counts() once the content is known.
struct Writer {
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(12, 0);
  void u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  // Writes the labels in full, without compression: "b.local" becomes 1 b 5 l o c a l 0. Each
  // length goes out as one byte, so labels must be at most 63 bytes to be read back as labels.
  void name(std::string_view n) {
    while (!n.empty()) {
      auto dot = n.find('.');
      auto label = n.substr(0, dot);
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
      n = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
    }
    out.push_back(0);
  }
  // Starts a record; returns the offset of its rdata length.
  std::size_t record(std::string_view n, std::uint16_t type, bool flush, std::uint32_t ttl) {
    name(n);
    u16(type);
    u16(static_cast<std::uint16_t>(kClassIn | (flush ? 0x8000 : 0)));
    u32(ttl);
    // The data length is not known yet; end_record() overwrites this zero.
    u16(0);
    return out.size() - 2;
  }
  // Must be called right after the record's data is written, as everything after the length field
  // is counted. With the field at 54 and 60 bytes written, the length is 60 - 54 - 2 = 4.
  void end_record(std::size_t len_at) {
    auto len = out.size() - len_at - 2;
    out[len_at] = static_cast<std::uint8_t>(len >> 8);
    out[len_at + 1] = static_cast<std::uint8_t>(len);
  }
  // Sets only the low byte of each count, so it holds for up to 255 entries. The authority and
  // additional counts stay 0.
  void counts(std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
    out[2] = static_cast<std::uint8_t>(flags >> 8);
    out[3] = static_cast<std::uint8_t>(flags);
    out[5] = static_cast<std::uint8_t>(qd);
    out[7] = static_cast<std::uint8_t>(an);
  }
};

}  // namespace
}  // namespace mdns

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSweep = std::chrono::milliseconds(250);
constexpr auto kInterfaceCheck = std::chrono::seconds(2);
constexpr std::uint16_t kPort = 5353;

struct Interface {
  int index = 0;
  in_addr addr{};
  in_addr mask{};
  // Limits answers to questions separately for each interface.
  Clock::time_point last_answer{};
};

// The loop thread does all sending and receiving. mutex_ guards what it shares with callers:
// closed_, announce_pending_, cache_, subscribers_ and the user data. The names and the rest of
// config_ do not change after construction and are read without it.
class Mdns : public Discovery, public std::enable_shared_from_this<Mdns> {
 public:
  // Takes over both descriptors; close() closes them.
  Mdns(MdnsConfig config, int fd, int wake) : config_(std::move(config)), fd_(fd), wake_(wake) {
    label_ = endpoint_id_to_base32(config_.id);
    service_ = fmt::format("_{}._udp.local", config_.service_name);
    instance_ = fmt::format("{}.{}", label_, service_);
    host_ = fmt::format("{}.local", label_);
    cache_.emplace(service_);
  }
  ~Mdns() override { close(); }

  // Separate from the constructor so that the thread sees a complete object. It holds a plain
  // `this`, which stays valid because the destructor joins the thread through close().
  void start() {
    thread_ = std::thread([this] { run(); });
  }

  // Passing no text removes the user data. The call only records the change and wakes the loop,
  // which sends the new announcements, so it returns before they are out.
  Result<void> set_user_data(std::optional<std::string> text) override {
    if (text && (text->size() > kMaxUserData || !utf8::is_valid(*text)))
      return std::unexpected(make_error(ErrorCode::invalid_input, "the user data"));
    {
      std::lock_guard lock(mutex_);
      config_.user_data = std::move(text);
      announce_pending_ = true;
    }
    poke();
    return {};
  }

  std::shared_ptr<DiscoveryEvents> subscribe() override {
    auto s = std::make_shared<DiscoveryEvents>();
    // Held over both the replay and the registration, so no event from the loop can fall between
    // them and be missed.
    std::lock_guard lock(mutex_);
    if (closed_) {
      s->end();
      return s;
    }
    // A new subscriber hears of every machine known now.
    for (auto& e : cache_->reported()) s->push(std::move(e));
    subscribers_.push_back(s);
    return s;
  }

  std::vector<SocketAddress> lookup(const EndpointId& id) override {
    std::lock_guard lock(mutex_);
    return cache_->lookup(id);
  }

  // Must not run on the loop thread, which it joins. Later calls return at once. The descriptors
  // are closed only after the join, because the loop still sends its goodbyes through them.
  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
    std::vector<std::shared_ptr<DiscoveryEvents>> subs;
    {
      std::lock_guard lock(mutex_);
      subs.swap(subscribers_);
    }
    // The loop has ended by now, so it can push nothing after the end.
    for (auto& s : subs) s->end();
    ::close(fd_);
    ::close(wake_);
  }

 private:
  // The eventfd adds up writes, so several pokes before the loop wakes cost one wakeup, and one
  // made before poll() starts is not lost.
  void poke() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_, &one, sizeof one);
  }

  // The caller holds mutex_.
  void emit(DiscoveryEvent e) {
    for (auto& s : subscribers_) s->push(e);
  }

  // --- interfaces -----------------------------------------------------------------------------

  void check_interfaces() {
    ifaddrs* list = nullptr;
    // On failure the known interfaces stay as they are until the next check.
    if (getifaddrs(&list) != 0) return;
    std::vector<Interface> now;
    for (auto* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST) ||
          (i->ifa_flags & IFF_LOOPBACK))
        continue;
      Interface f;
      f.index = static_cast<int>(if_nametoindex(i->ifa_name));
      f.addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      f.mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
      // The index is 0 when the interface has gone since the list was made.
      if (f.index > 0) now.push_back(f);
    }
    freeifaddrs(list);
    // An interface that gets another address counts as one removed and one added, so the group is
    // joined again and the new address announced.
    auto same = [](const Interface& a, const Interface& b) {
      return a.index == b.index && a.addr.s_addr == b.addr.s_addr;
    };
    bool changed = false;
    for (auto& old : interfaces_) {
      if (std::none_of(now.begin(), now.end(), [&](auto& n) { return same(n, old); })) {
        membership(old, IP_DROP_MEMBERSHIP);
        changed = true;
      }
    }
    for (auto& n : now) {
      auto it =
          std::find_if(interfaces_.begin(), interfaces_.end(), [&](auto& o) { return same(n, o); });
      if (it != interfaces_.end()) {
        // Carried over, or every check would reset the limit on answers.
        n.last_answer = it->last_answer;
      } else {
        membership(n, IP_ADD_MEMBERSHIP);
        changed = true;
      }
    }
    interfaces_ = std::move(now);
    if (changed) {
      // New networks hear of this machine and are asked about theirs.
      announces_left_ = 2;
      next_announce_ = Clock::now();
      // Queries start again at the short interval instead of waiting out a long one.
      query_interval_ = std::chrono::seconds(1);
      next_query_ = Clock::now();
    }
  }

  void membership(const Interface& f, int op) {
    ip_mreqn m{};
    inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
    m.imr_address = f.addr;
    m.imr_ifindex = f.index;
    setsockopt(fd_, IPPROTO_IP, op, &m, sizeof m);
  }

  void send_on(const Interface& f, const std::vector<std::uint8_t>& packet) {
    ip_mreqn m{};
    m.imr_address = f.addr;
    m.imr_ifindex = f.index;
    // The outgoing interface is a setting of the socket, not of the packet, so it is set before
    // every send. This relies on the loop thread being the only sender.
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // --- packets --------------------------------------------------------------------------------

  std::vector<std::uint8_t> response(const Interface& f, std::uint32_t ttl) {
    // Copied under the lock because set_user_data() may replace the text while the packet is being
    // built.
    std::optional<std::string> data;
    {
      std::lock_guard lock(mutex_);
      data = config_.user_data;
    }
    mdns::Writer w;
    // No cache flush here: every machine with the service has its own PTR under this shared name.
    // The records below belong to this id alone and do replace older ones.
    auto at = w.record(service_, mdns::kTypePtr, false, ttl);
    w.name(instance_);
    w.end_record(at);
    at = w.record(instance_, mdns::kTypeSrv, true, ttl);
    w.u16(0);
    w.u16(0);
    w.u16(config_.port);
    w.name(host_);
    w.end_record(at);
    at = w.record(instance_, mdns::kTypeTxt, true, ttl);
    std::string txt = data ? "user-data=" + *data : std::string();
    // Without user data the length is 0 and the record holds that single byte. For "hi" the string
    // is "user-data=hi" and the length 12.
    w.out.push_back(static_cast<std::uint8_t>(txt.size()));
    w.out.insert(w.out.end(), txt.begin(), txt.end());
    w.end_record(at);
    at = w.record(host_, mdns::kTypeA, true, ttl);
    // The address is already in network byte order, so its bytes are copied as they lie in memory.
    auto* a = reinterpret_cast<const std::uint8_t*>(&f.addr);
    w.out.insert(w.out.end(), a, a + 4);
    w.end_record(at);
    // 0x8400 is the response bit 0x8000 with the authoritative bit 0x0400.
    w.counts(0x8400, 0, 4);
    return w.out;
  }

  std::vector<std::uint8_t> query() {
    mdns::Writer w;
    w.name(service_);
    w.u16(mdns::kTypePtr);
    w.u16(1);  // class IN
    w.counts(0, 1, 0);
    return w.out;
  }

  // Each interface gets its own packet, since the A record carries that interface's address. A TTL
  // of 0 tells the others to forget this machine.
  void announce(std::uint32_t ttl) {
    for (auto& f : interfaces_) send_on(f, response(f, ttl));
  }

  void on_packet(std::span<const std::uint8_t> data, const sockaddr_in& from, int ifindex) {
    auto f = std::find_if(interfaces_.begin(), interfaces_.end(),
                          [&](auto& i) { return i.index == ifindex; });
    if (f == interfaces_.end()) return;
    if ((from.sin_addr.s_addr & f->mask.s_addr) != (f->addr.s_addr & f->mask.s_addr))
      return;  // not on this link
    auto p = mdns::parse(data);
    if (!p) return;
    if (!p->response) {
      bool ours = std::any_of(p->questions.begin(), p->questions.end(), [&](auto& q) {
        bool any = q.second == mdns::kTypeAny;
        return (q.first == service_ && (any || q.second == mdns::kTypePtr)) ||
               (q.first == instance_ &&
                (any || q.second == mdns::kTypeSrv || q.second == mdns::kTypeTxt)) ||
               (q.first == host_ && (any || q.second == mdns::kTypeA));
      });
      auto now = Clock::now();
      // An answer is multicast and reaches everyone on the link, so questions within a second of
      // the last one need no further answer.
      if (ours && now - f->last_answer >= std::chrono::seconds(1)) {
        f->last_answer = now;
        send_on(*f, response(*f, static_cast<std::uint32_t>(config_.ttl.count())));
      }
      return;
    }
    std::lock_guard lock(mutex_);
    for (auto& e : cache_->apply(*p, from.sin_addr.s_addr, Clock::now())) emit(std::move(e));
  }

  // The cache reports what has changed with time and whether records should be asked for again.
  // That query goes out on the loop's next pass.
  void sweep() {
    bool refresh = false;
    std::lock_guard lock(mutex_);
    for (auto& e : cache_->sweep(Clock::now(), refresh)) emit(std::move(e));
    if (refresh) refresh_now_ = true;
  }

  // --- the loop -------------------------------------------------------------------------------

  void run() {
    static auto logger = zelto::log::target("p2p");
    check_interfaces();
    auto next_check = Clock::now() + kInterfaceCheck;
    auto next_sweep = Clock::now() + kSweep;
    std::vector<std::uint8_t> buf(9000);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (closed_) break;
        // The announcement counters belong to the loop thread, so other threads ask through this
        // flag. Two announcements follow, a second apart.
        if (announce_pending_) {
          announce_pending_ = false;
          announces_left_ = 2;
          next_announce_ = Clock::now();
        }
      }
      auto now = Clock::now();
      if (now >= next_check) {
        check_interfaces();
        next_check = now + kInterfaceCheck;
      }
      if (announces_left_ > 0 && now >= next_announce_) {
        announce(static_cast<std::uint32_t>(config_.ttl.count()));
        --announces_left_;
        next_announce_ = now + std::chrono::seconds(1);
      }
      if (now >= next_query_ || refresh_now_) {
        for (auto& f : interfaces_) send_on(f, query());
        // A refresh between scheduled queries leaves the schedule alone. Scheduled ones are 1, 2,
        // 4, 8, 16, 32 and then 60 seconds apart.
        if (!refresh_now_ || now >= next_query_) {
          next_query_ = now + query_interval_;
          query_interval_ =
              std::min<std::chrono::seconds>(query_interval_ * 2, std::chrono::seconds(60));
        }
        refresh_now_ = false;
      }
      if (now >= next_sweep) {
        sweep();
        next_sweep = now + kSweep;
      }
      auto wake_at = std::min({next_check, next_sweep, next_query_});
      if (announces_left_ > 0) wake_at = std::min(wake_at, next_announce_);
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(wake_at - Clock::now()).count();
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // An overdue timer gives a negative wait, which poll() would take as no timeout at all; the
      // clamp makes it 0.
      int r = poll(fds, 2, static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
      if (r < 0 && errno != EINTR) {
        logger->error("discovery: poll failed: {}", std::strerror(errno));
        break;
      }
      // Reading resets the counter; otherwise poll() would return at once from then on.
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        [[maybe_unused]] auto got = read(wake_, &n, sizeof n);
      }
      if (!(fds[0].revents & POLLIN)) continue;
      // Bounded so that a flood of packets cannot hold up the timers or closing. What is left
      // makes the next poll() return immediately.
      for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0) break;
        int ifindex = 0;
        // The socket receives for all interfaces, and this control message tells which one the
        // packet came in on. Without it the index stays 0 and on_packet() drops the packet.
        for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
          if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
            in_pktinfo pi{};
            std::memcpy(&pi, CMSG_DATA(cm), sizeof pi);
            ifindex = pi.ipi_ifindex;
          }
        }
        on_packet({buf.data(), static_cast<std::size_t>(n)}, from, ifindex);
      }
    }
    announce(0);  // goodbyes
  }

  MdnsConfig config_;  // user_data under mutex_
  int fd_;
  int wake_;
  // Written once in the constructor.
  std::string label_, service_, instance_, host_;
  std::thread thread_;
  std::mutex mutex_;
  bool closed_ = false;
  bool announce_pending_ = false;
  std::optional<mdns::Cache> cache_;  // under mutex_
  // Under mutex_, and kept until close().
  std::vector<std::shared_ptr<DiscoveryEvents>> subscribers_;
  // Loop thread only.
  std::vector<Interface> interfaces_;
  // With both times below set to now, the first pass of the loop announces and queries at once.
  int announces_left_ = 2;
  Clock::time_point next_announce_ = Clock::now();
  Clock::time_point next_query_ = Clock::now();
  std::chrono::seconds query_interval_{1};
  bool refresh_now_ = false;
};

}  // namespace

// Checks the configuration before opening anything, then hands both descriptors to the new object
// and starts its loop. Failures before that close what was opened.
Result<std::shared_ptr<Discovery>> start_mdns(MdnsConfig config) {
  if (config.service_name.empty() || config.service_name.size() > 15 || config.port == 0)
    return std::unexpected(
        make_error(ErrorCode::invalid_input, "the discovery's service name or port"));
  if (config.user_data &&
      (config.user_data->size() > kMaxUserData || !utf8::is_valid(*config.user_data)))
    return std::unexpected(make_error(ErrorCode::invalid_input, "the user data"));
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(make_error(ErrorCode::bind_failed, std::strerror(errno)));
  int one = 1;
  // Beside avahi-daemon and other responders on this machine.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  // Needed by the loop to learn the receiving interface of each packet.
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  int ttl = 255;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  unsigned char loop = 1;  // this machine's own instances hear each other
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    // Made before the socket is closed, as closing may change errno.
    auto e = make_error(ErrorCode::bind_failed, fmt::format("5353: {}", std::strerror(errno)));
    ::close(fd);
    return std::unexpected(e);
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return std::unexpected(make_error(ErrorCode::bind_failed, std::strerror(errno)));
  }
  auto m = std::make_shared<Mdns>(std::move(config), fd, wake);
  m->start();
  return m;
}

}  // namespace zelto::p2p
