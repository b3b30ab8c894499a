#pragma once
// Notifications of the desktop asked for by the page. A click on one brings forward the window
// that shows the notification's workspace, else the window that sent it, and hands that window
// the notification's target back as "os-notification-clicked".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/dispatcher/dispatcher.h"
#include "src/windows/window_registry.h"

namespace zelto::commands {

inline constexpr std::string_view kNotificationClickedEvent = "os-notification-clicked";

// Unicode white space removed from both ends.
std::string trim_white_space(std::string_view text);

// The label a click goes to: the holder of the target's string `workspaceId` when the workspace
// is claimed, else the sending window.
std::string notification_click_label(const WindowRegistry* registry, const std::string& sender,
                                     const std::optional<nlohmann::json>& target);

// The click: reveals the chosen window when it is open and sends it the event with the target
// (null without one), also when no window of that label is open.
void notification_clicked(const window::App& app, const std::string& sender,
                          const std::optional<nlohmann::json>& target);

void register_notification_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
