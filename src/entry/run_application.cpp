/*
 * Passes the parsed command line to run_app, leaving the stream untouched.
 */
#include "src/entry/run_application.h"

#include "src/startup/startup.h"

namespace zelto::cli {

int run_application(const Cli& cli, std::ostream&) {
  zelto::app::run_app(cli);
}

}  // namespace zelto::cli
