#pragma once
// The front end's files, embedded in the executable brotli-compressed at build time
// (cmake/assets.cmake), keyed by their path below the front end's root ("/index.html").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelto::window {

struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // decoded
};

struct AssetTable {
  std::span<const Asset> assets;  // sorted by path
};

// The asset of a request path: the query and fragment are dropped, "/" means "/index.html".
// Paths with "." or ".." segments find nothing.
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

// The decoded bytes, or nothing when the stored data is not valid brotli of the recorded size.
std::optional<std::string> decode_asset(const Asset& asset);

// The media type by the file's extension ("text/html; charset=utf-8", ...).
std::string_view media_type(std::string_view path);

}  // namespace zelto::window
