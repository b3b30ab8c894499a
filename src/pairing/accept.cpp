#include "src/pairing/accept.h"

#include <sodium.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "host/server.h"
#include "platform/p2p/stream_bytes.h"
#include "src/pairing/frame.h"
#include "src/pairing/handshake.h"
#include "src/pairing/unpair.h"

namespace zelto::pairing {

using namespace asio::experimental::awaitable_operators;

bool is_paired_endpoint(PairingService& service, const p2p::EndpointId& id) {
  return service.paired_store.with_cache([&](PairedCache& cache) {
    auto list = read_paired_file(service.paired_store, cache);
    if (!list) return false;
    bool found = false;
    for (const auto& machine : **list)
      found |= sodium_memcmp(machine.endpoint_id.data(), id.data(), id.size()) == 0;
    return found;
  });
}

Task<void> accept_pairing_connections(std::shared_ptr<p2p::Endpoint> endpoint,
                                      std::weak_ptr<PairingService> weak) {
  const auto own = endpoint->id();
  for (;;) {
    auto accept = async_accept(*endpoint);
    auto connection = co_await std::move(accept);
    // The transport fails an accept only once the endpoint is closed.
    if (!connection) co_return;
    auto service = weak.lock();
    if (!service) co_return;
    spawn_task(service->executor, handle_incoming_connection(service, own, std::move(*connection)),
               asio::detached);
  }
}

namespace {

// Runs the host's server for one paired machine on the blocking pool and waits for it to end.
Task<void> serve_on_blocking_pool(PairingService& service, p2p::BiStream stream,
                                  std::weak_ptr<p2p::Connection> connection, std::string machine) {
  auto host = service.local_host;
  if (!host) co_return;
  auto serving = detail::await_signal([&service, host, stream, connection, machine](auto done) {
    service.run_blocking([host, stream, connection, machine, done = std::move(done)] {
      try {
        p2p::P2pByteStream receive(stream.recv, nullptr);
        host::serve_remote_client(host, receive,
                                  std::make_unique<p2p::P2pByteStream>(nullptr, stream.send),
                                  machine, [connection] {
                                    if (auto c = connection.lock())
                                      close_connection(*c, kCloseDone);
                                  });
      } catch (...) {
        // The server's failure ends its connection like any other end.
      }
      done();
    });
  });
  co_await std::move(serving);
}

Task<void> host_steps(std::shared_ptr<PairingService> service,
                      std::shared_ptr<p2p::Connection> connection) {
  const auto remote = connection->remote_id();
  // 1. Listed before the admission, so that a cut-off finds every connection still handled.
  {
    std::lock_guard lock(service->served_mutex);
    service->served_links.push_back(ServedLink{connection, remote});
  }
  auto remove = [&] {
    std::lock_guard lock(service->served_mutex);
    std::erase_if(service->served_links,
                  [&](const ServedLink& link) { return link.connection == connection; });
  };
  // 2.
  if (!is_paired_endpoint(*service, remote)) {
    close_connection(*connection, kCloseRefused);
    remove();
    co_return;
  }
  // 3. This side opens the stream; the host's greeting is its first byte.
  auto open = async_open_bi(*connection);
  auto stream = co_await std::move(open);
  if (!stream) {
    remove();
    co_return;
  }
  // 4-5.
  const auto machine = p2p::endpoint_id_to_hex(remote);
  auto serving = serve_on_blocking_pool(*service, std::move(*stream), connection, machine);
  co_await std::move(serving);
  close_connection(*connection, kCloseDone);
  // 6. Removed while it was served: the host lets go of it now that its last connection ended.
  if (!is_paired_endpoint(*service, remote) && service->local_host)
    host::forget_remote_machine(*service->local_host, machine);
  // 7.
  remove();
}

// Failures here are neither logged nor told to the peer, which sees its reads fail or time out.
Task<void> pair_steps(std::shared_ptr<PairingService> service, p2p::EndpointId own,
                      std::shared_ptr<p2p::Connection> connection) {
  // 1. The endpoint is not reopened under an exchange.
  auto gate = service->reconcile_gate.read();
  auto held = co_await std::move(gate);
  // 2. The stream within 10 s ("no request in time").
  const auto deadline = deadline_after(service->clock, kShortLimit);
  auto accept = async_accept_bi(*connection) || service->clock.wait_until(deadline);
  auto accepted = co_await std::move(accept);
  if (accepted.index() == 1) co_return;
  auto& stream = std::get<0>(accepted);
  if (!stream) co_return;
  PairingLink link{connection, std::move(stream->send), std::move(stream->recv)};
  // 3.
  auto read = read_message_with_timeout(*link.recv, kShortLimit, service->clock);
  auto first = co_await std::move(read);
  if (!first) co_return;
  // 4.
  if (auto* pair = std::get_if<Pair>(&*first)) {
    auto answering = answer_pairing(service, own, link, std::move(*pair));
    co_await std::move(answering);
  } else if (std::holds_alternative<Unpair>(*first)) {
    auto receiving = receive_unpair(service, link);
    co_await std::move(receiving);
  }
  // 5. The gate goes with `held`.
}

}  // namespace

Task<void> handle_incoming_connection(std::shared_ptr<PairingService> service, p2p::EndpointId own,
                                      std::shared_ptr<p2p::Connection> connection) {
  // The transport hands over connections whose handshake is complete; the endpoint accepts only
  // its two ALPNs.
  if (connection->alpn() == kHostAlpn) {
    auto host = host_steps(std::move(service), std::move(connection));
    co_await std::move(host);
  } else {
    auto pair = pair_steps(std::move(service), own, std::move(connection));
    co_await std::move(pair);
  }
}

}  // namespace zelto::pairing
