#pragma once
// What discovery keeps of the instances it hears of, and the events that follow from each packet.
// Everything comes from the local network, so every part is bounded: the records read per packet,
// the instances kept in all and per sender, and the addresses kept per instance (the newest).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/p2p/discovery.h"
#include "platform/p2p/mdns.h"

namespace zelto::p2p::mdns {

struct CacheLimits {
  std::size_t instances = 256;
  // One machine runs an instance per user at most; a sender with more is making them up.
  std::size_t instances_per_sender = 4;
  std::size_t addresses_per_instance = 4;
  std::size_t records_per_packet = 64;
};

class Cache {
 public:
  using Clock = std::chrono::steady_clock;

  Cache(std::string service, CacheLimits limits = {})
      : service_(std::move(service)), limits_(limits) {}

  // A response that `sender` (an IPv4 address in network order) sent; gives the events it causes.
  std::vector<DiscoveryEvent> apply(const Packet& packet, std::uint32_t sender,
                                    Clock::time_point now);
  // Forgets the instances whose records lapsed; `refresh` is set when some are due to be asked
  // again.
  std::vector<DiscoveryEvent> sweep(Clock::time_point now, bool& refresh);

  std::vector<SocketAddress> lookup(const EndpointId& id) const;
  // The instances reported so far, as a new subscriber first hears of them.
  std::vector<DiscoveryEvent> reported() const;
  std::size_t size() const { return instances_.size(); }

 private:
  struct Instance {
    std::uint32_t sender = 0;
    std::optional<std::uint16_t> port;
    std::string target;
    std::optional<std::string> user_data;
    bool txt_seen = false;
    std::vector<SocketAddress> addresses;  // oldest first
    Clock::time_point expires{};
    Clock::time_point refresh_at{};
    bool refresh_sent = false;
    bool reported = false;
    std::optional<std::string> reported_data;
  };

  std::optional<EndpointId> id_of_instance(const std::string& name) const;
  Instance* entry(const EndpointId& id, std::uint32_t sender);
  void goodbye(const EndpointId& id, std::vector<DiscoveryEvent>& events);

  std::string service_;
  CacheLimits limits_;
  std::map<EndpointId, Instance> instances_;
};

}  // namespace zelto::p2p::mdns
