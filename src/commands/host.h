#pragma once
// The host-level commands of a window: connecting to and disconnecting from paired machines'
// hosts, their connection states, the sessions of any host and the killing of one, the program
// statuses of the window's terminals and whether this machine's host shares its statuses.
#include <expected>
#include <optional>
#include <string>

#include "host/wire_responses.h"
#include "src/dispatcher/dispatcher.h"
#include "src/host_client/host_state.h"

namespace zelto::commands {

// The host's session records as a window sees them: each with `shownInThisWindow`, true when this
// application's connection holds the session and the terminal's route names `window_label`.
app::Json session_info_json(hosts::HostState& state, const host::SessionInfo& info,
                            std::string_view window_label);

// {id: RemoteState} of every paired machine that is connected or connecting.
app::Json host_connections_json(hosts::HostState& state);

// Kills the session on `machine`'s host; after a reply or the host's sessionNotFound, the
// terminal's route to that host is forgotten and its window hears killedByAnotherClient.
std::expected<void, hosts::HostCommandError> kill_host_session(
    hosts::HostState& state, const std::optional<std::string>& machine,
    const std::string& terminal_id);

void register_host_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
