#pragma once
// The process entry: picks the mode from the first argument, ZELTO_RUN_SESSION and the parsed
// command line, runs it and gives the process's exit code.
#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "src/cli/app_asker.h"

namespace zelto::cli {

// `args` are the process arguments, the program name first, as the operating system gave them.
int run_entry(std::span<const std::string> args, AppAsker& asker, std::istream& in,
              std::ostream& out, std::ostream& err);

}  // namespace zelto::cli
