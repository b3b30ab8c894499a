#pragma once
// Which window the user worked in last, and which window shows which workspace. News meant for
// the user (a second start's action, an update, a pairing request) goes to the most recently
// focused window; a workspace is shown by one window only. The window-event handler keeps both
// current and, when a window is destroyed, drops everything else that still names it.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/app.h"

namespace zelto::commands {

// Managed state, registered at start-up and always present. One lock, held only for the list or
// map work of each operation.
class WindowRegistry {
 public:
  // A window gained the focus: its label moves to (or joins at) the end of the focus order.
  void focus_gained(std::string_view label);
  // The label of the most recently focused window that has not been destroyed since.
  std::optional<std::string> last_focused_window_label() const;
  std::vector<std::string> focus_order() const;

  // The claim of `workspace` for `label`: none when `label` holds it now (taken or already its
  // own), else the label of the window that holds it, unchanged.
  std::optional<std::string> claim(std::string_view workspace, std::string_view label);
  // Drops the claim only when `label` holds it.
  void release(std::string_view workspace, std::string_view label);
  std::optional<std::string> claim_holder(std::string_view workspace) const;

  // A destroyed window's claims and focus entry go.
  void forget_window(std::string_view label);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> focus_;  // the last element was focused most recently
  std::map<std::string, std::string, std::less<>> claims_;
};

WindowRegistry& window_registry_state(const window::App& app);

// The open window of that label, or none.
std::optional<window::Window> webview_window_by_label(const window::App& app,
                                                      std::string_view label);

// Sends an event meant for the user: to the most recently focused window, or to every window when
// none has had the focus yet. A label whose window has closed means the event reaches no window.
void emit_to_user_window(const window::App& app, std::string_view event,
                         const nlohmann::json& payload);

// What other modules drop when a window is destroyed, in this order, each given the label. Each
// module sets its step at start-up; an unset step is skipped. A step does its own locking and
// releases its locks before it returns; its failures are its own.
struct WindowDestroyedSteps {
  std::function<void(const std::string&)> drop_quit_requests;        // the quit negotiation
  std::function<void(const std::string&)> drop_terminals_shown;      // client table entries
  std::function<void(const std::string&)> drop_terminal_routes;      // routes and their streams
  std::function<void(const std::string&)> drop_watch_routes;         // watch routes and streams
  std::function<void(const std::string&)> end_path_watches;          // path watches of the window
  std::function<void(const std::string&)> tell_hosts_window_closed;  // `windowClosed` to hosts
  std::function<void(const std::string&)> close_pairing_window;      // pairing window of the label
};

// Runs the steps of a destroyed window, then forgets it in the registry.
void clean_up_destroyed_window(const window::App& app, const std::string& label);

// The window-event hook: a focus gain updates the focus order, a destruction cleans up; every
// other event is left to others (the window state file keeps sizes and places).
void handle_window_event(window::App& app, const window::Window& window,
                         window::WindowEvent& event);

}  // namespace zelto::commands
