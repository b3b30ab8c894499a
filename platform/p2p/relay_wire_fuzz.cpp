// Garbage datagrams into the relay: the message reader and the table's rules (registration,
// forwarding, replies) must neither crash nor ever answer a sender with more bytes than it sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/p2p/relay_server.h"
#include "platform/p2p/relay_wire.h"

using namespace zelto::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static relay::Table table{relay::ServerOptions{}};
  std::span<const std::uint8_t> d(data, size);
  (void)relay::parse(d);
  // A few senders, so that what one input sets up meets later inputs.
  SocketAddress from{size % 2 ? "192.0.2.1" : "198.51.100.7",
                     static_cast<std::uint16_t>(4000 + size % 4)};
  for (auto& out : table.handle(d, from))
    if (out.to == from && out.data.size() > size) std::abort();
  return 0;
}
