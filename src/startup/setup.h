#pragma once
// The setup step: run once on the UI thread after the shell's services and before the first event.
// It brings up what needs a running application, in an order that carries its dependencies: the
// shell start-up log folder (handed to the host's shells), this machine's host with `host.json`
// and the starter, the managed state the windows' commands look up, and the first window.
#include <spdlog/common.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "host/local_host.h"
#include "platform/window/app.h"
#include "src/cli/cli.h"

namespace zelto::app {

// Where shells write their start-up logs; present only at debug or trace.
struct ShellBootstrapLogDir {
  std::optional<std::filesystem::path> folder;
};

// What the start of this machine's host gave: the running host, or the text of the error that
// kept it from starting. The host client's state takes it over when it lands; the exit needs the
// host's endpoint file and token from here.
struct LocalHostStart {
  std::expected<host::LocalHost, std::string> outcome;
};

// Files older than this in the shell start-up log folder go at the next start.
inline constexpr std::chrono::seconds kShellBootstrapLogMaxAge{604'800};

// Deletes the folder's files (not its subfolders) whose last change lies more than 7 days, in
// whole seconds, before `now`; files dated after `now` and anything unreadable stay.
void prune_shell_bootstrap_logs(const std::filesystem::path& folder,
                                std::filesystem::file_time_type now);
void prune_shell_bootstrap_logs(const std::filesystem::path& folder);

// `shell-bootstrap` in the log folder, created, when the most verbose level any target may reach
// is debug or trace; none otherwise or when it cannot be made.
std::optional<std::filesystem::path> make_shell_bootstrap_log_dir(
    spdlog::level::level_enum max_level);

std::expected<void, std::string> setup_app(window::App& app, const cli::Cli& cli);

}  // namespace zelto::app
