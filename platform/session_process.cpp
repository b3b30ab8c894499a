#include "platform/session_process.h"

#include <signal.h>
#include <sys/wait.h>

#include "platform/spawn_internal.h"

namespace zelto::platform {

std::expected<SessionProcess, OsError> spawn_in_session(const Command& command) {
  detail::SpawnSetup setup;  // -1: /dev/null for the three standard streams
  setup.new_session = true;
  auto pid = detail::spawn(command, setup, "the program could not be started");
  if (!pid) return std::unexpected(pid.error());
  auto child = ChildProcess::adopt(*pid);
  if (!child) {
    ::kill(*pid, SIGKILL);
    int status;
    ::waitpid(*pid, &status, 0);
    return std::unexpected(child.error());
  }
  return SessionProcess{std::move(*child), static_cast<std::uint32_t>(*pid)};
}

}  // namespace zelto::platform
