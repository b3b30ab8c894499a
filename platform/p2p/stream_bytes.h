#pragma once
// A peer-to-peer stream as a blocking ByteStream, for code that runs on plain threads (the
// terminal host's server for paired machines, the remote host connection). Reads and writes go
// through the blocking bridge, so these must never be called on the transport's own thread. Every
// flush reports a failed stream; the bytes written are already on their way (see bridge.h).
#include <memory>

#include "platform/byte_stream.h"
#include "platform/p2p/p2p.h"

namespace zelto::p2p {

// The transport's error as the I/O error a ByteStream reports, with the transport's sentence. As
// with a socket, only a peer that no longer reads (a stopped stream) is broken_pipe; a reset stream
// and a closed connection or endpoint are `other`, as a reset connection is.
platform::IoError stream_io_error(const Error& error);

// Either half may be missing: reading without a receiving half, or writing without a sending
// half, fails with `unsupported`.
class P2pByteStream : public platform::ByteStream {
 public:
  P2pByteStream(std::shared_ptr<RecvStream> recv, std::shared_ptr<SendStream> send)
      : recv_(std::move(recv)), send_(std::move(send)) {}

  std::expected<std::size_t, platform::IoError> read_some(std::span<char> buf) override;
  std::expected<void, platform::IoError> write_all(std::string_view data) override;
  std::expected<void, platform::IoError> flush() override;

 private:
  std::shared_ptr<RecvStream> recv_;
  std::shared_ptr<SendStream> send_;
};

}  // namespace zelto::p2p
