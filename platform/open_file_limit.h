#pragma once
// The number of descriptors this process may hold open. The process shares one table between the
// host's connections, the window bridge, the database and every terminal, so it takes all the
// system allows it.
#include <cstdint>
#include <expected>

#include "platform/process.h"

namespace zelto::platform {

// Raises the soft limit on open descriptors to the hard limit; gives the soft limit now in force.
std::expected<std::uint64_t, OsError> raise_open_file_limit();

}  // namespace zelto::platform
