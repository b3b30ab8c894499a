#pragma once
// An in-memory stand-in for the peer-to-peer transport, with the same interface, for unit tests of
// code written against it (pairing, host connections). Endpoints of one FakeNetwork reach each
// other by endpoint id alone; ids are "proved" by construction. Handlers run on the network's own
// thread, as they would on the transport's, so the blocking bridge works the same way.
//
// It keeps the transport's observable rules: the dialed id is the id the peer has, the ALPN must be
// one the listener accepts, a stream reaches the peer with its first byte or its finish, close
// codes and reasons reach the peer, dropping the last handle closes with code 0, and closing an
// endpoint ends its connections.
#include <memory>

#include "platform/p2p/discovery.h"
#include "platform/p2p/p2p.h"

namespace zelto::p2p {

class FakeNetwork {
 public:
  FakeNetwork();
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  // A new endpoint on this network with the key's endpoint id and the ALPNs it accepts.
  std::shared_ptr<Endpoint> endpoint(const SecretKey& key, std::vector<std::string> alpns);
  // While an id is unreachable, dials to it fail with `timed_out`, as dials to a machine that does
  // not answer do (so do dials to ids that have no endpoint here).
  void set_reachable(const EndpointId& id, bool reachable);
  // Every dial made on this network so far, also the failed ones.
  std::size_t dials() const;
  // The paths of connections dialed from `dialer` to `acceptor`, now and for later dials; watchers
  // of open ones hear the new list. By default a connection has one selected direct path.
  void set_paths(const EndpointId& dialer, const EndpointId& acceptor, std::vector<PathInfo> paths);
  // A local discovery on this network announcing `id`. Every discovery here hears of every other
  // one, and of itself, at once: when it starts, when its user data changes, and when it closes.
  // Events are pushed on the thread that caused them.
  std::shared_ptr<Discovery> discovery(const EndpointId& id,
                                       std::optional<std::string> user_data = {});

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::shared_ptr<struct FakeDiscoveries> discoveries_;
};

}  // namespace zelto::p2p
