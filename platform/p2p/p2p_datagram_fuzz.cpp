// Garbage UDP datagrams into a listening endpoint's input path: decoding, routing by connection id,
// new-connection admission and ngtcp2's packet handling must neither crash nor leak.
#include <cstddef>
#include <cstdint>

#include "platform/p2p/p2p.h"
#include "platform/p2p/quic_testing.h"

using namespace zelto::p2p;

namespace {

Endpoint& listener() {
  static std::shared_ptr<Endpoint> ep = [] {
    EndpointConfig c;
    c.secret_key.fill(7);
    c.alpns = {"zelto/pair/1", "zelto/host/1"};
    c.bind_ip = "127.0.0.1";
    // Admitted connections from valid-looking first packets end soon, so they do not pile up.
    c.limits.handshake_timeout = std::chrono::milliseconds(200);
    auto r = bind_endpoint(c);
    if (!r) __builtin_trap();
    return *r;
  }();
  return *ep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Answers go to the discard port on loopback.
  detail::feed_datagram(listener(), std::span(data, size), SocketAddress{"127.0.0.1", 9});
  return 0;
}
