#pragma once
// The clients as the rest of the host sees them: where everything for one client goes, and the
// outgoing side of one connection with its writer thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/wire.h"

namespace zelto::host {

// Everything the host hands to a client.
using OutgoingItem = std::variant<HostHello, ReplyMessage, Event, OutputChunk>;

// Appends the item as one frame: hello, reply and event as JSON (kind 1), output as kind 2 or 3.
// Nothing is appended on failure (a payload above the frame limit).
std::expected<void, IoError> write_outgoing_item(std::string& buffer, const OutgoingItem& item);

// A client that has this many bytes of frames queued and not yet written is given up.
inline constexpr std::uint64_t kMaxPendingBytes = 64ull * 1024 * 1024;
// Where everything for one client goes. Every operation may be called from any thread at any time
// and never blocks; a client that is gone or too far behind refuses.
class ClientSink {
 public:
  virtual ~ClientSink() = default;
  virtual bool send_item(const Event& event) = 0;
  // Keeps only the newest undelivered status per terminal.
  virtual void queue_program_status(const ProgramStatus& status, bool replayed) = 0;
  virtual bool send_reply(std::uint64_t request_id, const Reply& reply) = 0;
  // True when queued: only then does the reader move its sequence number on.
  virtual bool send_output(const OutputChunk& chunk) = 0;
  // The client is served no more.
  virtual bool dead() const = 0;
};

// One connected client as the rest of the host sees it. Copies share the sink.
struct ClientRef {
  std::optional<std::string> name;  // from the hello
  std::uint64_t client_id = 0;
  std::shared_ptr<ClientSink> sink;
  std::optional<std::string> machine;  // the paired machine's identity; none for local clients
  bool zelto = false;                  // an application instance (from the hello)
};

// The outgoing side of one client and its writer thread. The writer ends when it fails to write,
// when the client is given up, or when every reference to this sink is gone and the queue is
// written out.
class QueuedSink final : public ClientSink {
 public:
  struct State;

  // Starts the writer on `stream`. `cut` ends the whole connection so its reader stops; it is
  // called once, from whichever thread gives the client up. `flush_each_frame`: a stream that
  // buffers (a peer-to-peer stream) is flushed after every frame.
  static std::shared_ptr<QueuedSink> start(std::unique_ptr<ByteStream> stream,
                                           std::function<void()> cut, bool flush_each_frame);
  explicit QueuedSink(std::shared_ptr<State> state);
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  bool send_item(const Event& event) override;
  void queue_program_status(const ProgramStatus& status, bool replayed) override;
  bool send_reply(std::uint64_t request_id, const Reply& reply) override;
  bool send_output(const OutputChunk& chunk) override;
  bool dead() const override;

  // The one way items enter the queue.
  bool send_to_client(const OutgoingItem& item);
  // Queues a frame already encoded, under the same rules. The queue and its writer do not care
  // which way frames go, so a client's own connection to a host can queue its requests here.
  bool queue_frame(std::string frame);
  std::uint64_t pending_bytes() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelto::host
