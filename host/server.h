#pragma once
// Serving one client: the connection thread that reads its frames, the outgoing side with its
// writer thread, the hand-over of requests to the dispatcher (inline or on worker threads), and the
// dispatcher itself. The same code serves a local client over a loopback socket and a paired
// machine's client over a peer-to-peer stream.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/wire.h"
#include "platform/socket.h"

namespace zelto::host {

struct HostShared;

// Everything the host hands to a client.
using OutgoingItem = std::variant<HostHello, ReplyMessage, Event, OutputChunk>;

// Appends the item as one frame: hello, reply and event as JSON (kind 1), output as kind 2 or 3.
// Nothing is appended on failure (a payload above the frame limit).
std::expected<void, IoError> write_outgoing_item(std::string& buffer, const OutgoingItem& item);

// A client that has this many bytes of frames queued and not yet written is given up.
inline constexpr std::uint64_t kMaxPendingBytes = 64ull * 1024 * 1024;
// Slow requests of one client that may run on worker threads at the same time.
inline constexpr int kMaxWorkersPerClient = 16;
// A local connection has this long from its accept to end its token line.
inline constexpr std::chrono::seconds kTokenLineLimit{5};
// Local connections that may wait for their token line at once; a newer one is closed at once.
inline constexpr std::size_t kTokenlessMax = 32;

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

// How one admitted stream is served.
struct StreamServing {
  std::uint64_t client_id = 0;
  std::optional<std::string> machine;  // set for a paired machine's stream
  bool flush_each_frame = false;
  std::function<void()> cut;  // ends the connection (shuts the socket or stream down)
};

// The body of a local client's connection thread: token line (5 s per read), then the opening and
// serving. Every failure only ends the connection.
void serve_client(platform::Socket socket, std::uint64_t client_id, std::string token,
                  std::shared_ptr<HostShared> host);

// Opening (greeting, hellos, version rule) and serving over a stream split in a reading half (kept
// by the calling thread) and a writing half (given to the writer after the opening). Returns when
// the client's frames end; the client is then forgotten.
void serve_stream(std::shared_ptr<HostShared> host, ByteStream& read_half,
                  std::unique_ptr<ByteStream> write_half, StreamServing serving);

// A paired machine's stream, served from the greeting on: no token line, no time limits, each
// frame flushed, the client carrying the machine's identity. Takes the next client id.
void serve_remote_client(std::shared_ptr<HostShared> host, ByteStream& receive,
                         std::unique_ptr<ByteStream> send, std::string machine,
                         std::function<void()> cut);
// A paired machine is gone for good (unpaired): its departure is recorded.
void forget_remote_machine(HostShared& host, const std::string& machine);

// The token line matches: equal lengths, and every byte compared whatever differs first.
bool token_matches(std::string_view line, std::string_view token);

// Enters the client in the client table (a paired machine leaves the departed machines first).
void register_client(HostShared& host, const ClientRef& client);
// Settles what a client whose connection ended leaves behind.
void forget_client(HostShared& host, std::uint64_t client_id);

// Whether a kind runs on a worker thread (when one of the client's 16 is free) rather than on the
// connection thread.
bool runs_on_worker(const Request& request);

// One request handed over by a connection.
struct RequestWork {
  std::shared_ptr<HostShared> host;
  ClientRef sender;
  Request request;
  std::optional<std::uint64_t> id;  // none for a post
  bool counts_in_flight = false;
  std::shared_ptr<std::atomic<int>> in_flight;
};

// Dispatches, replies (a request) or logs a failure (a post), then frees the in-flight place.
void handle_request(RequestWork work);

// Runs one request for `sender` and returns its result. Never blocks on the network.
Reply dispatch_request(HostShared& host, const ClientRef& sender, const Request& request);

// Questions with an id: routed to the client that must answer; the reply comes when it answers.
void route_ask(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Ask& ask);
// Runs with an id: answered by the command runner.
void start_run(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Run& run);

}  // namespace zelto::host
