/*
 * Reads the layout and variant out of a file of shell-style assignments, line by line, and joins
 * them into one name. When a key is repeated the last assignment wins, and a variant without a
 * layout gives nothing.
 */
#include "platform/keyboard_layout.h"

#include <fstream>
#include <string_view>

namespace zelto::platform {
namespace {

// A shell-style assignment's value: the text after "=", without one pair of surrounding quotes.
std::string unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.remove_suffix(1);
  // The length check keeps a lone quote from counting as both ends. Quotes that do not match stay
  // in the value.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::optional<std::string> keyboard_layout_from_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string layout, variant, line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.starts_with("XKBLAYOUT=")) layout = unquote(l.substr(10));
    if (l.starts_with("XKBVARIANT=")) variant = unquote(l.substr(11));
  }
  if (layout.empty()) return std::nullopt;
  // Layout de with variant nodeadkeys gives "de:nodeadkeys".
  return variant.empty() ? layout : layout + ":" + variant;
}

std::optional<std::string> keyboard_layout_name() {
  return keyboard_layout_from_file("/etc/default/keyboard");
}

}  // namespace zelto::platform
