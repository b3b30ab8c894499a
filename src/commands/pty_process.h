#pragma once
// The process commands of a terminal the calling window owns: its process tree, and ending one of
// its processes or its foreground job. The terminal's host does the work; the request goes along
// the terminal's route.
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_pty_process_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
