/*
 * Turns the mDNS records in each packet into one entry per instance, and changes of those entries
 * into discovered and expired events. Records fill an entry piece by piece, and it is reported
 * once both its port and its text are known. Goodbye records and lapsed lifetimes leave through
 * the same removal path, which tells of an expiry only if the instance had been reported. The
 * caller passes in the time and has to call the sweep regularly, since nothing here runs on its
 * own. There is no lock around the shared map.
 */
#include "platform/p2p/mdns_cache.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/utf8.h"

namespace zelto::p2p::mdns {

std::optional<EndpointId> Cache::id_of_instance(const std::string& name) const {
  const auto suffix = "." + service_;
  // The size test also refuses a name that is the bare suffix, with no label before it.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
  return endpoint_id_from_text(name.substr(0, name.size() - suffix.size()));
}

// Gives the entry for `id`, making one if the limits allow, or null if they don't. A known id is
// found before any limit is looked at, so updates still pass when the cache is full, whoever sends
// them.
Cache::Instance* Cache::entry(const EndpointId& id, std::uint32_t sender) {
  if (auto it = instances_.find(id); it != instances_.end()) return &it->second;
  const auto from_sender = std::count_if(instances_.begin(), instances_.end(),
                                         [&](const auto& i) { return i.second.sender == sender; });
  // Tested before the cache makes room, so a sender at its own limit can't push out another's idle
  // entry.
  if (static_cast<std::size_t>(from_sender) >= limits_.instances_per_sender) return nullptr;
  if (instances_.size() >= limits_.instances) {
    // Full: an instance that never told its port and text makes room; a complete one stays.
    auto idle = std::find_if(instances_.begin(), instances_.end(),
                             [](const auto& i) { return !i.second.reported; });
    if (idle == instances_.end()) return nullptr;
    instances_.erase(idle);
  }
  Instance fresh;
  fresh.sender = sender;
  return &instances_.emplace(id, std::move(fresh)).first->second;
}

void Cache::goodbye(const EndpointId& id, std::vector<DiscoveryEvent>& events) {
  auto it = instances_.find(id);
  if (it == instances_.end()) return;
  if (it->second.reported) events.push_back({DiscoveryEvent::Kind::expired, id, std::nullopt});
  instances_.erase(it);
}

std::vector<DiscoveryEvent> Cache::apply(const Packet& packet, std::uint32_t sender,
                                         Clock::time_point now) {
  std::vector<DiscoveryEvent> events;
  std::vector<EndpointId> touched;
  auto lifetime = [&](Instance& inst, std::uint32_t ttl) {
    const auto t = std::chrono::seconds(ttl);
    // A shorter TTL doesn't cut an earlier promise: the later expiry stays. With a TTL of 120 the
    // refresh falls due after 96 seconds.
    inst.expires = std::max(inst.expires, now + t);
    inst.refresh_at = now + t * 8 / 10;
    inst.refresh_sent = false;
  };
  // A packet holds a handful of records for each instance it tells of; the rest is not read.
  const std::size_t count = std::min(packet.records.size(), limits_.records_per_packet);
  const std::span<const Record> records(packet.records.data(), count);
  for (const auto& r : records) {
    std::optional<EndpointId> id;
    if (r.type == kTypePtr && r.name == service_) id = id_of_instance(r.target);
    if (r.type == kTypeSrv || r.type == kTypeTxt) id = id_of_instance(r.name);
    if (!id) continue;
    // A TXT record with TTL 0 is still read as text. TXT records don't extend the lifetime either;
    // PTR and SRV do.
    if (r.ttl == 0 && r.type != kTypeTxt) {  // a goodbye
      goodbye(*id, events);
      continue;
    }
    Instance* inst = entry(*id, sender);
    if (!inst) continue;
    if (std::find(touched.begin(), touched.end(), *id) == touched.end()) touched.push_back(*id);
    if (r.type == kTypePtr) lifetime(*inst, r.ttl);
    if (r.type == kTypeSrv) {
      inst->port = r.port;
      inst->target = r.target;
      lifetime(*inst, r.ttl);
    }
    if (r.type == kTypeTxt) {
      inst->txt_seen = true;
      // The latest TXT record replaces the old text, so one without valid user data clears it.
      inst->user_data.reset();
      for (const auto& t : r.texts) {
        if (t.starts_with("user-data=")) {
          auto text = t.substr(10);
          if (utf8::is_valid(text)) inst->user_data = text;
        }
      }
    }
  }
  // A second pass, because an address is matched through the SRV target and port, and the A record
  // may come first in the packet.
  for (const auto& r : records) {
    if (r.type != kTypeA || !r.a) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, r.a->data(), text, sizeof text);
    for (auto& [id, inst] : instances_) {
      if (inst.target != r.name || !inst.port) continue;
      const SocketAddress addr{text, *inst.port};
      auto& kept = inst.addresses;
      // The newest address goes last; past the limit the oldest is forgotten.
      std::erase(kept, addr);
      if (kept.size() >= limits_.addresses_per_instance) kept.erase(kept.begin());
      kept.push_back(addr);
    }
  }
  for (const auto& id : touched) {
    auto it = instances_.find(id);
    if (it == instances_.end()) continue;
    auto& inst = it->second;
    if (!inst.port || !inst.txt_seen) continue;
    // A repeated announcement with the same user data stays quiet; a changed or cleared text is
    // reported again.
    if (inst.reported && inst.reported_data == inst.user_data) continue;
    inst.reported = true;
    inst.reported_data = inst.user_data;
    events.push_back({DiscoveryEvent::Kind::discovered, id, inst.user_data});
  }
  return events;
}

// `refresh` is set to true here but not cleared, so the caller must pass it in as false.
// `refresh_sent` keeps an entry from asking again until a PTR or SRV record renews it.
std::vector<DiscoveryEvent> Cache::sweep(Clock::time_point now, bool& refresh) {
  std::vector<DiscoveryEvent> events;
  std::vector<EndpointId> gone;
  for (auto& [id, inst] : instances_) {
    if (now >= inst.expires) {
      gone.push_back(id);
    } else if (now >= inst.refresh_at && !inst.refresh_sent) {
      inst.refresh_sent = true;
      refresh = true;
    }
  }
  // Erased after the loop, because `goodbye` removes from the map that the loop walks.
  for (const auto& id : gone) goodbye(id, events);
  return events;
}

std::vector<SocketAddress> Cache::lookup(const EndpointId& id) const {
  auto it = instances_.find(id);
  if (it == instances_.end() || !it->second.port) return {};
  return it->second.addresses;
}

std::vector<DiscoveryEvent> Cache::reported() const {
  std::vector<DiscoveryEvent> out;
  for (const auto& [id, inst] : instances_) {
    if (inst.reported) out.push_back({DiscoveryEvent::Kind::discovered, id, inst.reported_data});
  }
  return out;
}

}  // namespace zelto::p2p::mdns
