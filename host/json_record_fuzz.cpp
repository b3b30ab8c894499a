// Reads arbitrary text as every protocol message type; whatever reads must write and read back
// equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/wire.h"

namespace {

// One input is tried against each type on its own, so a rejection by one type does not stop the
// others.
template <class T>
void round_trip(std::string_view text) {
  auto v = zelto::json::read<T>(text);
  if (!v) return;
  std::string written = zelto::json::to_json(*v);
  auto again = zelto::json::read<T>(written);
  // Values are compared, not the input text, because reading also accepts keys in another order
  // and keys it does not know, which writing does not reproduce.
  if (!again || !(*again == *v)) std::abort();
  // Equal values must also give the same bytes, so a second write has to match the first.
  if (zelto::json::to_json(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelto::host;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<ClientJson>(text);
  round_trip<HostJson>(text);
  round_trip<Request>(text);
  round_trip<Reply>(text);
  round_trip<Response>(text);
  round_trip<HostError>(text);
  round_trip<Event>(text);
  round_trip<SessionInfo>(text);
  round_trip<SessionView>(text);
  round_trip<SpawnOptions>(text);
  round_trip<SessionPlacement>(text);
  round_trip<RunSpec>(text);
  round_trip<Addressee>(text);
  round_trip<ProgramStatus>(text);
  round_trip<ProcessTreeSnapshot>(text);
  round_trip<Envelope>(text);
  return 0;
}
