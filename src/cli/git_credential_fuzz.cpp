// git's request lines come from whatever git was handed: the parse must hold for any bytes, and
// what it gives must be the lines before the first empty one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/cli/modes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : zelto::cli::parse_credential_attributes(input)) {
    if (key.find('\n') != std::string::npos || key.find('=') != std::string::npos ||
        value.find('\n') != std::string::npos)
      __builtin_trap();
  }
  return 0;
}
