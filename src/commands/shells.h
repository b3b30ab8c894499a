#pragma once
// The shells a host can start: the shells installed on this machine, the profiles this machine
// offers to paired machines (each given the git credential variables first), a shell started from
// a paired machine's offer, and the shell-integration scripts handed to this machine's host.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/wire_records.h"
#include "host/wire_responses.h"
#include "src/dispatcher/dispatcher.h"
#include "src/host_client/host_state.h"

namespace zelto::commands {

using hosts::HostCommandError;
using hosts::HostState;

std::expected<std::vector<host::ShellInfo>, HostCommandError> list_shells(HostState& state);

// Every profile's env gets the git credential variables (the env created when absent), then the
// offer goes to this machine's host; any reply counts.
std::expected<void, HostCommandError> offer_profiles(
    HostState& state, std::vector<host::OfferedProfile> profiles,
    std::optional<std::string> default_profile,
    std::optional<std::filesystem::path> git_folder = std::nullopt);

// The new terminal's id, chosen by the paired machine's host.
std::expected<std::string, HostCommandError> start_shell(HostState& state,
                                                         const std::string& machine,
                                                         std::optional<std::string> profile,
                                                         std::optional<std::string> working_dir);

std::expected<void, HostCommandError> install_shell_integration(
    HostState& state, std::string version, std::vector<host::IntegrationFile> files);

void register_shell_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
