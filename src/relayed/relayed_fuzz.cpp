// Reads arbitrary text as a question and as an answer; whatever reads must write and read back
// equal, and write the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/relayed/relayed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelto::relayed;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto q = parse_question(text)) {
    const std::string written = serialize_question(*q);
    auto again = parse_question(written);
    if (!again || !(*again == *q) || serialize_question(*again) != written) std::abort();
  }
  if (auto a = parse_answer(text)) {
    const std::string written = serialize_answer(*a);
    auto again = parse_answer(written);
    if (!again || !(*again == *a) || serialize_answer(*again) != written) std::abort();
  }
  return 0;
}
