#include <string>

#include "src/cli/modes.h"

namespace zelto::cli {

int git_credential_mode(std::string_view, std::istream& in, std::ostream& out) {
  // git writes its request as "key=value" lines ended by a blank line or the end of its input; read
  // it whole so git never writes into a closed pipe.
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
  }
  // No stored sign-ins can be reached from here yet. Answering nothing tells git to go on to its
  // next helper or to ask the user; "store" and "erase" have nothing to change.
  out.flush();
  return 0;
}

}  // namespace zelto::cli
