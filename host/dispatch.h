#pragma once
// The dispatcher: runs one request of a client (inline or on a worker thread), and routes the
// questions and runs that are answered later.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/clients.h"
#include "host/wire.h"

namespace zelto::host {

struct HostShared;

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
