#include "src/cli/run_application.h"

#include "zelto_version.h"

namespace zelto::cli {

int run_application(const Cli&, std::ostream& out) {
  // Start-up of the windows and services replaces this; until then the program names its version.
  out << "zelto " << ZELTO_VERSION << '\n';
  return 0;
}

}  // namespace zelto::cli
