/*
 * Adapts the two halves of a peer-to-peer stream to the byte stream interface. Calls check that
 * their half exists, go through the blocking bridge, and have a failure translated by
 * stream_io_error.
 */
#include "platform/p2p/stream_bytes.h"

#include "platform/p2p/bridge.h"

namespace zelto::p2p {

using platform::IoError;
using platform::IoErrorKind;

IoError stream_io_error(const Error& error) {
  IoErrorKind kind = IoErrorKind::other;
  switch (error.code) {
    case ErrorCode::invalid_input:
      kind = IoErrorKind::invalid_input;
      break;
    case ErrorCode::timed_out:
      kind = IoErrorKind::timed_out;
      break;
    case ErrorCode::unexpected_end:
      kind = IoErrorKind::unexpected_eof;
      break;
    case ErrorCode::unsupported:
      kind = IoErrorKind::unsupported;
      break;
    case ErrorCode::stream_stopped:
      kind = IoErrorKind::broken_pipe;
      break;
    case ErrorCode::stream_finished:
      kind = IoErrorKind::write_zero;
      break;
    // Codes not listed keep the kind `other`; the message still tells them apart.
    default:
      break;
  }
  return IoError{kind, error.message()};
}

namespace {
IoError missing_half(const char* what) {
  return IoError{IoErrorKind::unsupported, std::string("this stream has no ") + what + " half"};
}
}  // namespace

std::expected<std::size_t, IoError> P2pByteStream::read_some(std::span<char> buf) {
  if (!recv_) return std::unexpected(missing_half("receiving"));
  // An empty buffer gives 0 without entering the bridge, so a 0 here says nothing about the
  // stream's end.
  if (buf.empty()) return 0;
  // The bridge works on bytes and the interface on char; the cast gives a view of the same memory,
  // so the bridge fills the caller's buffer directly.
  auto n = bridge_read(*recv_, std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
  if (!n) return std::unexpected(stream_io_error(n.error()));
  return *n;
}

std::expected<void, IoError> P2pByteStream::write_all(std::string_view data) {
  if (!send_) return std::unexpected(missing_half("sending"));
  auto r = bridge_write_all(
      *send_, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  if (!r) return std::unexpected(stream_io_error(r.error()));
  return {};
}

std::expected<void, IoError> P2pByteStream::flush() {
  if (!send_) return std::unexpected(missing_half("sending"));
  auto r = bridge_flush(*send_);
  if (!r) return std::unexpected(stream_io_error(r.error()));
  return {};
}

}  // namespace zelto::p2p
