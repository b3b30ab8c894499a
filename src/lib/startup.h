#pragma once
// Turns the process into the desktop application: logging, the window shell with its hooks
// (commands, setup, run events), the managed state, then the event loop until the exit.
#include <optional>
#include <string>
#include <vector>

#include "src/cli/cli.h"

namespace zelto::app {

// The application icon embedded in the executable: every size (16 to 512 pixels) as PNG files,
// and the large one alone.
std::vector<std::string> application_icon_pngs();
std::optional<std::string> application_icon_png();

// Never returns: the process ends with the run loop's exit code (a restart starts it again).
[[noreturn]] void run_app(const cli::Cli& cli);

}  // namespace zelto::app
