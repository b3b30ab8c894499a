#pragma once
// The quit commands of the front end: `window_prepare_quit` runs the negotiation, and the two
// replies of a window to "zelto-prepare-quit" (its receipt, then its answer).
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_quit_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
