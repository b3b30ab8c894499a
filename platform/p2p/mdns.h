#pragma once
// Discovery over multicast DNS (DNS-SD on IPv4 224.0.0.251:5353): a small responder and browser of
// our own, which works inside network namespaces and beside a running avahi-daemon.
//
// Names, for the service name "zelto" and an id written as 52 lowercase base32 characters B:
//   _zelto._udp.local         PTR  B._zelto._udp.local
//   B._zelto._udp.local       SRV  0 0 PORT B.local
//   B._zelto._udp.local       TXT  "user-data=TEXT" (a single empty string without user data)
//   B.local                   A    the address of the interface the packet goes out on
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/p2p/discovery.h"

namespace zelto::p2p {

struct MdnsConfig {
  std::string service_name = "zelto";
  EndpointId id{};
  std::uint16_t port = 0;  // the endpoint's bound port
  std::optional<std::string> user_data;
  std::chrono::seconds ttl{120};
};

Result<std::shared_ptr<Discovery>> start_mdns(MdnsConfig config);

namespace mdns {

// A resource record as the reader gives it; names are lowercase, dot-separated, without the
// trailing dot.
struct Record {
  std::string name;
  std::uint16_t type = 0;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  std::string target;                            // PTR, SRV
  std::uint16_t port = 0;                        // SRV
  std::vector<std::string> texts;                // TXT
  std::optional<std::array<std::uint8_t, 4>> a;  // A
};

struct Packet {
  bool response = false;
  std::vector<std::pair<std::string, std::uint16_t>> questions;  // name, type
  std::vector<Record> records;  // answers, authority and additional records
};

constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeTxt = 16, kTypeSrv = 33, kTypeAny = 255;

// Reads a packet; nothing when it is malformed. Compression pointers are followed only backwards
// and a name has at most 128 labels.
std::optional<Packet> parse(std::span<const std::uint8_t> data);

}  // namespace mdns
}  // namespace zelto::p2p
