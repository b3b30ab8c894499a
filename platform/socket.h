#pragma once
// Loopback TCP for the host's endpoint and its clients, and connected socket pairs for tests.
// Nothing here listens or connects beyond 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/byte_stream.h"

namespace zelto::platform {

class Socket : public ByteStream {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept;
  ~Socket() override;

  bool valid() const { return fd_ >= 0; }

  // A receive that finds the peer gone or the socket shut down reads as end of stream (0). A read
  // past the read time limit fails with timed_out.
  std::expected<std::size_t, IoError> read_some(std::span<char> buf) override;
  std::expected<void, IoError> write_all(std::string_view data) override;
  // Writes every byte of every piece, in order, handing the system many pieces per call.
  std::expected<void, IoError> write_all(std::span<const std::string_view> pieces);
  // Sends what fits without waiting and returns how much that was (0 when the send buffer is full).
  std::expected<std::size_t, IoError> try_write(std::string_view data);
  std::expected<void, IoError> flush() override { return {}; }
  // Looks at waiting bytes without taking them (waits like read_some).
  std::expected<std::size_t, IoError> peek(std::span<char> buf);

  // None waits without limit.
  std::expected<void, IoError> set_read_timeout(std::optional<std::chrono::milliseconds> limit);
  std::expected<void, IoError> set_write_timeout(std::optional<std::chrono::milliseconds> limit);
  // Ends both directions; a read blocked on another thread returns end of stream.
  void shutdown();
  // Ends the sending direction only: the peer reads end of stream, and can still be read from.
  void shutdown_write();
  void close();
  // Another handle on the same connection, so a writer thread and a reader thread each own one.
  std::expected<Socket, IoError> duplicate() const;

 private:
  int fd_ = -1;
};

class Listener {
 public:
  Listener() = default;
  Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  Listener& operator=(Listener&& o) noexcept;
  ~Listener();

  // Binds 127.0.0.1 on `port` (0: the system chooses) and listens.
  static std::expected<Listener, IoError> bind_loopback(std::uint16_t port = 0, int backlog = 128);
  std::uint16_t port() const { return port_; }
  // The next connection of this process's own user. Connections of other users are closed at
  // once, before anything is read (platform/socket_owner.h). When the process is out of
  // descriptors the call waits a moment before it accepts again, and goes on waiting.
  std::expected<Socket, IoError> accept();
  // Wakes a blocked accept (it then fails) without closing: the accepting thread still owns it.
  void interrupt();
  // Wakes a blocked accept (it then fails) and closes the listener.
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port, giving up after `limit`.
std::expected<Socket, IoError> connect_loopback(std::uint16_t port,
                                                std::chrono::milliseconds limit);

// Two connected stream sockets (a Unix socket pair).
std::expected<std::pair<Socket, Socket>, IoError> socket_pair();

}  // namespace zelto::platform
