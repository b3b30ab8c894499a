// What the update server sends (the feed document, the package's signature file) and the public
// key of the environment are outside input: none may crash the readers, and nothing verifies
// against a key without a valid signature. The input's first byte picks the reader; the rest is
// split at the first NUL into the key's and the signature's part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/updater/minisign.h"
#include "src/updater/service.h"
#include "src/updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto found = zelto::updater::read_feed_answer(200, input, "0.5.1");
      if (found && *found) {
        // Only a newer, valid version with an https package counts.
        auto v = zelto::updater::parse_semver((*found)->version);
        if (!v || !(*found)->url.starts_with("https://")) __builtin_trap();
        if (zelto::updater::precedence(*v, *zelto::updater::parse_semver("0.5.1")) !=
            std::strong_ordering::greater)
          __builtin_trap();
      }
      break;
    }
    case 1: {
      (void)zelto::updater::parse_semver(input);
      break;
    }
    default: {
      auto nul = input.find('\0');
      auto key_text = input.substr(0, nul);
      auto rest = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
      auto key = zelto::updater::parse_minisign_public_key(key_text);
      zelto::updater::MinisignPublicKey any;
      if (key) any = *key;
      // Random bytes never make a signature that verifies.
      if (zelto::updater::verify_minisign("package", rest, any)) __builtin_trap();
      break;
    }
  }
  return 0;
}
