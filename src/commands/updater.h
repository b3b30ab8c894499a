#pragma once
// The updater's commands: its status, the channel, the check of the feed and the installation.
#include <filesystem>
#include <optional>

#include "platform/window/app.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_updater_commands(app::CommandRegistry& registry);

// The updater's record for this run, managed by setup: the build's and the environment's settings,
// the running version, and events to the windows.
void manage_updater(window::App& app, const std::string& current_version);
// The same for the executable at `executable` in place of the running one's start-up path.
void manage_updater(window::App& app, const std::string& current_version,
                    std::optional<std::filesystem::path> executable);

// Run right before the package replaces the executable: the database is checkpointed and closed.
void db_close_hook(const window::App& app);

}  // namespace zelto::commands
