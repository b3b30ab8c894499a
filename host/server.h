#pragma once
// Serving one client: the connection thread that reads its frames, its outgoing side
// (host/clients.h), and the hand-over of requests to the dispatcher (host/dispatch.h) inline or on
// worker threads. The same code serves a local client over a loopback socket and a paired
// machine's client over a peer-to-peer stream.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/clients.h"
#include "host/wire.h"
#include "platform/socket.h"

namespace zelto::host {

struct HostShared;

// Slow requests of one client that may run on worker threads at the same time.
inline constexpr int kMaxWorkersPerClient = 16;
// A local connection has this long from its accept to end its token line.
inline constexpr std::chrono::seconds kTokenLineLimit{5};
// Local connections that may wait for their token line at once; a newer one cuts the oldest.
inline constexpr std::size_t kTokenlessMax = 32;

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
// frame flushed, the client carrying the machine's identity. Takes the next client id; the
// machine is no longer recorded as departed from the greeting on.
void serve_remote_client(std::shared_ptr<HostShared> host, ByteStream& receive,
                         std::unique_ptr<ByteStream> send, std::string machine,
                         std::function<void()> cut);
// A paired machine is gone for good (unpaired): its departure is recorded.
void forget_remote_machine(HostShared& host, const std::string& machine);

// The token line matches: equal lengths, and every byte compared whatever differs first.
bool token_matches(std::string_view line, std::string_view token);

// Enters the client in the client table.
void register_client(HostShared& host, const ClientRef& client);
// Settles what a client whose connection ended leaves behind.
void forget_client(HostShared& host, std::uint64_t client_id);

}  // namespace zelto::host
