// Garbage datagrams from the relay's address into an endpoint that uses it: the relay messages'
// reader, the registration steps and the relayed packets' way into QUIC must neither crash nor
// leak.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/p2p/p2p.h"
#include "platform/p2p/quic_testing.h"

using namespace zelto::p2p;

namespace {

Endpoint& endpoint() {
  static std::shared_ptr<Endpoint> ep = [] {
    EndpointConfig c;
    c.secret_key.fill(9);
    c.alpns = {"zelto/pair/1", "zelto/host/1"};
    c.bind_ip = "127.0.0.1";
    c.relay.host = "127.0.0.1";
    c.relay.port = 9;  // nothing listens there; the fuzzer plays the relay
    c.limits.handshake_timeout = std::chrono::milliseconds(200);
    auto r = bind_endpoint(c);
    if (!r) std::abort();
    // The relay's address is known once the literal host has been resolved.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return *r;
  }();
  return *ep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  detail::feed_datagram(endpoint(), {data, size}, SocketAddress{"127.0.0.1", 9});
  return 0;
}
