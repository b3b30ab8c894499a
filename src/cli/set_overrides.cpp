/*
 * Turns the words of --set into one text in two steps: parsing splits and trims each word into a
 * pair, and joining writes the pairs back as lines. Parsing is all or nothing, so one malformed
 * word leaves no partial text. A repeated key is kept each time, in the order given.
 */
#include "src/cli/set_overrides.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace zelto::cli {

std::optional<std::pair<std::string_view, std::string_view>> split_at_equals(
    std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // For "a=b=c" this gives "a" and "b=c".
  return std::pair{text.substr(0, eq), text.substr(eq + 1)};
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_set_arguments(
    const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(values.size());
  for (const auto& value : values) {
    const auto parts = split_at_equals(value);
    if (!parts) {
      return std::unexpected(
          fmt::format("Invalid --set value '{}'. Expected format: key=value", value));
    }
    const auto key = utf8::trim_white_space(parts->first);
    // Tested after trimming, so " =x" fails too, while an empty value, as in "k=", passes.
    if (key.empty()) {
      return std::unexpected(fmt::format("Invalid --set value '{}'. Key must not be empty", value));
    }
    pairs.emplace_back(std::string(key), std::string(utf8::trim_white_space(parts->second)));
  }
  return pairs;
}

std::expected<std::string, std::string> join_set_overrides(const std::vector<std::string>& values) {
  auto pairs = parse_set_arguments(values);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::string text;
  for (const auto& [key, value] : *pairs) {
    if (!text.empty()) text += '\n';
    text += key;
    text += '=';
    text += value;
  }
  return text;
}

}  // namespace zelto::cli
