#pragma once
// What host_connect borrows from the pairing module: the dial to a paired machine's host. The
// pairing module manages an implementation beside its own state (src/pairing/dial.h).
#include <expected>
#include <string>

#include "src/host_client/command_error.h"

namespace zelto::hosts {

class PairedHostDial {
 public:
  virtual ~PairedHostDial() = default;
  // Blocking. pairingOff when the pairing service could not be set up; otherwise the dial, which
  // keeps the machine's RemoteEntry (dials in progress, attempt generation, pending dial handle)
  // and stores the new connection there: the os its host named in its hello, or the dial's error.
  virtual std::expected<std::string, HostCommandError> connect_paired_host(
      const std::string& machine_id) = 0;
};

}  // namespace zelto::hosts
