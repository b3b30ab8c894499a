// Addresses from settings, remotes and the page: parsing never crashes, and what a parsed URL
// writes out reads back as the same URL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = zelto::url::parse(input);
  if (!url) return 0;
  auto href = url->href();
  auto again = zelto::url::parse(href);
  if (!again || again->href() != href) __builtin_trap();
  (void)url->set_username("fuzz user");
  (void)url->href();
  return 0;
}
