// Test support: child processes a test starts and ends itself.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace zelto::tests {

// `command` started with stdin on /dev/null and its output on pipes, or nothing when it did not
// start.
inline std::optional<zelto::platform::PipedProcess> spawn(zelto::platform::Command command) {
  auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  if (!started) return std::nullopt;
  return std::move(*started);
}

// `program` with `args`, in this process's environment.
inline std::optional<zelto::platform::PipedProcess> spawn(std::string program,
                                                          std::vector<std::string> args) {
  zelto::platform::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.env = zelto::platform::environment_map();
  return spawn(std::move(command));
}

// Kills the process, waits for it and forgets it; nothing when there is none.
inline void stop(std::optional<zelto::platform::PipedProcess>& p) {
  if (!p) return;
  (void)p->child.kill();
  (void)p->child.wait();
  p.reset();
}

}  // namespace zelto::tests
