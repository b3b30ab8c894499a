#pragma once
// The application's windows: how they are named, the one builder every window comes from, new
// windows on request, and bringing the application to the user (show and focus a window, or open
// one when none is left).
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window/app.h"

namespace zelto::commands {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kQuittingText = "Zelto is quitting.";

// "win-" and the milliseconds since the Unix epoch of `now` (0 before the epoch).
std::string window_label_at(std::chrono::system_clock::time_point now);

// The label for a new window made at `now`: `window_label_at(now)`, or, when a window of that
// label is open already (two windows in one millisecond), the first later millisecond that is free.
std::string new_window_label(const window::App& app, std::chrono::system_clock::time_point now);

// Whether windows may be made: none while the quit negotiation runs or after it was accepted.
// The quit negotiation registers this state with its reading of the quitting flag; without it
// nothing is quitting.
struct WindowCreationGate {
  std::function<bool()> quitting;
};

// The settings of every window, `main` included: the front end's page, no title, 800 x 600 (or
// the size and place kept from the last run), hidden, no system decorations, background 0E1925.
window::WindowOptions main_window_options(const window::App& app, std::string label);

// Builds a hidden window of that label; the shell's error text when it refuses.
std::expected<window::Window, std::string> build_main_window(window::App& app, std::string label);

// Refuses while quitting; otherwise builds a window with a new `win-` label and reveals it.
std::expected<window::Window, std::string> create_main_window(window::App& app);

// Unminimises, shows and focuses, in that order; failures are ignored.
void reveal_window(const window::Window& window);

// Whether the window is visible; false when the question fails.
bool is_window_visible(const window::Window& window);

std::map<std::string, window::Window> collect_webview_windows(const window::App& app);

// The most recently focused window that is still open, else the first window of the list.
std::optional<window::Window> focused_or_any_window(const window::App& app);

// Shows every hidden window and brings the user's window to the front, or creates a window when
// none is open (a failure is only logged).
void show_main_window(window::App& app);

}  // namespace zelto::commands
