#pragma once
// The repeatable --set option: "key=value" words turned into the override text that this process
// and its children read from ZELTO_CONFIG_SET_OVERRIDES.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::cli {

// The parts before and after the first "=", or none when the text holds no "=".
std::optional<std::pair<std::string_view, std::string_view>> split_at_equals(std::string_view text);

// The (key, value) pairs of the --set values in order, both trimmed; the first malformed value ends
// it with its message.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_set_arguments(
    const std::vector<std::string>& values);

// The override text: "key=value" lines joined by line feeds, none at the end; empty for no values.
std::expected<std::string, std::string> join_set_overrides(const std::vector<std::string>& values);

}  // namespace zelto::cli
