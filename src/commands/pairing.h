#pragma once
// The pairing commands of the front end, the application's reports of the pairing service to its
// windows, and the pairing state's place in start-up and exit.
#include <memory>

#include "host/host_shared.h"
#include "platform/window/app.h"
#include "src/dispatcher/dispatcher.h"
#include "src/pairing/mod.h"

namespace zelto::commands {

void register_pairing_commands(app::CommandRegistry& registry);

// "pairing-asked" and "pairing-request" go to the window the user worked in last (every window when
// none is known); "pairing-request-ended" and "pairing-changed" to every window. A removed machine
// loses this application's host connection to it.
std::shared_ptr<pairing::PairingEvents> make_pairing_events(window::App app);

// A paired machine was removed: this application's own connection to that machine's host ends.
void machine_removed_task(window::App app, std::string endpoint_id);

// Setup, after the host state: the managed PairingState, with a service when `local_host` runs in
// this process and the pairing folder is known; the transport is the application's QUIC endpoint
// unless one is given. A destroyed window lets go of the pairing window.
void manage_pairing_state(window::App& app, std::shared_ptr<host::HostShared> local_host,
                          std::shared_ptr<pairing::PairingTransport> transport = {});

// The exit: pairing switched off and the endpoint closed, waited for on this thread.
void disable_pairing_at_exit(window::App& app);

}  // namespace zelto::commands
