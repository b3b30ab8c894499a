// Garbage mDNS packets into the reader: names with pointers and labels of every kind, records of
// every length.
#include <cstddef>
#include <cstdint>

#include "platform/p2p/mdns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelto::p2p::mdns::parse({data, size});
  return 0;
}
