#pragma once
// Connecting to a paired machine's terminal host: a QUIC connection on `zelto/host/1`, the one
// stream the other machine's host opens on it, and the host protocol's opening over that stream
// (no token line), after which the connection is used like the one to this machine's host.
//
// A disconnect always wins over an attempt in progress: the attempt remembers the entry's
// generation and installs nothing once it has changed.
//
// RemoteEntry's fields as used here: `dial_lock` is the connect lock, `dials_in_progress` the
// attempts count, `attempt_generation` the generation, `pending_dial` the cancel handle.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/p2p/p2p.h"
#include "src/host_client/command_error.h"
#include "src/host_client/paired_dial.h"
#include "src/pairing/mod.h"

namespace zelto::hosts {
class HostState;
}

namespace zelto::pairing {

// Connecting and accepting the host's stream together.
inline constexpr std::chrono::seconds kHostConnectLimit{20};

// The peer-to-peer connection of one attempt, shared by the connect task, the cancel handles and
// the finished HostConnection; whoever closes takes it out.
class ConnectionSlot {
 public:
  void put(std::shared_ptr<p2p::Connection> connection);
  std::shared_ptr<p2p::Connection> take();
  std::shared_ptr<p2p::Connection> peek();

 private:
  std::mutex mutex_;
  std::shared_ptr<p2p::Connection> connection_;
};

// Connects on zelto/host/1 and accepts the stream the other machine opens (this side opens none),
// within 20 s. `name` is the machine's stored name, used in every text.
Task<std::expected<p2p::BiStream, hosts::HostCommandError>> connect_paired_host(
    std::string name, std::shared_ptr<p2p::Endpoint> endpoint, std::shared_ptr<ConnectionSlot> slot,
    p2p::EndpointAddress address, Clock& clock);

// Keeps the entry's way current with the connection's selected path, announcing each switch;
// ends with the connection. The callbacks run on the transport's thread.
void watch_connection_paths(const std::shared_ptr<p2p::Connection>& connection, std::string host_id,
                            std::weak_ptr<hosts::HostState> hosts);

// The blocking attempt. Must not run on a thread of the asynchronous run time (nor the
// transport's). The answer is the host's operating-system text.
std::expected<std::string, hosts::HostCommandError> dial_paired_host(
    const std::shared_ptr<hosts::HostState>& hosts, const std::string& host_id,
    PairingService& service);

// What host_connect runs on the blocking pool.
std::expected<std::string, hosts::HostCommandError> host_connect_blocking(
    const std::shared_ptr<hosts::HostState>& hosts, const std::string& host_id,
    PairingService& service);

// The implementation host_connect borrows; without a service every call is refused with the
// "Pairing does not work" text.
std::shared_ptr<hosts::PairedHostDial> make_paired_host_dial(
    std::weak_ptr<hosts::HostState> hosts, std::shared_ptr<PairingService> service);

}  // namespace zelto::pairing
