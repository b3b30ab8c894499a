#pragma once
// Turns the process into the desktop application: logging, the window shell with its hooks
// (commands, setup, run events), the managed state, then the event loop until the exit.
#include "src/cli/cli.h"

namespace zelto::app {

// Never returns: the process ends with the run loop's exit code (a restart starts it again).
[[noreturn]] void run_app(const cli::Cli& cli);

}  // namespace zelto::app
