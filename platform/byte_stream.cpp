/*
 * Serves small reads from a block fetched in advance: begin_ and end_ bound the bytes not yet
 * handed out, and the inner stream is read again only once they meet.
 */
#include "platform/byte_stream.h"

namespace zelto::platform {

// owned_ is declared before inner_, so it already holds the stream when the reference is bound.
BufferedStream::BufferedStream(std::unique_ptr<ByteStream> inner)
    : owned_(std::move(inner)), inner_(*owned_), buffer_(new char[kCapacity]) {}

BufferedStream::BufferedStream(ByteStream& inner) : inner_(inner), buffer_(new char[kCapacity]) {}

std::expected<std::size_t, IoError> BufferedStream::read_some(std::span<char> buf) {
  if (buf.empty()) return 0;
  if (begin_ == end_) {
    if (buf.size() >= kCapacity) return inner_.read_some(buf);
    auto n = inner_.read_some(std::span<char>(buffer_.get(), kCapacity));
    // An error or end of stream leaves both offsets equal, so the next call asks again.
    if (!n || *n == 0) return n;
    begin_ = 0;
    end_ = *n;
  }
  const std::size_t n = std::min(buf.size(), end_ - begin_);
  std::memcpy(buf.data(), buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

std::expected<void, IoError> BufferedStream::write_all(std::string_view data) {
  return inner_.write_all(data);
}

std::expected<void, IoError> BufferedStream::flush() {
  return inner_.flush();
}

}  // namespace zelto::platform
