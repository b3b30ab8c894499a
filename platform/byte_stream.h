#pragma once
// A bidirectional byte stream as the host protocol uses it: a loopback socket, a peer-to-peer
// stream or an in-memory pipe in tests. Blocking; one thread reads while one thread writes.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zelto::platform {

enum class IoErrorKind {
  invalid_data,
  unexpected_eof,
  timed_out,
  unsupported,
  write_zero,
  connection_refused,
  broken_pipe,
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available, at most buf.size() bytes, waiting for at least one; 0 means end of
  // stream. An interrupted read is retried inside.
  virtual std::expected<std::size_t, IoError> read_some(std::span<char> buf) = 0;
  // Writes every byte or fails.
  virtual std::expected<void, IoError> write_all(std::string_view data) = 0;
  virtual std::expected<void, IoError> flush() = 0;
};

}  // namespace zelto::platform
