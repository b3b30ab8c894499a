#pragma once
// The relay server: it binds endpoint ids to the addresses they registered from and forwards QUIC
// packets between them. It sees addresses, ids and who talks to whom; the packets are QUIC's,
// protected end to end, and it never looks inside them (nor logs a byte of them).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/p2p/p2p.h"
#include "platform/p2p/relay_wire.h"

namespace zelto::p2p::relay {

struct ServerOptions {
  std::string listen_ip = "::";
  std::uint16_t port = kDefaultPort;
  std::size_t max_peers = 65'536;
  std::size_t max_per_address = 64;  // bindings registered from one IP address
  std::uint32_t rate = 200'000;      // datagrams per second forwarded for one id (and its burst)
  std::chrono::seconds lease{60};    // a binding lives this long after its last keep-alive
  std::chrono::seconds cookie_lifetime{30};
  // Seconds on a monotonic clock; tests replace it to age cookies and bindings.
  std::function<std::uint64_t()> clock;
};

// One datagram to send.
struct Outgoing {
  SocketAddress to;
  std::vector<std::uint8_t> data;
};

// The relay's rules without a socket: one datagram in, the datagrams to send out. Not thread-safe.
class Table {
 public:
  explicit Table(ServerOptions options);
  std::vector<Outgoing> handle(std::span<const std::uint8_t> datagram, const SocketAddress& from);
  std::size_t bindings() const { return by_id_.size(); }
  std::uint64_t forwarded() const { return forwarded_; }

 private:
  struct Binding {
    SocketAddress address;
    std::uint64_t last_seen = 0;
    std::uint64_t bucket_start = 0;
    std::uint32_t bucket_used = 0;
  };
  std::uint64_t now() const;
  Cookie make_cookie(std::uint64_t issued, const SocketAddress& from, const EndpointId& id) const;
  bool cookie_ok(const Cookie& cookie, const SocketAddress& from, const EndpointId& id) const;
  const EndpointId* bound_id(const SocketAddress& from);  // the live binding at this address
  void expire();
  void unbind(const EndpointId& id);

  ServerOptions options_;
  std::array<std::uint8_t, 32> secret_{};
  std::unordered_map<std::string, Binding> by_id_;           // raw id bytes -> binding
  std::unordered_map<std::string, std::string> by_address_;  // "ip:port" -> raw id bytes
  std::unordered_map<std::string, std::size_t> per_ip_;
  std::uint64_t last_sweep_ = 0;
  std::uint64_t forwarded_ = 0;
};

// The table on a UDP socket with a thread of its own.
class Server {
 public:
  static Result<std::unique_ptr<Server>> start(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  SocketAddress local_address() const { return local_; }
  // Stops the thread and closes the socket; waits for it. Also done by the destructor.
  void stop();
  std::uint64_t forwarded() const { return forwarded_.load(); }
  // For tests: sees every datagram the relay sends out, as it goes.
  void set_tap(std::function<void(const Outgoing&)> tap);

 private:
  Server(ServerOptions options, int fd, int wake, SocketAddress local);
  void run();

  Table table_;
  int fd_ = -1;
  int wake_ = -1;  // an eventfd that ends the loop
  bool v6_ = false;
  SocketAddress local_;
  std::thread thread_;
  std::atomic<std::uint64_t> forwarded_{0};
  std::mutex tap_mutex_;
  std::function<void(const Outgoing&)> tap_;
};

}  // namespace zelto::p2p::relay
