#pragma once
// The blocking bridge: lets a plain thread (the host's reader and writer threads, the blocking
// pool) use the asynchronous transport. Each call blocks the calling thread until the transport has
// done the work. Never call these on the transport's own thread: they fail there with wrong_thread
// instead of deadlocking. The limits, where a call takes one, end the wait with timed_out; an
// operation cut short that way is abandoned (a read that completes later is lost).
#include <chrono>
#include <optional>

#include "platform/p2p/p2p.h"

namespace zelto::p2p {

using Limit = std::optional<std::chrono::milliseconds>;

// Reads the bytes available (at least one, at most buf.size()); 0 at the clean end of the stream.
Result<std::size_t> bridge_read(RecvStream& recv, std::span<std::uint8_t> buf, Limit limit = {});
// Fills buf completely; unexpected_end when the stream ends first.
Result<void> bridge_read_exact(RecvStream& recv, std::span<std::uint8_t> buf, Limit limit = {});
// Reads until the clean end of the stream; invalid_input when more than max_bytes arrive.
Result<std::vector<std::uint8_t>> bridge_read_to_end(RecvStream& recv, std::size_t max_bytes,
                                                     Limit limit = {});
// Writes all of data.
Result<void> bridge_write_all(SendStream& send, std::span<const std::uint8_t> data);
// Data written through the bridge is already queued for sending when bridge_write_all returns; a
// flush only reports a failed stream.
Result<void> bridge_flush(SendStream& send);
// Ends the sending half.
Result<void> bridge_finish(SendStream& send);

Result<std::shared_ptr<Connection>> bridge_connect(Endpoint& endpoint, EndpointAddress address,
                                                   std::string alpn, Limit limit = {});
Result<std::shared_ptr<Connection>> bridge_accept(Endpoint& endpoint, Limit limit = {});
Result<BiStream> bridge_open_bi(Connection& connection, Limit limit = {});
Result<BiStream> bridge_accept_bi(Connection& connection, Limit limit = {});
// Waits until the connection has ended; nothing when the limit passed first.
std::optional<CloseInfo> bridge_wait_closed(Connection& connection, Limit limit = {});
// Closes the endpoint and waits until it has shut down (on the transport's thread it only starts
// the close).
void bridge_close_endpoint(Endpoint& endpoint);

}  // namespace zelto::p2p
