#pragma once
// The front end's window commands: `new_window` (a task) and `window_reveal`,
// `window_claim_workspace` and `window_release_workspace` (answered at once).
#include <optional>
#include <string>

#include "platform/window/app.h"
#include "src/dispatcher/dispatcher.h"
#include "src/windows/window_registry.h"

namespace zelto::commands {

void register_window_commands(app::CommandRegistry& registry);

// None: the calling window holds the claim now. A label: that window holds it and was revealed.
std::optional<std::string> window_claim_workspace(const window::App& app,
                                                  const window::CallingWindow& caller,
                                                  WindowRegistry& registry,
                                                  const std::string& workspace_id);
void window_release_workspace(const window::CallingWindow& caller, WindowRegistry& registry,
                              const std::string& workspace_id);
void window_reveal(const window::App& app, const window::CallingWindow& caller);

}  // namespace zelto::commands
