#pragma once
// The application's own facts for the front end, answered at once: the built-in configuration, the
// keyboard layout, the data folder, the configuration, database and log files, the command-line
// overrides and the running executable.
#include <string>
#include <string_view>

#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_app_commands(app::CommandRegistry& registry);

// A path's display form for the page: bytes that are not UTF-8 become U+FFFD.
std::string display_text(std::string_view bytes);

}  // namespace zelto::commands
