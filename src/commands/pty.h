#pragma once
// The terminal commands of a window: spawn a shell on this machine's host or attach to a running
// session (the window becomes its owner), type and resize along the terminal's route, watch,
// unwatch and follow a session, and stop others reading along.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/wire_records.h"
#include "host/wire_responses.h"
#include "src/dispatcher/dispatcher.h"
#include "src/host_client/host_state.h"

namespace zelto::commands {

using hosts::HostCommandError;
using hosts::HostState;
using hosts::OutputChannel;

// Makes git in the shell ask this program for credentials: the helper's executable and one more
// GIT_CONFIG include (of the sign-ins' gitconfig in `data_dir`) after the entries the profile's
// environment, else this process's, already counts. The env map is created even when the
// executable is unknown; nothing else of the profile changes.
void add_git_credential_env(host::ShellProfile& profile, const std::filesystem::path& data_dir,
                            const std::optional<std::filesystem::path>& executable);
// The folder of git's include file: the sign-ins' folder, else (no sign-ins in this process) the
// one of the host's endpoint file.
std::optional<std::filesystem::path> git_config_folder(const window::App& app);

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
