#pragma once
// The updater's commands: its status, the channel and the check of the feed.
#include "platform/window/app.h"
#include "src/lib/dispatcher.h"

namespace zelto::commands {

void register_updater_commands(app::CommandRegistry& registry);

// The updater's record for this run, managed by setup: the build's and the environment's settings,
// the running version, and events to the windows.
void manage_updater(window::App& app, const std::string& current_version);

}  // namespace zelto::commands
