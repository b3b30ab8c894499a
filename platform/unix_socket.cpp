#include "platform/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/socket_internal.h"

namespace zelto::platform {

namespace {

using detail::os_error;

std::expected<sockaddr_un, IoError> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof addr.sun_path) {
    return std::unexpected(IoError{IoErrorKind::other, "the socket's path is too long"});
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

}  // namespace

UnixListener::UnixListener(UnixListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {
  wake_[0] = std::exchange(o.wake_[0], -1);
  wake_[1] = std::exchange(o.wake_[1], -1);
}

UnixListener& UnixListener::operator=(UnixListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    wake_[0] = std::exchange(o.wake_[0], -1);
    wake_[1] = std::exchange(o.wake_[1], -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

UnixListener::~UnixListener() {
  close();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
}

std::expected<UnixListener, IoError> UnixListener::bind(const std::filesystem::path& path,
                                                        int backlog) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  UnixListener l;
  if (::pipe2(l.wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(os_error("could not make a wake-up pipe", errno));
  }
  l.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd_ < 0) return std::unexpected(os_error("could not open a socket", errno));
  // Only a socket file is replaced: anything else at the path is somebody's data.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      return std::unexpected(IoError{IoErrorKind::other, "the socket's path holds another file"});
    }
    ::unlink(path.c_str());
  }
  // Created owner-only from the start; the mode is set again in case the umask was wider.
  mode_t old = ::umask(0077);
  int bound = ::bind(l.fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int err = errno;
  ::umask(old);
  if (bound != 0) return std::unexpected(os_error("could not bind the socket", err));
  l.path_ = path;
  ::chmod(path.c_str(), 0600);
  if (::listen(l.fd_, backlog) != 0) {
    return std::unexpected(os_error("could not listen on the socket", errno));
  }
  return l;
}

std::expected<UnixPeer, IoError> UnixListener::accept() {
  for (;;) {
    if (fd_ < 0) return std::unexpected(IoError{IoErrorKind::other, "the listener is closed"});
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("could not wait for a connection", errno));
    }
    if (p[1].revents != 0) {
      return std::unexpected(IoError{IoErrorKind::other, "the listener is closed"});
    }
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return std::unexpected(os_error("could not accept a connection", errno));
    }
    UnixPeer peer{Socket(fd), 0};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      return std::unexpected(os_error("could not learn who connected", errno));
    }
    peer.uid = cred.uid;
    return peer;
  }
}

void UnixListener::interrupt() {
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
}

void UnixListener::close() {
  interrupt();
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(path_.c_str());
  }
}

std::expected<Socket, IoError> connect_unix(const std::filesystem::path& path,
                                            std::chrono::milliseconds limit) {
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error("could not open a socket", errno));
  Socket s(fd);
  auto connected = detail::connect_with_deadline(fd, reinterpret_cast<const sockaddr*>(&*addr),
                                                 sizeof *addr, limit);
  if (!connected) return std::unexpected(connected.error());
  return s;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<FileLock>, IoError> FileLock::try_acquire(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error("could not open the lock file", errno));
  FileLock lock;
  lock.fd_ = fd;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return std::unexpected(os_error("could not lock the file", errno));
  }
}

std::uint32_t current_uid() {
  return ::geteuid();
}

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return out;
}

}  // namespace zelto::platform
