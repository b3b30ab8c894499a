#pragma once
// Commands on a terminal a window already shows: where it sits in the window's layout, an action
// of its shell's line editor, and the window's pane of it closed (the terminal runs on).
#include <expected>
#include <optional>
#include <string>

#include "host/wire_records.h"
#include "src/dispatcher/dispatcher.h"
#include "src/host_client/host_state.h"

namespace zelto::commands {

using hosts::HostCommandError;
using hosts::HostState;

// To the host `machine` names (none: this machine's), not along the terminal's route.
std::expected<void, HostCommandError> place_terminal(HostState& state, const std::string& label,
                                                     const std::optional<std::string>& machine,
                                                     std::string terminal_id,
                                                     host::SessionPlacement placement);

// Along the calling window's route; the payload passes as the front end encoded it.
std::expected<void, HostCommandError> run_line_editor_action(
    HostState& state, const std::string& label, std::string terminal_id, std::string action,
    std::optional<std::string> payload_json);

// Forgets, for the window, the terminal's route (with its output stream), its watch (with its
// stream) and its entry among the terminals shown elsewhere, then posts `paneClosed` to the host
// `machine` names. The local part stays done when the post fails.
std::expected<void, HostCommandError> pane_closed_blocking(
    HostState& state, const std::string& terminal_id, const std::string& label,
    const std::optional<std::string>& machine);

void register_pty_pane_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
