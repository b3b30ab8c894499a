#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::platform {

std::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto parent = folder.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(ec);
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  // Someone may have put a link or a folder of their own there first.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  std::error_code result;
  if (::fstat(fd, &st) != 0) {
    result = std::error_code(errno, std::system_category());
  } else if (st.st_uid != ::geteuid()) {
    result = std::make_error_code(std::errc::permission_denied);
  } else if (::fchmod(fd, 0700) != 0) {
    result = std::error_code(errno, std::system_category());
  }
  ::close(fd);
  if (result) return std::unexpected(result);
  return {};
}

}  // namespace zelto::platform
