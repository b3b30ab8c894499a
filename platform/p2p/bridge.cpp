/*
 * Turns the transport's handler-based operations into calls that block. The caller starts an
 * operation with a handler that fills a shared Slot, then sleeps on the slot's condition variable
 * until the value is there or the limit has passed. Plain operations go through wait_result; dials
 * and accepts go through wait_accept, which can also withdraw the request. The read loops are
 * built on bridge_read and share one deadline across all their reads.
 */
#include "platform/p2p/bridge.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/p2p/internal.h"

namespace zelto::p2p {

namespace {

// One waiter's slot; shared with the handler so that a handler that fires after a time-out finds
// it still alive.
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<T> value;
};

// Starts an operation with a handler and blocks until the handler has run or the limit passed.
template <class T, class Start>
std::optional<T> wait_for(Start&& start, Limit limit) {
  auto slot = std::make_shared<Slot<T>>();
  // The slot's mutex is not held while the operation starts, so a handler that runs at once, on
  // this very thread, can lock it.
  start([slot](T value) {
    std::lock_guard lock(slot->mutex);
    slot->value.emplace(std::move(value));
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  if (limit) {
    // The predicate is tested before sleeping, so a handler that has already run is not missed,
    // and a spurious wake-up does not end the wait.
    slot->cv.wait_for(lock, *limit, [&] { return slot->value.has_value(); });
  } else {
    slot->cv.wait(lock, [&] { return slot->value.has_value(); });
  }
  // Empty means only that the limit passed. With T = Result<X> a failed operation still fills the
  // slot, which lets wait_result tell its error from timed_out.
  if (!slot->value) return std::nullopt;
  return std::move(slot->value);
}

template <class T, class Start>
Result<T> wait_result(Start&& start, Limit limit) {
  if (on_transport_thread()) return std::unexpected(detail::make_error(ErrorCode::wrong_thread));
  auto r = wait_for<Result<T>>(std::forward<Start>(start), limit);
  if (!r) return std::unexpected(detail::make_error(ErrorCode::timed_out));
  return std::move(*r);
}

// For accepts and dials: a waiter that gives up is cancelled, so that what arrives later is not
// lost; when the transport has already taken the waiter, its result is waited for after all.
template <class T, class Start>
Result<T> wait_accept(Start&& start, Limit limit) {
  if (on_transport_thread()) return std::unexpected(detail::make_error(ErrorCode::wrong_thread));
  auto cancel = std::make_shared<AcceptCancel>();
  auto slot = std::make_shared<Slot<Result<T>>>();
  start(
      [slot](Result<T> value) {
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(value));
        slot->cv.notify_all();
      },
      cancel);
  std::unique_lock lock(slot->mutex);
  auto ready = [&] { return slot->value.has_value(); };
  if (limit) {
    // A successful cancel() means the result will not be handed over, so timed_out is true for
    // both sides. If it fails, the transport has claimed the request and its handler is on the
    // way: with a limit of 100 ms and a claim at 99 ms, the call goes on to the unlimited wait
    // below and returns the connection or stream slightly late.
    if (!slot->cv.wait_for(lock, *limit, ready) && cancel->cancel())
      return std::unexpected(detail::make_error(ErrorCode::timed_out));
  }
  slot->cv.wait(lock, ready);
  return std::move(*slot->value);
}

}  // namespace

Result<std::size_t> bridge_read(RecvStream& recv, std::span<std::uint8_t> buf, Limit limit) {
  // Answered without touching the stream, so 0 means the end of the stream only for a buffer that
  // is not empty.
  if (buf.empty()) return 0;
  // The transport fills a vector of its own and the copy into buf happens on the calling thread
  // after the wait. A read that completes after a time-out therefore never writes into a buffer
  // the caller may have freed.
  auto r = wait_result<std::vector<std::uint8_t>>(
      [&](auto done) { recv.read_some(buf.size(), std::move(done)); }, limit);
  if (!r) return std::unexpected(r.error());
  if (!r->empty()) std::memcpy(buf.data(), r->data(), r->size());
  return r->size();
}

Result<void> bridge_read_exact(RecvStream& recv, std::span<std::uint8_t> buf, Limit limit) {
  // The limit covers the whole call, not each read: with 1000 ms and a first piece after 700 ms,
  // the next read gets about 300 ms.
  auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  std::size_t got = 0;
  while (got < buf.size()) {
    Limit left;
    if (deadline) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left counts as timed out, and a
      // limit of zero fails before the first read. An empty buf skips the loop and succeeds.
      if (rest.count() <= 0) return std::unexpected(detail::make_error(ErrorCode::timed_out));
      left = rest;
    }
    auto n = bridge_read(recv, buf.subspan(got), left);
    if (!n) return std::unexpected(n.error());
    // The subspan is never empty inside the loop, so 0 can only be the end of the stream. Bytes
    // read before a failure stay in buf, but their number is not reported.
    if (*n == 0) return std::unexpected(detail::make_error(ErrorCode::unexpected_end));
    got += *n;
  }
  return {};
}

