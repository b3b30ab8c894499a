#pragma once
// The desktop application itself, started by `zelto`, `zelto run` and the fallback of
// `zelto action run`.
#include <ostream>

#include "src/cli/cli.h"

namespace zelto::cli {

// Runs the application with the parsed command line until it exits; gives the exit code.
int run_application(const Cli& cli, std::ostream& out);

}  // namespace zelto::cli
