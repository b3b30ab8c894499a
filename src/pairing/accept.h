#pragma once
// What happens to the connections other machines open to this machine's endpoint. On
// `zelto/host/1` only paired machines are served, by the terminal host's server for paired
// machines; everyone else is refused before a byte reaches the host. On `zelto/pair/1` the first
// message decides: a pairing exchange (handshake.h) or the end of a pairing (unpair.h).
//
// Every admission rests on the remote id that the transport authenticated; the transport's limits
// (incoming connections, per remote id, handshake time) bound what an unpaired machine can start.
#include <memory>

#include "src/pairing/mod.h"

namespace zelto::pairing {

// The accept loop of one endpoint: one task per connection, until the endpoint is closed.
Task<void> accept_pairing_connections(std::shared_ptr<p2p::Endpoint> endpoint,
                                      std::weak_ptr<PairingService> service);
Task<void> handle_incoming_connection(std::shared_ptr<PairingService> service, p2p::EndpointId own,
                                      std::shared_ptr<p2p::Connection> connection);
// Through the paired list's cache; an unreadable list pairs nobody.
bool is_paired_endpoint(PairingService& service, const p2p::EndpointId& id);

}  // namespace zelto::pairing
