// Local discovery: the mDNS reader on hand-made packets, and real instances talking over multicast
// inside a network namespace of the test's own (never on a real network).
#include "platform/p2p/mdns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/utf8.h"
#include "platform/p2p/discovery.h"
#include "platform/p2p/fake.h"

namespace zelto::p2p {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// High byte first, the order DNS uses for its numbers.
void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Writes each label behind its length and ends with a zero byte: "_zelto._udp.local" becomes 6
// "_zelto", 4 "_udp", 5 "local", 0. An empty name gives the zero alone.
void put_name(Bytes& b, std::string_view n) {
  while (!n.empty()) {
    auto dot = n.find('.');
    auto label = n.substr(0, dot);
    b.push_back(static_cast<std::uint8_t>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    n = dot == std::string_view::npos ? std::string_view() : n.substr(dot + 1);
  }
  b.push_back(0);
}

// Six 16-bit fields, 12 bytes in all, so the first name after it starts at offset 12. The tests
// with pointers count on that. The id and the last two counts stay 0.
Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
  Bytes b;
  put16(b, 0);
  put16(b, flags);
  put16(b, qd);
  put16(b, an);
  put16(b, 0);
  put16(b, 0);
  return b;
}

// A record header for `name` written as a pointer to `at`, or in full when `at` is 0.
void record(Bytes& b, std::string_view name, std::uint16_t at, std::uint16_t type,
            std::uint32_t ttl, const Bytes& rdata) {
  if (at) {
    // The two top bits mark a pointer; the other 14 hold the offset from the start of the packet.
    put16(b, static_cast<std::uint16_t>(0xc000 | at));
  } else {
    put_name(b, name);
  }
  put16(b, type);
  // Class 1 (internet) with the top bit set, which in mDNS is the cache-flush flag that the reader
  // test looks for.
  put16(b, 0x8001);
  put16(b, static_cast<std::uint16_t>(ttl >> 16));
  put16(b, static_cast<std::uint16_t>(ttl));
  // The length is taken from the data itself, so a record made here agrees with its header. The
  // test of a truncated packet has to cut bytes off afterwards.
  put16(b, static_cast<std::uint16_t>(rdata.size()));
  b.insert(b.end(), rdata.begin(), rdata.end());
}

// What another responder might send: upper-case base32, compressed names, user data.
Bytes foreign_announcement(const EndpointId& id, std::uint16_t port, std::uint32_t ttl,
                           std::string_view data) {
  std::string label = endpoint_id_to_base32(id);
  // The cast keeps `toupper` within the values it is defined for, as a plain char may be negative.
  for (auto& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The flags mark an authoritative response, and the 4 is the number of records written below;
  // the two must be kept in step.
  Bytes b = header(0x8400, 0, 4);
  // This is 12, right behind the header. The instance name below points back here instead of
  // repeating the service name.
  std::uint16_t service_at = static_cast<std::uint16_t>(b.size());
  put_name(b, "_zelto._udp.local");
  put16(b, mdns::kTypePtr);
  // No cache-flush bit here: many responders share the service's PTR name, so one answer must not
  // displace the others.
  put16(b, 1);
  put16(b, static_cast<std::uint16_t>(ttl >> 16));
  put16(b, static_cast<std::uint16_t>(ttl));
  Bytes ptr;
  ptr.push_back(static_cast<std::uint8_t>(label.size()));
  ptr.insert(ptr.end(), label.begin(), label.end());
  // The instance name is its own label followed by a pointer to the service name, so a reader has
  // to follow the pointer to get the whole.
  put16(ptr, static_cast<std::uint16_t>(0xc000 | service_at));
  put16(b, static_cast<std::uint16_t>(ptr.size()));
  // Taken after the length field and before the data, so it is the offset of the instance name
  // itself. With 12 bytes of header, 19 of service name and 10 of record fields it is 41. The SRV
  // and TXT records use it as their name, which makes the reader follow two pointers in a row: 41,
  // then 12.
  std::uint16_t instance_at = static_cast<std::uint16_t>(b.size());
  b.insert(b.end(), ptr.begin(), ptr.end());
  Bytes srv;
  // Priority and weight, both 0, come before the port and target in SRV data.
  put16(srv, 0);
  put16(srv, 0);
  put16(srv, port);
  put_name(srv, label + ".local");
  record(b, "", instance_at, mdns::kTypeSrv, ttl, srv);
  Bytes txt;
  std::string t = "user-data=" + std::string(data);
  // A TXT string has a single length byte, so `data` can be at most 245 bytes long after the 10 of
  // "user-data=".
  txt.push_back(static_cast<std::uint8_t>(t.size()));
  txt.insert(txt.end(), t.begin(), t.end());
  record(b, "", instance_at, mdns::kTypeTxt, ttl, txt);
  record(b, label + ".local", 0, mdns::kTypeA, ttl, Bytes{192, 0, 2, 1});
  return b;
}

// Reads one good packet in full, then hands the reader single faults it must refuse. The
// upper-case label and the chained pointers of the good packet have to come out as the plain
// lower-case name.
TEST(MdnsReader, ReadsCompressedRecordsAndRefusesBadNames) {
  auto id = endpoint_id_of(generate_secret_key());
  auto p = mdns::parse(foreign_announcement(id, 4242, 120, "héllo"));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->response);
  ASSERT_EQ(p->records.size(), 4u);
  std::string instance = endpoint_id_to_base32(id) + "._zelto._udp.local";
  EXPECT_EQ(p->records[0].target, instance);  // lower-cased, with the pointer followed
  EXPECT_EQ(p->records[1].name, instance);
  EXPECT_EQ(p->records[1].port, 4242);
  EXPECT_TRUE(p->records[1].cache_flush);
  EXPECT_EQ(p->records[2].texts, std::vector<std::string>{"user-data=héllo"});
  EXPECT_EQ(p->records[3].a, (std::array<std::uint8_t, 4>{192, 0, 2, 1}));

  struct Case {
    const char* what;
    Bytes packet;
  };
  // The name starts at offset 12, directly behind the header, which is why a pointer to 12 points
  // to itself and one to 40 points forwards.
  auto question_with = [](Bytes name) {
    Bytes b = header(0, 1, 0);
    b.insert(b.end(), name.begin(), name.end());
    put16(b, mdns::kTypePtr);
    put16(b, 1);
    return b;
  };
  Bytes many;
  // 129 labels must be refused and the 128 of `fine` accepted, so the limit is tested on both
  // sides.
  for (int i = 0; i < 129; ++i) many.insert(many.end(), {1, 'a'});
  many.push_back(0);
  Bytes fine;
  for (int i = 0; i < 128; ++i) fine.insert(fine.end(), {1, 'a'});
  fine.push_back(0);
  // In "a label past the end" the length 5 takes in 'a', 'b' and three of the four bytes of type
  // and class. The last byte, 1, then reads as the length of a label that isn't there. The
  // reserved type 0x80 has just one of the two top bits set, so it is neither a length nor a
  // pointer.
  std::vector<Case> cases = {
      {"a pointer to itself", question_with({0xc0, 12})},
      {"a pointer forwards", question_with({0xc0, 40, 0, 0, 0, 0})},
      {"129 labels", question_with(many)},
      {"a label past the end", question_with({5, 'a', 'b'})},
      {"a reserved label type", question_with({0x80, 'a', 0})},
      {"a short header", Bytes{0, 0, 0}},
  };
  for (auto& c : cases) EXPECT_FALSE(mdns::parse(c.packet)) << c.what;
  EXPECT_TRUE(mdns::parse(question_with(fine)));
  // A record whose data runs past the packet.
  auto truncated = foreign_announcement(id, 1, 120, "x");
  // Cuts into the four address bytes of the final A record, whose length field still says 4.
  truncated.resize(truncated.size() - 2);
  EXPECT_FALSE(mdns::parse(truncated));
}

// Four pushes for two ids leave two events: "two" replaces "one", and the expiry of `b` replaces
// its discovery. A slow reader thus gets the latest state of an id and not its history.
TEST(DiscoveryEvents, KeepsTheNewestPendingEventPerIdAndEnds) {
  DiscoveryEvents events;
  EndpointId a{}, b{};
  a[0] = 1;
  b[0] = 2;
  events.push({DiscoveryEvent::Kind::discovered, a, "one"});
  events.push({DiscoveryEvent::Kind::discovered, b, std::nullopt});
  events.push({DiscoveryEvent::Kind::discovered, a, "two"});
  events.push({DiscoveryEvent::Kind::expired, b, std::nullopt});
  EXPECT_EQ(events.next(0ms), (DiscoveryEvent{DiscoveryEvent::Kind::discovered, a, "two"}));
  EXPECT_EQ(events.next(0ms), (DiscoveryEvent{DiscoveryEvent::Kind::expired, b, std::nullopt}));
  EXPECT_FALSE(events.next(0ms));
  // The outer optional tells whether the callback has run; the inner one is empty when the stream
  // has ended. A single optional couldn't tell "not yet" from "ended".
  std::optional<std::optional<DiscoveryEvent>> async;
  events.next_async([&](std::optional<DiscoveryEvent> e) { async = e; });
  EXPECT_FALSE(async);
  events.end();
  ASSERT_TRUE(async);
  EXPECT_FALSE(*async);
  // Called without a timeout, this has to return at once after the end and not wait.
  EXPECT_FALSE(events.next());
}

TEST(Discovery, UserDataIsCheckedBeforeItIsAnnounced) {
  MdnsConfig c;
  c.port = 1;
  // One byte over the limit; the port is set so that the user data is what is at fault.
  c.user_data = std::string(kMaxUserData + 1, 'x');
  EXPECT_FALSE(start_mdns(c).has_value());
  // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte, so this isn't UTF-8.
  c.user_data = std::string("\xc3\x28");
  EXPECT_FALSE(start_mdns(c).has_value());
  EXPECT_TRUE(utf8::is_valid("grüße €"));
  EXPECT_FALSE(utf8::is_valid("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(utf8::is_valid("\xc0\xaf"));      // overlong
}

TEST(FakeDiscovery, MembersHearOfEachOtherTheirUserDataAndTheirClose) {
  FakeNetwork net;
  auto id_a = endpoint_id_of(generate_secret_key());
  auto id_b = endpoint_id_of(generate_secret_key());
  auto a = net.discovery(id_a, "a");
  auto events = a->subscribe();
  // A timeout of 0 means the event must already be waiting: a new subscriber is told at once of
  // the members present, its own id among them.
  EXPECT_EQ(events->next(0ms), (DiscoveryEvent{DiscoveryEvent::Kind::discovered, id_a, "a"}));
  auto b = net.discovery(id_b);
  EXPECT_EQ(events->next(0ms),
            (DiscoveryEvent{DiscoveryEvent::Kind::discovered, id_b, std::nullopt}));
  ASSERT_TRUE(b->set_user_data("b").has_value());
  // The refused text must leave no trace: the next event still says "b", and the one after it is
  // the expiry.
  EXPECT_FALSE(b->set_user_data(std::string(kMaxUserData + 1, 'b')).has_value());
  EXPECT_EQ(events->next(0ms), (DiscoveryEvent{DiscoveryEvent::Kind::discovered, id_b, "b"}));
  EXPECT_EQ(a->lookup(id_b).size(), 1u);
  b->close();
  EXPECT_EQ(events->next(0ms), (DiscoveryEvent{DiscoveryEvent::Kind::expired, id_b, std::nullopt}));
  EXPECT_TRUE(a->lookup(id_b).empty());
  a->close();
  bool ended = false;
  events->next_async([&](std::optional<DiscoveryEvent> e) { ended = !e; });
  EXPECT_TRUE(ended);
}

// Runs `body` on a thread of its own inside a new network namespace with one multicast-capable
// IPv4 interface, 192.0.2.1/24. Skips without the rights to make one.
void in_namespace(const std::function<void()>& body) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  bool made = false;
  // `unshare` moves just the calling thread, so the rest of the test process keeps its network.
  // The shell that `system` starts and the threads that `body` starts inherit the new namespace
  // from this thread.
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    // A veth pair: only v0 has an address, so it is the one interface discovery uses.
    if (std::system(
            "ip link add v0 type veth peer name v1 && ip link set v1 up && ip link set v0 up && "
            "ip addr add 192.0.2.1/24 dev v0") != 0)
      return;
    made = true;
    body();
  });
  // `made` is a plain bool: the join orders its write on the thread before the read below.
  t.join();
  if (!made) GTEST_SKIP() << "no network namespace could be made";
}

