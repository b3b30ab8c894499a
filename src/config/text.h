#pragma once
// Reading an environment variable as text, for the command line and the configuration sources
// (checking and trimming text is base/utf8.h's).
#include <optional>
#include <string>

namespace zelto::config {

// The variable's value when it is set and is valid text (an empty value included); none otherwise.
std::optional<std::string> env_text(const std::string& name);

}  // namespace zelto::config
