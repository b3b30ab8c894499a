#pragma once
// A program started hidden in a session of its own, its standard streams on /dev/null, so that it
// and everything it starts can be ended together with kill_session.
#include <cstdint>
#include <expected>

#include "platform/process.h"

namespace zelto::platform {

struct SessionProcess {
  ChildProcess child;
  std::uint32_t session = 0;  // the child's pid, leader of the new session
};

std::expected<SessionProcess, OsError> spawn_in_session(const Command& command);

}  // namespace zelto::platform
