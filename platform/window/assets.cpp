/*
 * Maps a request path to an embedded entry, inflates that entry, and derives a content type from
 * the extension. The functions share no state: find_asset yields the entry decode_asset takes,
 * while media_type looks only at the path's text.
 */
#include "platform/window/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace zelto::window {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  // A bare query such as "?x=1" is empty after the cut, so it gets the index page too.
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') return nullptr;
  // i rests on a slash each round; "/a/../b" gives "a", then "..", and stops there. Percent
  // escapes are compared undecoded.
  for (std::size_t i = 0; i < path.size();) {
    std::size_t end = path.find('/', i + 1);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(i + 1, end - i - 1);
    if (segment == "." || segment == "..") return nullptr;
    i = end;
  }
  // The binary search relies on the table's byte order by path; it may land on a larger neighbour,
  // hence the equality check.
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decode_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Capacity going in, bytes written coming out: a longer stream fails to decode, a shorter one
  // fails the size comparison.
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return std::nullopt;
  }
  return out;
}

std::string_view media_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".sh", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // In "/v1.2/readme" the last dot belongs to a folder, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string_view ext = path.substr(dot);
  for (const auto& [e, type] : types) {
    // Only the path's side is lowercased, so table keys must be lower case. Comparing sizes first
    // keeps std::equal within ext.
    if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
          return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace zelto::window
