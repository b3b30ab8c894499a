#include "platform/open_files.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "platform/process.h"

namespace zelto::platform {

bool file_held_open(const std::filesystem::path& path) {
  // Compared by device and inode, so that every name of the file counts and no text is parsed.
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (auto pid : list_process_ids()) {
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat seen {};
      if (::stat(it->path().c_str(), &seen) == 0 && seen.st_dev == target.st_dev &&
          seen.st_ino == target.st_ino) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace zelto::platform
