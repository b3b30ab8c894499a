/*
 * Hands the parsed command line to `run_app`, leaving the output stream untouched.
 */
#include "src/cli/run_application.h"

#include "src/lib/startup.h"

namespace zelto::cli {

int run_application(const Cli& cli, std::ostream&) {
  zelto::app::run_app(cli);
}

}  // namespace zelto::cli