// The next event about `id`; others are skipped.
std::optional<DiscoveryEvent> next_about(DiscoveryEvents& events, const EndpointId& id) {
  for (;;) {
    // The 5 seconds count for each event, not for the whole search. An empty result means that the
    // wait ran out or the stream ended.
    auto e = events.next(5s);
    if (!e || e->id == id) return e;
  }
}

// Despite the name it doesn't stop the test: it records a failure and returns null, so the caller
// must check the pointer before using it.
std::shared_ptr<Discovery> start_or_die(const EndpointId& id, std::uint16_t port,
                                        std::chrono::seconds ttl = 120s) {
  MdnsConfig c;
  c.id = id;
  c.port = port;
  c.ttl = ttl;
  auto d = start_mdns(c);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? *d : nullptr;
}

// Runs through the life of an instance over real sockets: found, text changed, text cleared,
// closed, and then a foreign one that lapses. The steps share one event stream, so each depends on
// the events before it having been read.
TEST(Discovery, TwoInstancesFindEachOtherAndFollowUserDataGoodbyesAndTtls) {
  in_namespace([] {
    auto id_a = endpoint_id_of(generate_secret_key());
    auto id_b = endpoint_id_of(generate_secret_key());
    auto a = start_or_die(id_a, 40001);
    auto b = start_or_die(id_b, 40002);
    ASSERT_TRUE(a && b);
    auto events = b->subscribe();

    auto e = next_about(*events, id_a);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (DiscoveryEvent{DiscoveryEvent::Kind::discovered, id_a, std::nullopt}));
    EXPECT_EQ(b->lookup(id_a), (std::vector<SocketAddress>{{"192.0.2.1", 40001}}));
    // Its own id is reported like any other.
    auto own = a->subscribe();
    EXPECT_TRUE(next_about(*own, id_a));

    ASSERT_TRUE(a->set_user_data("Ada's laptop").has_value());
    e = next_about(*events, id_a);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->user_data, "Ada's laptop");
    // Clearing the text is a change of a live instance, so it arrives as another discovered event
    // without user data, not as an expiry.
    ASSERT_TRUE(a->set_user_data(std::nullopt).has_value());
    e = next_about(*events, id_a);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DiscoveryEvent::Kind::discovered);
    EXPECT_EQ(e->user_data, std::nullopt);
    EXPECT_FALSE(a->set_user_data(std::string(kMaxUserData + 1, 'x')).has_value());

    a->close();
    e = next_about(*events, id_a);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DiscoveryEvent::Kind::expired);
    EXPECT_TRUE(b->lookup(id_a).empty());
    // Takes out what is still queued, such as news of `b`; otherwise `next_async` below could be
    // handed one of those events and not the end.
    while (own->next(0ms)) {
    }
    bool own_ended = false;
    own->next_async([&](std::optional<DiscoveryEvent> e) { own_ended = !e; });
    EXPECT_TRUE(own_ended);  // the closed discovery's subscription ended

    // Another responder's instance, which never says goodbye: it lapses with its TTL.
    auto id_c = endpoint_id_of(generate_secret_key());
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreqn m{};
    inet_pton(AF_INET, "192.0.2.1", &m.imr_address);
    // Sends the multicast packet out by the interface that holds this address. The namespace has
    // no default route that could choose one.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
    // With a TTL of 1 second the instance lapses well within the 5 seconds that `next_about`
    // waits.
    auto packet = foreign_announcement(id_c, 7000, 1, "from elsewhere");
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    e = next_about(*events, id_c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->user_data, "from elsewhere");
    // Address and port come out of the packet's A and SRV records, not from the socket that sent
    // it.
    EXPECT_EQ(b->lookup(id_c), (std::vector<SocketAddress>{{"192.0.2.1", 7000}}));
    e = next_about(*events, id_c);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, DiscoveryEvent::Kind::expired);
    b->close();
    // Drained for the same reason as `own` above: a queued event would come before the end.
    while (events->next(0ms)) {
    }
    bool ended = false;
    events->next_async([&](std::optional<DiscoveryEvent> e) { ended = !e; });
    EXPECT_TRUE(ended) << "the stream ends when the discovery closes";
  });
}

}  // namespace
}  // namespace zelto::p2p
