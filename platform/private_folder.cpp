/*
 * Creates folders and files closed to other users. Missing parents are made one by one, while the
 * final private folder and the file are opened without following a link and changed through the
 * descriptor, so that the entry checked is the one whose mode is set.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::platform {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::expected<void, std::error_code> create_owner_only_folders(
    const std::filesystem::path& folder) {
  std::filesystem::path path;
  // Normalising first removes inner "..": for a/../b only b is made.
  for (const auto& part : folder.lexically_normal()) {
    path /= part;
    // A trailing slash yields an empty last part, and the root needs no making.
    if (part.empty() || part == path.root_path()) continue;
    if (::mkdir(path.c_str(), 0700) == 0) {
      // The mode given to mkdir is narrowed by the umask only; a stricter umask still gets 0700.
      if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(last_error());
      continue;
    }
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st {};
    // stat follows links, so a link to a folder is accepted as a parent here, unlike in
    // create_private_folder.
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

std::expected<void, std::error_code> make_owner_only_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code result;
  // The error is kept before close, which may change errno.
  if (::fchmod(fd, 0600) != 0) result = last_error();
  ::close(fd);
  if (result) return std::unexpected(result);
  return {};
}

std::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder) {
  const auto parent = folder.parent_path();
  // A bare relative name has no parent to make.
  if (!parent.empty()) {
    if (auto made = create_owner_only_folders(parent); !made) return made;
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
