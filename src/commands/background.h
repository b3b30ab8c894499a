#pragma once
// The background-mode commands: `background_set` (the user's setting) and
// `background_hide_window` (hide the calling window instead of closing it).
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_background_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
