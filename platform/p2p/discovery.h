#pragma once
// Local discovery: machines on the same network announce their endpoint id, port and an optional
// short text (the user data), and report the others they hear of. The implementation is mDNS
// (mdns.h); callers see only this interface.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/p2p/p2p.h"

namespace zelto::p2p {

// The longest user data: one TXT string holds 255 bytes, "user-data=" takes ten of them.
constexpr std::size_t kMaxUserData = 245;

struct DiscoveryEvent {
  enum class Kind { discovered, expired };
  Kind kind = Kind::discovered;
  EndpointId id{};
  std::optional<std::string> user_data;  // discovered only
  bool operator==(const DiscoveryEvent&) const = default;
};

// The events of one subscriber. It holds at most the newest pending event per id (a newer one
// replaces it in place), so a slow reader never makes it grow without bound; it ends when the
// discovery closes.
class DiscoveryEvents {
 public:
  // The next event; nothing once the discovery has closed and the pending events are read, or when
  // `limit` passed first.
  std::optional<DiscoveryEvent> next(std::optional<std::chrono::milliseconds> limit = {});
  // The same, without blocking: `done` runs on the discovery's thread (or at once, on this one).
  void next_async(std::function<void(std::optional<DiscoveryEvent>)> done);

  // For the discovery that feeds it.
  void push(DiscoveryEvent event);
  void end();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<DiscoveryEvent> pending_;
  std::deque<std::function<void(std::optional<DiscoveryEvent>)>> waiters_;
  bool ended_ = false;
};

class Discovery : public AddressLookup {
 public:
  // Sets or clears the user data that this machine announces; more than kMaxUserData bytes, or
  // text that is not UTF-8, is invalid_input. The change is announced at once.
  virtual Result<void> set_user_data(std::optional<std::string> text) = 0;
  virtual std::shared_ptr<DiscoveryEvents> subscribe() = 0;
  // The addresses (with the announced port) of a machine that was discovered.
  std::vector<SocketAddress> lookup(const EndpointId& id) override = 0;
  // Says goodbye on the network and ends every subscription.
  virtual void close() = 0;
};

}  // namespace zelto::p2p
