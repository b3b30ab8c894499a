#pragma once
// Unix domain sockets for talking to another process of the same user on this machine (a second
// start handing its arguments to the running instance), an exclusive lock on a file that the
// system drops when its holder ends, and the process's own command line.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace zelto::platform {

// A connection taken by a UnixListener, with the user the connecting process runs as.
struct UnixPeer {
  Socket socket;
  std::uint32_t uid = 0;
};

class UnixListener {
 public:
  UnixListener() = default;
  UnixListener(UnixListener&& o) noexcept;
  UnixListener& operator=(UnixListener&& o) noexcept;
  ~UnixListener();

  // Binds the path, replacing a socket file left there by a process that has ended (the caller
  // makes sure no live one owns it), with mode 0600, and listens.
  static std::expected<UnixListener, IoError> bind(const std::filesystem::path& path,
                                                   int backlog = 16);
  // Waits for the next connection; fails once `close` was called (from any thread).
  std::expected<UnixPeer, IoError> accept();
  // Makes a waiting accept, and every later one, fail; from any thread.
  void interrupt();
  // Closes the socket and removes its file; call when no thread waits in accept any more.
  void close();
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
};

// Connects to the socket at `path`, giving up after `limit`. A path with nobody listening fails
// with connection_refused.
std::expected<Socket, IoError> connect_unix(const std::filesystem::path& path,
                                            std::chrono::milliseconds limit);

// An exclusive lock on a file (created 0600 when missing), held until the value is destroyed or
// the process ends, whichever comes first.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();
  // None when another process holds the lock.
  static std::expected<std::optional<FileLock>, IoError> try_acquire(
      const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

std::uint32_t current_uid();

// The arguments this process was started with, program name first, as the bytes the system gave.
std::vector<std::string> own_command_line();

}  // namespace zelto::platform
