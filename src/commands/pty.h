#pragma once
// The terminal commands of a window: spawn a shell on this machine's host or attach to a running
// session (the window becomes its owner), type and resize along the terminal's route, watch,
// unwatch and follow a session, and stop others reading along.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "host/wire_records.h"
#include "host/wire_responses.h"
#include "src/hosts/host_state.h"
#include "src/lib/dispatcher.h"

namespace zelto::commands {

using hosts::HostCommandError;
using hosts::HostState;
using hosts::OutputChannel;

// The host work of each command, for the window `label`. On failure nothing registered stays
// behind: the stream is forgotten and a displaced route is back in place.
std::expected<std::optional<std::uint32_t>, HostCommandError> spawn_terminal(
    HostState& state, const std::string& label, host::SpawnOptions options,
    std::shared_ptr<OutputChannel> channel);
std::expected<host::SessionInfo, HostCommandError> attach_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine, std::shared_ptr<OutputChannel> channel);
// A second watch of the same window and terminal replaces the first.
std::expected<host::SessionInfo, HostCommandError> watch_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine, std::shared_ptr<OutputChannel> channel);
std::expected<void, HostCommandError> unwatch_terminal(HostState& state, const std::string& label,
                                                       const std::string& terminal_id,
                                                       const std::optional<std::string>& machine);
std::expected<host::SessionView, HostCommandError> follow_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine);
std::expected<void, HostCommandError> stop_read_along(HostState& state, const std::string& label,
                                                      const std::string& terminal_id);

void register_pty_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
