#include "platform/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd_write.h"
#include "platform/process.h"
#include "platform/random.h"

namespace zelto::platform {
namespace {

// Read during the loading of the program, before anything could replace the file.
const std::optional<std::filesystem::path> g_startup_executable = executable_path();

std::string failure(std::string_view step, int error) {
  return std::string(step) + ": " + std::strerror(error);
}

}  // namespace

const std::optional<std::filesystem::path>& startup_executable_path() {
  return g_startup_executable;
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes) {
  const auto folder = executable.parent_path();
  const std::string fresh =
      (folder / ("." + executable.filename().string() + "." + random::uuid_v4_simple() + ".new"))
          .string();
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return std::unexpected(failure("cannot create the new executable", errno));
  auto give_up = [&](std::string_view step) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(fresh.c_str());
    return std::unexpected(failure(step, error));
  };
  // The umask narrows the mode given to open; set it outright.
  if (::fchmod(fd, 0755) != 0) return give_up("cannot set the new executable's mode");
  if (!write_all_fd(fd, bytes)) return give_up("cannot write the new executable");
  if (::fsync(fd) != 0) return give_up("cannot sync the new executable");
  int closing = ::close(fd);
  fd = -1;
  if (closing != 0) return give_up("cannot write the new executable");
  if (::rename(fresh.c_str(), executable.c_str()) != 0)
    return give_up("cannot put the new executable in place");
  // Make the rename itself durable.
  const std::string dir = folder.empty() ? "." : folder.string();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(failure("cannot sync the executable's folder", errno));
  int synced = ::fsync(dfd);
  int error = errno;
  ::close(dfd);
  if (synced != 0) return std::unexpected(failure("cannot sync the executable's folder", error));
  return {};
}

}  // namespace zelto::platform