Result<std::vector<std::uint8_t>> bridge_read_to_end(RecvStream& recv, std::size_t max_bytes,
                                                     Limit limit) {
  auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    Limit left;
    if (deadline) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (rest.count() <= 0) return std::unexpected(detail::make_error(ErrorCode::timed_out));
      left = rest;
    }
    auto n = bridge_read(recv, chunk, left);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    // Tested before appending, so out never exceeds max_bytes. With a maximum of 100, pieces of 60
    // and 40 pass and the call succeeds if the stream then ends; one more byte is an error and
    // what was read is dropped.
    if (out.size() + *n > max_bytes)
      return std::unexpected(
          detail::make_error(ErrorCode::invalid_input, "the stream is too long"));
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

Result<void> SendStream::write_blocking(std::span<const std::uint8_t> data) {
  return wait_result<void>(
      [&](auto done) {
        // The bytes are copied because write takes ownership of a vector; the caller's span need
        // only live until this call returns.
        write(std::vector<std::uint8_t>(data.begin(), data.end()), std::move(done));
      },
      std::nullopt);
}

Result<void> bridge_write_all(SendStream& send, std::span<const std::uint8_t> data) {
  if (on_transport_thread()) return std::unexpected(detail::make_error(ErrorCode::wrong_thread));
  return send.write_blocking(data);
}

Result<void> bridge_flush(SendStream& send) {
  // An empty write completes once the queue has room and fails on a broken stream.
  return wait_result<void>([&](auto done) { send.write({}, std::move(done)); }, std::nullopt);
}

Result<void> bridge_finish(SendStream& send) {
  return wait_result<void>([&](auto done) { send.finish(std::move(done)); }, std::nullopt);
}

Result<std::shared_ptr<Connection>> bridge_connect(Endpoint& endpoint, EndpointAddress address,
                                                   std::string alpn, Limit limit) {
  // A dial that runs out of time is abandoned, so the peer is not left with a connection later.
  return wait_accept<std::shared_ptr<Connection>>(
      [&](auto done, auto cancel) {
        // Moving out of the captured parameters is sound only because wait_accept calls this
        // starter once.
        endpoint.connect(std::move(address), std::move(alpn), std::move(done), std::move(cancel));
      },
      limit);
}

Result<std::shared_ptr<Connection>> bridge_accept(Endpoint& endpoint, Limit limit) {
  return wait_accept<std::shared_ptr<Connection>>(
      [&](auto done, auto cancel) { endpoint.accept(std::move(done), std::move(cancel)); }, limit);
}

Result<BiStream> bridge_open_bi(Connection& connection, Limit limit) {
  return wait_result<BiStream>([&](auto done) { connection.open_bi(std::move(done)); }, limit);
}

Result<BiStream> bridge_accept_bi(Connection& connection, Limit limit) {
  return wait_accept<BiStream>(
      [&](auto done, auto cancel) { connection.accept_bi(std::move(done), std::move(cancel)); },
      limit);
}

std::optional<CloseInfo> bridge_wait_closed(Connection& connection, Limit limit) {
  // The return type has no room for an error, so a call on the transport's thread looks the same
  // as a passed limit.
  if (on_transport_thread()) return std::nullopt;
  return wait_for<CloseInfo>(
      [&](auto done) {
        connection.on_closed([done = std::move(done)](const CloseInfo& info) { done(info); });
      },
      limit);
}

void bridge_close_endpoint(Endpoint& endpoint) {
  if (on_transport_thread()) {
    endpoint.close([] {});  // started, but not waited for: that would block the transport
    return;
  }
  // wait_for needs a value to store, and the close handler brings none.
  struct Done {};
  wait_for<Done>([&](auto done) { endpoint.close([done = std::move(done)] { done(Done{}); }); },
                 std::nullopt);
}

}  // namespace zelto::p2p
