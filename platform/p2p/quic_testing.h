#pragma once
// Hooks into the QUIC endpoint for this folder's own tests and fuzz target only.
#include <span>

#include "platform/p2p/p2p.h"

namespace zelto::p2p::detail {

struct QuicTestOptions {
  // Present no certificate at all (to test that the other side refuses such a peer).
  bool without_certificate = false;
  // Connections that start on the relay stay there (no hole punching).
  bool stay_on_relay = false;
  // How long a connection stays on the relay before the dialer starts a new punching round.
  std::chrono::milliseconds punch_retry{60'000};
};

Result<std::shared_ptr<Endpoint>> bind_endpoint_for_testing(EndpointConfig config,
                                                            QuicTestOptions options);

// Runs one datagram through the endpoint's input path, as if it had arrived from `from`, and waits
// until it has been handled. The endpoint must be a QUIC endpoint.
void feed_datagram(Endpoint& endpoint, std::span<const std::uint8_t> datagram,
                   const SocketAddress& from);

// The endpoint's address as its relay sees it, once it is registered there; nothing before.
std::optional<SocketAddress> relay_registration(Endpoint& endpoint);

// While set, the endpoint loses every datagram that does not come from its relay (a direct path
// that went silent).
void drop_direct_datagrams(Endpoint& endpoint, bool drop);

// Replaces the endpoint's hole punching candidates with `candidates` (its own again when nothing is
// given), as if its interfaces or its address behind a NAT had changed.
void set_candidates(Endpoint& endpoint, std::optional<std::vector<SocketAddress>> candidates);

// How many connections the endpoint holds (open, handshaking or closing).
std::size_t connection_count(Endpoint& endpoint);

}  // namespace zelto::p2p::detail
