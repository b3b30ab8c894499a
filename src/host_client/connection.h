#pragma once
// One live client connection to a terminal host, over any byte stream: this machine's host over
// loopback TCP, or a paired machine's host over a peer-to-peer stream. Requests wait for their
// reply, posts expect none; a reader thread hands replies to their waiters and events and output to
// the connection's sink, a writer thread drains an unbounded queue so that posting never blocks.
//
// Locks: the pending table and the writer queue each have their own; neither is held while the
// other is taken, and the pending lock is never held while a message is queued.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/wire.h"
#include "platform/byte_stream.h"
#include "src/host_client/command_error.h"

namespace zelto::hosts {

using platform::ByteStream;

// The application-wide connection identity: 1, 2, 3, ... for local and paired connections alike.
std::uint64_t next_connection_identity();

using RequestResult = std::expected<host::Response, HostCommandError>;

struct ReplySlot;

// The waiting end of one request's reply.
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  // Blocks until the reply comes; connectionLost when the connection ended first.
  RequestResult wait();
  // None when nothing came within `limit`.
  std::optional<RequestResult> wait_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<ReplySlot> slot_;
};

class HostConnection;

// Where a connection's reader hands what is not a reply. Runs on the reader thread.
class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;
  // `connection` is the connection the event came on (to answer on it), when it still exists.
  virtual void relay_host_event(const host::Event& event,
                                const std::shared_ptr<HostConnection>& connection) = 0;
  virtual void relay_host_output(const host::OutputChunk& chunk) = 0;
};

// Runs once on the reader thread when the connection ends: true when it was lost, false when the
// application closed it.
using LostCallback = std::function<void(bool lost)>;

// What a connection is built from once its opening succeeded.
struct ConnectionParts {
  std::unique_ptr<ByteStream> reader;  // buffered, positioned after the host's hello
  std::unique_ptr<ByteStream> writer;
  std::function<void()> closer;  // shuts the stream down in both directions; the reader then ends
  std::string os;
  std::uint64_t identity = 0;
  std::shared_ptr<ConnectionSink> sink;
  LostCallback lost_callback;
};

// The reader of a connection has ended: its waiters are released and its lost callback has run.
// (The writer ends when the connection is dropped or a write fails.)
class ReaderEnded {
 public:
  void wait();
  bool done() const;
  void mark();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int ended_ = 0;
};

class HostConnection : public std::enable_shared_from_this<HostConnection> {
 public:
  struct Pending;
  struct Queue;
  struct Closer;

  // Starts the writer thread, then the reader thread.
  static std::shared_ptr<HostConnection> start(ConnectionParts parts);
  // Dropping the last reference closes the connection.
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  const std::string& os() const { return os_; }
  std::uint64_t identity() const { return identity_; }
  bool is_lost() const;

  // Registers the waiter before queueing, so a reply that comes back at once finds it. Fails with
  // connectionLost, sending nothing, once the connection is lost or its writer ended.
  std::expected<std::pair<std::uint64_t, ReplyReceiver>, HostCommandError> send_request(
      host::Request request);
  // send_request and wait_reply, without a deadline.
  RequestResult request_and_wait(host::Request request);
  // A waiter that gave up: its reply, should it still come, finds nobody and is dropped.
  void forget_request(std::uint64_t id);
  // Queues a post; only a writer that has ended fails it.
  std::expected<void, HostCommandError> post_request(host::Request request);
  // Marks the close as the application's own and shuts the stream down; the reader then ends and
  // the lost callback hears `false`.
  void close();

  std::shared_ptr<ReaderEnded> reader_ended() const { return reader_ended_; }

 private:
  explicit HostConnection(ConnectionParts& parts);

  std::string os_;
  std::uint64_t identity_;
  std::atomic<std::uint64_t> next_request_id_{1};
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<std::atomic<bool>> closing_;
  std::shared_ptr<Closer> closer_;
  std::shared_ptr<ReaderEnded> reader_ended_;
};

RequestResult wait_reply(ReplyReceiver& receiver);

// The client side of the opening over a stream split in halves: the greeting, the host's hello
// (frames of other kinds before it are skipped), the version rule, then `hello`. Errors are the
// command error of each step; `machine_name` names a paired machine in the version texts.
std::expected<host::HostHello, HostCommandError> open_host_connection(
    ByteStream& reader, ByteStream& writer, const host::ClientHello& hello,
    const std::optional<std::string>& machine_name);

}  // namespace zelto::hosts
