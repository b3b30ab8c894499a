/*
 * Replaces a file in one step: the bytes go to a new, uniquely named file beside it, which is
 * synced and then renamed over the target. A reader that opens the path thus gets the old content
 * or the new, not a part of it, and a failure before the rename leaves the old file in place.
 */
#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_write.h"
#include "platform/private_folder.h"
#include "platform/random.h"

namespace zelto {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::expected<void, std::error_code> write_owner_only_file(const std::filesystem::path& path,
                                                           std::string_view bytes) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    if (auto made = platform::create_owner_only_folders(folder); !made) return made;
  }
  const std::string temp = path.string() + "." + random::uuid_v4_simple() + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  // The mode given to open is narrowed by the umask only; set it outright so it is exactly 0600.
  if (::fchmod(fd, 0600) != 0 || !platform::write_all_fd(fd, bytes) || ::fsync(fd) != 0) {
    // Taken first, because close and unlink may overwrite errno.
    auto err = last_error();
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  if (::close(fd) != 0) {
    auto err = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto err = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(err);
  }
  // Make the rename itself durable.
  const std::string dir = folder.empty() ? "." : folder.string();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failure here is not reported: the new content is already in place under its name.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace zelto
