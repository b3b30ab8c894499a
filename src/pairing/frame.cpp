/*
 * Turns pairing messages into length-prefixed JSON frames on a stream and back, and dials the
 * connection those frames travel on. Writing and reading hold the body to the same bound, the
 * writer before it sends a byte and the reader before it allocates. A wait with a limit races the
 * plain operation against the clock, with the deadline fixed before the operation starts.
 * Transport errors go through p2p::stream_io_error, so callers handle one IoError type.
 */
#include "src/pairing/frame.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/p2p/stream_bytes.h"

namespace zelto::pairing {

using namespace asio::experimental::awaitable_operators;

namespace {

IoError failure(IoErrorKind kind, std::string message) {
  return IoError{kind, std::move(message)};
}

// Fills `out` from the stream, asking never for more than is still missing, so that nothing of
// the next frame is taken.
Task<IoResult<void>> read_exact(p2p::RecvStream& recv, std::uint8_t* out, std::size_t size) {
  std::size_t have = 0;
  // A size of 0 skips the loop, so an empty body succeeds without a read.
  while (have < size) {
    auto read = async_read_some(recv, size - have);
    auto got = co_await std::move(read);
    if (!got) co_return std::unexpected(p2p::stream_io_error(got.error()));
    // An empty read means the end of the stream. Without this check `have` would stop growing and
    // the loop would never end.
    if (got->empty())
      co_return std::unexpected(
          failure(IoErrorKind::unexpected_eof, "the stream ended inside a frame"));
    std::copy(got->begin(), got->end(), out + have);
    have += got->size();
  }
  co_return IoResult<void>{};
}

// Whether the transport refused to start the dial at all, rather than failing it on the way.
bool refused_to_start(p2p::ErrorCode code) {
  switch (code) {
    case p2p::ErrorCode::invalid_input:
    case p2p::ErrorCode::bind_failed:
    case p2p::ErrorCode::unreachable:
    case p2p::ErrorCode::unsupported:
    case p2p::ErrorCode::endpoint_closed:
    case p2p::ErrorCode::too_many_connections:
    case p2p::ErrorCode::wrong_thread:
      return true;
    default:
      return false;
  }
}

Task<IoResult<PairingLink>> connect_and_open(p2p::Endpoint& endpoint, p2p::EndpointAddress remote,
                                             std::string alpn) {
  auto connect = async_connect(endpoint, std::move(remote), std::move(alpn));
  auto connection = co_await std::move(connect);
  if (!connection) {
    auto e = p2p::stream_io_error(connection.error());
    // Only the kind changes here; the transport's message stays, and initiate_pairing passes that
    // text on.
    if (refused_to_start(connection.error().code)) e.kind = IoErrorKind::other;
    co_return std::unexpected(std::move(e));
  }
  auto open = async_open_bi(**connection);
  auto stream = co_await std::move(open);
  if (!stream) co_return std::unexpected(p2p::stream_io_error(stream.error()));
  co_return PairingLink{std::move(*connection), std::move(stream->send), std::move(stream->recv)};
}

}  // namespace

std::string encode_message(const Message& message) {
  return json::to_json(message);
}

IoResult<Message> decode_message(std::string_view body) {
  auto m = json::read<Message>(body);
  if (!m) return std::unexpected(failure(IoErrorKind::invalid_data, std::move(m.error())));
  return std::move(*m);
}

Task<IoResult<void>> write_message(p2p::SendStream& send, Message message) {
  std::string body = encode_message(message);
  if (body.size() > kMaxMessageBytes)
    co_return std::unexpected(failure(IoErrorKind::invalid_input, "message too long"));
  std::vector<std::uint8_t> frame;
  frame.reserve(4 + body.size());
  // The cast loses nothing, as the size is at most 4096 here. A body of 300 bytes gets the header
  // 00 00 01 2C.
  const auto n = static_cast<std::uint32_t>(body.size());
  frame.push_back(static_cast<std::uint8_t>(n >> 24));
  frame.push_back(static_cast<std::uint8_t>(n >> 16));
  frame.push_back(static_cast<std::uint8_t>(n >> 8));
  frame.push_back(static_cast<std::uint8_t>(n));
  frame.insert(frame.end(), body.begin(), body.end());
  auto write = async_write(send, std::move(frame));
  auto written = co_await std::move(write);
  if (!written) co_return std::unexpected(p2p::stream_io_error(written.error()));
  co_return IoResult<void>{};
}

Task<IoResult<Message>> read_frame(p2p::RecvStream& recv) {
  std::uint8_t header[4];
  auto read_header = read_exact(recv, header, sizeof header);
  if (auto r = co_await std::move(read_header); !r) co_return std::unexpected(std::move(r.error()));
  // Each byte is widened to 32 unsigned bits before the shift, as a promoted signed int could
  // overflow at 24 places. The header 00 00 01 2C gives 256 + 44 = 300.
  const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                               std::uint32_t{header[2]} << 8 | std::uint32_t{header[3]};
  // The same bound as in write_message: 4096 passes, 4097 is refused. The length comes from the
  // peer, so the check has to stand before the allocation below.
  if (length > kMaxMessageBytes)
    co_return std::unexpected(failure(IoErrorKind::invalid_data, "message too long"));
  std::string body(length, '\0');
  auto read_body = read_exact(recv, reinterpret_cast<std::uint8_t*>(body.data()), body.size());
  if (auto r = co_await std::move(read_body); !r) co_return std::unexpected(std::move(r.error()));
  co_return decode_message(body);
}

Task<IoResult<Message>> read_message_with_timeout(p2p::RecvStream& recv,
                                                  std::chrono::nanoseconds limit, Clock& clock) {
  const auto deadline = deadline_after(clock, limit);
  // The first side to finish ends the race and the other is cancelled; index 0 is the frame, index
  // 1 the clock. read_frame returns its failures as values, so a broken stream also ends the race
  // at once and does not wait for the limit.
  auto race = read_frame(recv) || clock.wait_until(deadline);
  auto first = co_await std::move(race);
  if (first.index() == 1)
    co_return std::unexpected(failure(IoErrorKind::timed_out, "no answer in time"));
  co_return std::move(std::get<0>(first));
}

Task<IoResult<PairingLink>> dial_pairing(p2p::Endpoint& endpoint, p2p::EndpointAddress remote,
                                         std::string alpn, Clock& clock) {
  const auto deadline = deadline_after(clock, kDialLimit);
  auto race =
      connect_and_open(endpoint, std::move(remote), std::move(alpn)) || clock.wait_until(deadline);
  auto first = co_await std::move(race);
  if (first.index() == 1)
    co_return std::unexpected(failure(IoErrorKind::timed_out, "the other machine was not reached"));
  co_return std::move(std::get<0>(first));
}

}  // namespace zelto::pairing
