// What discovery keeps of what the network tells it, under the floods a LAN peer can send.
#include "platform/p2p/mdns_cache.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace zelto::p2p::mdns {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = Cache::Clock;

constexpr const char* kService = "_zelto._udp.local";

// inet_pton leaves the bytes in network order, the form `apply` takes for a sender.
std::uint32_t ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

EndpointId new_id() {
  return endpoint_id_of(generate_secret_key());
}

Record record(std::string name, std::uint16_t type) {
  Record r;
  r.name = std::move(name);
  r.type = type;
  // Any TTL but 0 would do: with 0 the cache would take the PTR and SRV records for goodbyes.
  r.ttl = 120;
  return r;
}

// The records an instance announces, as another machine sends them.
std::vector<Record> announcement(const EndpointId& id, std::string_view user_data,
                                 const std::string& address = "192.0.2.7") {
  const std::string label = endpoint_id_to_base32(id);
  const std::string instance = label + "." + kService;
  // The SRV target and the A record's name must be this same string, since the cache ties an
  // address to an instance by comparing the two.
  const std::string host = label + ".local";
  std::vector<Record> records;
  // The tests rely on this order: `front()` is the PTR record and `back()` the A record.
  records.push_back(record(kService, kTypePtr));
  records.back().target = instance;
  records.push_back(record(instance, kTypeSrv));
  records.back().target = host;
  records.back().port = 4000;
  records.push_back(record(instance, kTypeTxt));
  records.back().texts = {"user-data=" + std::string(user_data)};
  records.push_back(record(host, kTypeA));
  in_addr bytes{};
  inet_pton(AF_INET, address.c_str(), &bytes);
  std::array<std::uint8_t, 4> quad{};
  std::memcpy(quad.data(), &bytes, 4);
  records.back().a = quad;
  return records;
}

Packet packet_of(std::vector<Record> records) {
  Packet p;
  p.response = true;
  p.records = std::move(records);
  return p;
}

// Checks that the address list of one instance stays at its limit and drops the oldest first.
TEST(MdnsCache, AFloodOfAddressesForOneNameKeepsTheNewestFew) {
  Cache cache(kService);
  const auto id = new_id();
  const auto now = Clock::now();
  ASSERT_EQ(cache.apply(packet_of(announcement(id, "desk")), ip("192.0.2.7"), now).size(), 1u);
  // Thousands of packets, each naming another address for the same host.
  for (int i = 0; i < 5000; ++i) {
    auto records =
        announcement(id, "desk", fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
    // The lone A record comes from another sender than the instance did, and the cache still takes
    // it, as it matches addresses by host name.
    cache.apply(packet_of({records.back()}), ip("192.0.2.9"), now);
  }
  // The last four values of `i` are 4996 to 4999. As 4999 is 19 * 256 + 135, the final address
  // ends in 19 and 135.
  EXPECT_THAT(cache.lookup(id),
              ElementsAre(SocketAddress{"10.0.19.132", 4000}, SocketAddress{"10.0.19.133", 4000},
                          SocketAddress{"10.0.19.134", 4000}, SocketAddress{"10.0.19.135", 4000}));
}

TEST(MdnsCache, MadeUpMachinesOfOneSenderLeaveRoomForRealOnes) {
  Cache cache(kService);
  const auto now = Clock::now();
  std::size_t fakes_reported = 0;
  // 300 is more than the 256 instances kept in all. Without the limit per sender these complete
  // entries would fill the cache, and a complete entry doesn't make room.
  for (int i = 0; i < 300; ++i) {
    fakes_reported +=
        cache.apply(packet_of(announcement(new_id(), "fake")), ip("192.0.2.66"), now).size();
  }
  EXPECT_EQ(fakes_reported, CacheLimits{}.instances_per_sender);
  // A real machine announced during the flood is heard of.
  const auto real = new_id();
  auto events = cache.apply(packet_of(announcement(real, "Ada's laptop")), ip("192.0.2.7"), now);
  EXPECT_THAT(events, ElementsAre(DiscoveryEvent{DiscoveryEvent::Kind::discovered, real,
                                                 std::string("Ada's laptop")}));
  EXPECT_FALSE(cache.lookup(real).empty());
}

TEST(MdnsCache, WhenFullAnIncompleteInstanceMakesRoomAndACompleteOneStays) {
  // The limit per sender is set high so that the limit of 3 in all is the one that decides.
  Cache cache(kService, CacheLimits{.instances = 3, .instances_per_sender = 100});
  const auto now = Clock::now();
  const auto complete = new_id();
  cache.apply(packet_of(announcement(complete, "kept")), ip("192.0.2.7"), now);
  // Two that only ever sent their pointer record fill the cache.
  for (int i = 0; i < 2; ++i) {
    auto records = announcement(new_id(), "");
    // With a PTR record alone the entry has neither port nor text, so it is not reported and
    // counts as idle.
    cache.apply(packet_of({records.front()}), ip("192.0.2.8"), now);
  }
  ASSERT_EQ(cache.size(), 3u);
  const auto late = new_id();
  // One event, not two: the entry that made room had not been reported, so it goes without an
  // expired event.
  EXPECT_EQ(cache.apply(packet_of(announcement(late, "late")), ip("192.0.2.9"), now).size(), 1u);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.lookup(complete).empty());
  EXPECT_FALSE(cache.lookup(late).empty());
}

TEST(MdnsCache, RecordsPastThePerPacketLimitAreNotRead) {
  Cache cache(kService, CacheLimits{.records_per_packet = 8});
  const auto id = new_id();
  // The padding uses up all 8 records that are read, so the four real ones behind it fall outside
  // the limit and not even an entry is made.
  std::vector<Record> records(8, record("padding.local", kTypeA));
  for (auto& r : announcement(id, "desk")) records.push_back(r);
  EXPECT_THAT(cache.apply(packet_of(records), ip("192.0.2.7"), Clock::now()), IsEmpty());
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace zelto::p2p::mdns
