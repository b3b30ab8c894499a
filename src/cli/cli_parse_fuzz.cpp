// The command line reaches the running instance from a second start, and configuration lines come
// from a file anyone's editor wrote: neither may crash the parsers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "src/cli/cli.h"
#include "src/cli/set_overrides.h"
#include "src/config/overrides.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Arguments are the input split at NUL bytes, as they would arrive from another process.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= input.size()) {
    const auto nul = input.find('\0', start);
    const auto end = nul == std::string_view::npos ? input.size() : nul;
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (auto cli = zelto::cli::parse_cli(args)) {
    (void)zelto::cli::join_set_overrides(cli->config_set_overrides);
  } else if (cli.error().code != 0 && cli.error().code != 2) {
    __builtin_trap();
  }

  for (const auto& [key, value] : zelto::config::parse_override_lines(input)) {
    // Keys and values come out trimmed and a key is never empty.
    if (key.empty() || zelto::utf8::trim_white_space(key).size() != key.size() ||
        zelto::utf8::trim_white_space(value).size() != value.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
