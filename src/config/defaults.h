#pragma once
// The configuration built into the program: the settings every user starts from and the default key
// bindings. The front end reads it through get_default_config; `zelto config show --defaults`
// prints it.
#include <string_view>

namespace zelto::config {

// The built-in configuration text, "key = value" lines, each ending with a line feed. Never fails.
std::string_view default_config_text();

}  // namespace zelto::config
