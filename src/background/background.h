#pragma once
// Background mode: while it is on, closing the last window leaves the application running,
// reachable through its tray icon, and it starts at login. The front end switches it with
// `background_set` following the user's setting, and asks `background_hide_window` to hide a
// window instead of closing it.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop/autostart.h"
#include "platform/desktop/tray.h"
#include "platform/window/app.h"

namespace zelto::background {

inline constexpr std::string_view kTrayId = "background";
inline constexpr std::string_view kOpenItem = "background-open";
inline constexpr std::string_view kQuitItem = "background-quit";

enum class Mode { not_set, off, on };

// Managed state, registered at setup. One lock, held while the tray is removed and rebuilt; the
// tray is touched on the UI thread only.
class BackgroundState {
 public:
  Mode mode() const;
  // Background mode is on and the tray icon exists: the exit of closing the last window is held.
  bool keeps_running() const;
  bool tray_exists() const;

 private:
  friend void background_set(window::App& app, bool on);
  mutable std::mutex mutex_;
  Mode mode_ = Mode::not_set;
  std::unique_ptr<desktop::Tray> tray_;
};

// The start-at-login service, registered at start-up: the autostart entry's manager, or why
// there is none (no home folder).
struct StartAtLoginService {
  std::expected<desktop::StartAtLogin, std::string> manager;
};
std::shared_ptr<StartAtLoginService> make_start_at_login_service();

// Enables or disables start at login; a failure is logged at `background`:
// "Start at login could not be changed: {}".
void set_start_at_login(const window::App& app, bool enable);

// UI thread. A value equal to the current one changes nothing; otherwise the tray is removed,
// rebuilt when switching on ("Tray icon failed: {}" when it cannot be), start at login follows,
// and unless a tray now exists every hidden window is shown.
void background_set(window::App& app, bool on);

// Hides the calling window when a tray icon exists and no other window is visible.
std::expected<bool, std::string> background_hide_window(window::App& app,
                                                        const std::string& caller);

// The tray menu: "background-open" shows the user's window, "background-quit" runs the quit
// negotiation as a task nobody waits for; other ids do nothing.
void handle_tray_menu(window::App& app, std::string_view item_id);

}  // namespace zelto::background
