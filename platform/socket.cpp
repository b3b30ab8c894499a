#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/accept_rules.h"
#include "platform/socket_internal.h"

namespace zelto::platform {

IoError detail::os_error(std::string_view what, int err) {
  IoErrorKind kind = IoErrorKind::other;
  switch (err) {
    case EAGAIN:
    case ETIMEDOUT:
      kind = IoErrorKind::timed_out;
      break;
    case EPIPE:
      kind = IoErrorKind::broken_pipe;
      break;
    case ECONNREFUSED:
    case ENOENT:  // a Unix socket's path with nothing there
      kind = IoErrorKind::connection_refused;
      break;
    default:
      break;
  }
  std::string text(what);
  text += ": ";
  text += std::system_category().message(err);
  return IoError{kind, std::move(text)};
}

std::expected<void, IoError> detail::connect_with_deadline(int fd, const sockaddr* address,
                                                           socklen_t size,
                                                           std::chrono::milliseconds limit) {
  if (::connect(fd, address, size) != 0) {
    // A Unix socket whose listener's queue is full says EAGAIN, and is waited for the same way.
    const bool pending = errno == EINPROGRESS || (address->sa_family == AF_UNIX && errno == EAGAIN);
    if (!pending) return std::unexpected(os_error("could not connect", errno));
    pollfd p{fd, POLLOUT, 0};
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (r > 0) break;
      if (r == 0) {
        return std::unexpected(IoError{IoErrorKind::timed_out, "the connection timed out"});
      }
      if (errno != EINTR) return std::unexpected(os_error("could not connect", errno));
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return std::unexpected(os_error("could not connect", err));
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

namespace {

using detail::os_error;

std::expected<void, IoError> set_timeout(int fd, int option,
                                         std::optional<std::chrono::milliseconds> limit) {
  timeval tv{};
  if (limit) {
    auto ms = std::max<std::int64_t>(limit->count(), 1);  // 0 would mean "no limit"
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    return std::unexpected(os_error("could not set the socket's time limit", errno));
  }
  return {};
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small frames go out at once
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  close();
}

std::expected<std::size_t, IoError> Socket::read_some(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == ESHUTDOWN) return 0;
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
      return std::unexpected(IoError{IoErrorKind::timed_out, "the read timed out"});
    }
    return std::unexpected(os_error("could not read from the socket", errno));
  }
}

std::expected<std::size_t, IoError> Socket::peek(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_PEEK);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == ESHUTDOWN) return 0;
    if (errno == EWOULDBLOCK || errno == EAGAIN) {
      return std::unexpected(IoError{IoErrorKind::timed_out, "the read timed out"});
    }
    return std::unexpected(os_error("could not read from the socket", errno));
  }
}

std::expected<void, IoError> Socket::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK || errno == EAGAIN) {
        return std::unexpected(IoError{IoErrorKind::timed_out, "the write timed out"});
      }
      return std::unexpected(os_error("could not write to the socket", errno));
    }
    if (n == 0) {
      return std::unexpected(IoError{IoErrorKind::write_zero, "failed to write whole buffer"});
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> Socket::write_all(std::span<const std::string_view> pieces) {
  constexpr std::size_t kMaxPieces = 256;  // well below IOV_MAX
  std::array<iovec, kMaxPieces> iov{};
  std::size_t next = 0;  // the first piece not wholly sent
  std::size_t skip = 0;  // bytes of pieces[next] already sent
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kMaxPieces; ++i) {
      std::string_view p = pieces[i];
      if (i == next) p.remove_prefix(skip);
      if (p.empty()) continue;
      iov[count++] = iovec{const_cast<char*>(p.data()), p.size()};
    }
    if (count == 0) break;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK || errno == EAGAIN) {
        return std::unexpected(IoError{IoErrorKind::timed_out, "the write timed out"});
      }
      return std::unexpected(os_error("could not write to the socket", errno));
    }
    if (n == 0) {
      return std::unexpected(IoError{IoErrorKind::write_zero, "failed to write whole buffer"});
    }
    // Move past what was sent, empty pieces included.
    auto sent = static_cast<std::size_t>(n);
    while (next < pieces.size()) {
      const std::size_t left = pieces[next].size() - skip;
      if (sent < left) {
        skip += sent;
        break;
      }
      sent -= left;
      skip = 0;
      ++next;
    }
  }
  return {};
}

std::expected<std::size_t, IoError> Socket::try_write(std::string_view data) {
  for (;;) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return 0;
    return std::unexpected(os_error("could not write to the socket", errno));
  }
}

std::expected<void, IoError> Socket::set_read_timeout(
    std::optional<std::chrono::milliseconds> limit) {
  return set_timeout(fd_, SO_RCVTIMEO, limit);
}

std::expected<void, IoError> Socket::set_write_timeout(
    std::optional<std::chrono::milliseconds> limit) {
  return set_timeout(fd_, SO_SNDTIMEO, limit);
}

void Socket::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void Socket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<Socket, IoError> Socket::duplicate() const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("could not duplicate the socket", errno));
  return Socket(fd);
}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    port_ = o.port_;
  }
  return *this;
}

Listener::~Listener() {
  close();
}

std::expected<Listener, IoError> Listener::bind_loopback(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error("could not open a socket", errno));
  Listener l;
  l.fd_ = fd;
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(os_error("could not bind 127.0.0.1", errno));
  }
  if (::listen(fd, backlog) != 0) {
    return std::unexpected(os_error("could not listen on 127.0.0.1", errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(os_error("could not learn the listening port", errno));
  }
  l.port_ = ntohs(addr.sin_port);
  return l;
}

std::expected<Socket, IoError> Listener::accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (!peer_is_own_user(fd)) {
        ::close(fd);
        continue;
      }
      no_delay(fd);
      return Socket(fd);
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (out_of_descriptors(errno)) {
      // The waiting connection stays queued and would fail again at once: accepting again only
      // after a pause keeps this thread from spinning until a descriptor is free.
      std::this_thread::sleep_for(kOutOfDescriptorsPause);
      continue;
    }
    return std::unexpected(os_error("could not accept a connection", errno));
  }
}

void Listener::interrupt() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Listener::close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);  // wakes a thread blocked in accept
    ::close(std::exchange(fd_, -1));
  }
}

std::expected<Socket, IoError> connect_loopback(std::uint16_t port,
                                                std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error("could not open a socket", errno));
  Socket s(fd);
  sockaddr_in addr = loopback(port);
  auto connected =
      detail::connect_with_deadline(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, limit);
  if (!connected) return std::unexpected(connected.error());
  no_delay(fd);
  return s;
}

std::expected<std::pair<Socket, Socket>, IoError> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return std::unexpected(os_error("could not make a socket pair", errno));
  }
  return std::pair<Socket, Socket>{Socket(fds[0]), Socket(fds[1])};
}

}  // namespace zelto::platform
