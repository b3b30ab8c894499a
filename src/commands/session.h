#pragma once
// The files of a session, on the machine where the terminal runs: read a small text file, list a
// folder, and watch a path, each along the calling window's route of the terminal. A watch is told
// of changes on the front-end channel given with it, until it is ended by id, with its window or
// with its connection.
#include <cstdint>
#include <expected>
#include <memory>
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
using hosts::OutputChannel;

std::expected<host::TextFile, HostCommandError> read_text_file(
    HostState& state, const std::string& label, std::string terminal_id, std::string path,
    std::optional<std::uint64_t> max_bytes);

std::expected<std::vector<host::DirEntry>, HostCommandError> list_dir(
    HostState& state, const std::string& label, std::string terminal_id, std::string path,
    std::string query, std::optional<host::PathKind> kind);

// The watch is in the table before `watchPath` leaves; a refused request takes it out again. When
// the watch ended while the request was on its way, the host is told to drop the new one; the id
// is answered all the same.
std::expected<std::uint64_t, HostCommandError> watch_path_blocking(
    HostState& state, const std::string& terminal_id, const std::string& label,
    const std::string& path, std::shared_ptr<OutputChannel> on_change);

// Ends a watch of any window: none for an id not in the table, and nothing is sent then.
std::expected<void, HostCommandError> unwatch_path_blocking(HostState& state, std::uint64_t watch);

// The watch's entry, removed: its machine and connection identity.
std::optional<hosts::PathWatch> take_path_watch(HostState& state, std::uint64_t watch);

// Every watch of a destroyed window, ended as `unwatch_path_blocking` ends it.
void end_path_watches_of_window(HostState& state, const std::string& label);

void register_session_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
