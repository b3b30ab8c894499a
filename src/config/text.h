#pragma once
// Small text helpers shared by the command line and the configuration sources: what counts as text
// (valid UTF-8), trimming Unicode white space, and reading an environment variable as text.
#include <optional>
#include <string>
#include <string_view>

namespace zelto::config {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text without Unicode white space (the White_Space property) at either end. Bytes that are not
// valid UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

// The variable's value when it is set and is valid text (an empty value included); none otherwise.
std::optional<std::string> env_text(const std::string& name);

}  // namespace zelto::config
