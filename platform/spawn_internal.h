#pragma once
// posix_spawn set up the way every child of the host is started. Shared by the pty and the pipes.
#include <expected>
#include <optional>
#include <string>

#include "platform/process.h"

namespace zelto::platform::detail {

struct SpawnSetup {
  // Open this terminal as the standard descriptors; with `new_session` it becomes the controlling
  // terminal, since a session leader opening a terminal without O_NOCTTY acquires it.
  std::optional<std::string> terminal_path;
  // Otherwise these descriptors become 0, 1 and 2 (-1 for /dev/null).
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_session = false;
  bool new_process_group = false;
};

// Starts the command; the child gets default dispositions for every signal, an empty signal mask
// and no descriptor but 0, 1 and 2. Gives the child's pid.
std::expected<int, OsError> spawn(const Command& command, const SpawnSetup& setup,
                                  const std::string& what_failed);

}  // namespace zelto::platform::detail
