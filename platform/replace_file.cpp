#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/fd_write.h"
#include "platform/random.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
  return {errno, std::system_category()};
}

// The process's umask, read without changing it (umask(2) can only be read by setting it, which
// would race with other threads creating files).
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// The file a chain of symbolic links ends at; ELOOP past 40 links, as the system counts.
std::expected<fs::path, std::error_code> final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) return path;
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(ec);
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(std::error_code(ELOOP, std::system_category()));
}

}  // namespace

std::expected<void, std::error_code> replace_file_contents(const fs::path& path,
                                                           std::string_view bytes) {
  auto target = final_target(path);
  if (!target) return std::unexpected(target.error());
  struct stat old {};
  const bool existed = ::stat(target->c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode))
    return std::unexpected(std::error_code(EISDIR, std::system_category()));
  const mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~current_umask());
  const fs::path folder = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  const fs::path temp =
      folder / ("." + target->filename().string() + "." + random::uuid_v4_simple() + ".new");
  // Owner-only until the contents are in place, then the mode the file is to have.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code err) -> std::expected<void, std::error_code> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(err);
  };
  if (!write_all_fd(fd, bytes) || ::fsync(fd) != 0) return fail(last_error());
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)!::fchown(fd, old.st_uid, old.st_gid);  // only allowed to some; the mode matters more
  }
  if (::fchmod(fd, mode) != 0) return fail(last_error());
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(last_error());
  if (::rename(temp.c_str(), target->c_str()) != 0) return fail(last_error());
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace zelto::platform
