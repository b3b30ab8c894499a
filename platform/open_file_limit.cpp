/*
 * Reads the process's descriptor limits and, when the soft one differs from the hard one, sets it
 * to the same value.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <system_error>

namespace zelto::platform {

std::expected<std::uint64_t, OsError> raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(
        OsError{"the limit on open files could not be read", {errno, std::system_category()}});
  }
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    // The hard limit is passed back as it was read, so the call needs no privilege.
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      return std::unexpected(
          OsError{"the limit on open files could not be raised", {errno, std::system_category()}});
    }
    limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace zelto::platform
