// Page-supplied paths: asset lookups of the front end's files and local-file addresses of the
// asset protocol. Neither may crash, and a decoded file path is always absolute with no NUL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window/assets.h"
#include "platform/window/core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::uint8_t empty_brotli[] = {0x3b};
  static const zelto::window::Asset assets[] = {{"/a.js", empty_brotli, 0},
                                                {"/index.html", empty_brotli, 0}};
  const zelto::window::AssetTable table{assets};
  if (const auto* asset = zelto::window::find_asset(table, input)) {
    if (asset->path.find("/../") != std::string_view::npos) __builtin_trap();
  }
  (void)zelto::window::media_type(input);
  if (auto file = zelto::window::asset_file_of(input)) {
    const std::string& text = file->native();
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
      __builtin_trap();
    zelto::window::AppConfig config;
    config.webview_data_dir = "/tmp/zelto-fuzz-webview";
    (void)zelto::window::page_may_touch(config, *file);
  }
  return 0;
}
