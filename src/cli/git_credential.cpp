#include <string>

#include "platform/log.h"
#include "src/cli/modes.h"

namespace zelto::cli {

int git_credential_mode(std::string_view operation, std::istream& in, std::ostream& out) {
  // git writes its request as "key=value" lines ended by a blank line or the end of input, and
  // waits for the request to be read before it reads the answer.
  std::string line;
  std::string host;
  while (std::getline(in, line) && !line.empty()) {
    if (line.starts_with("host=")) host = line.substr(5);
  }
  // No stored sign-ins can be reached from here yet: answering nothing tells git to go on to its
  // next helper or to ask the user, and "store" and "erase" have nothing to change.
  zelto::log::target("sign_ins")
      ->debug("git credential {} for {}: no sign-in to give", operation, host);
  out.flush();
  return 0;
}

}  // namespace zelto::cli
