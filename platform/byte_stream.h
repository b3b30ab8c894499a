#pragma once
// A bidirectional byte stream as the host protocol uses it: a loopback socket, a peer-to-peer
// stream or an in-memory pipe in tests. Blocking; one thread reads while one thread writes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zelto::platform {

enum class IoErrorKind {
  invalid_input,  // the caller asked for something that cannot be done (a message too long)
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

// Reads through a 64 KiB buffer, so that one receive takes in many small frames (a frame is
// otherwise two reads, its header and its payload); a read at least as large as the buffer goes
// straight through once the buffer is empty. Writes and flushes pass through.
class BufferedStream final : public ByteStream {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;
  explicit BufferedStream(std::unique_ptr<ByteStream> inner);
  // Reads through `inner`, which outlives this stream.
  explicit BufferedStream(ByteStream& inner);

  std::expected<std::size_t, IoError> read_some(std::span<char> buf) override;
  std::expected<void, IoError> write_all(std::string_view data) override;
  std::expected<void, IoError> flush() override;

 private:
  std::unique_ptr<ByteStream> owned_;
  ByteStream& inner_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

// Reads from a fixed text and collects what is written: for tests, fuzzing and replaying a captured
// conversation. `chunk` limits each read, to exercise readers that must loop.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::string input = {}, std::size_t chunk = SIZE_MAX)
      : input_(std::move(input)), chunk_(std::max<std::size_t>(chunk, 1)) {}

  std::expected<std::size_t, IoError> read_some(std::span<char> buf) override {
    std::size_t n = std::min({buf.size(), input_.size() - pos_, chunk_});
    std::memcpy(buf.data(), input_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::expected<void, IoError> write_all(std::string_view data) override {
    output_.append(data);
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

  const std::string& output() const { return output_; }
  std::size_t remaining() const { return input_.size() - pos_; }

 private:
  std::string input_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::string output_;
};

}  // namespace zelto::platform
