#pragma once
// The keyboard layout the user has chosen, as the system names it.
#include <filesystem>
#include <optional>
#include <string>

namespace zelto::platform {

// The system's keyboard layout (XKBLAYOUT, with XKBVARIANT after a colon when one is set, from the
// keyboard configuration file), or none when the system names none.
std::optional<std::string> keyboard_layout_name();

// The same read from a given keyboard configuration file.
std::optional<std::string> keyboard_layout_from_file(const std::filesystem::path& file);

}  // namespace zelto::platform
