// Feeds arbitrary bytes to the frame readers and both sides' message readers.
#include <cstddef>
#include <cstdint>

#include "host/wire.h"

// Reads the same bytes as host traffic, client traffic, both openings and bare output payloads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelto::host;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Small reads make the readers loop over partial headers and payloads.
  const std::size_t chunk = size > 0 ? (data[0] % 7) + 1 : 1;

  {
    zelto::platform::MemoryStream s(input, chunk);
    for (;;) {
      auto m = read_host_message(s);
      // Stops on an error or at end of stream.
      if (!m || !*m) break;
    }
  }
  {
    zelto::platform::MemoryStream s(input, chunk);
    for (;;) {
      auto m = read_client_message(s);
      if (!m || !*m) break;
      // Also exercises writing the error reply for an unreadable request.
      if (auto* u = std::get_if<UnreadableRequest>(&**m)) {
        std::string out;
        (void)write_host_json_frame(out, HostJson{ReplyMessage{u->id, std::unexpected(u->error)}});
      }
    }
  }
  {
    zelto::platform::MemoryStream s(input, chunk);
    (void)open_client_side(s, ClientHello{3, 3, std::nullopt, false});
  }
  {
    zelto::platform::MemoryStream s(input, chunk);
    (void)open_host_side(s);
  }
  for (bool replayed : {false, true}) {
    if (auto c = parse_output_frame(input, replayed)) {
      std::string out;
      (void)write_output_frame(out, *c);
    }
  }
  return 0;
}
