/*
 * Switches background mode and acts on its tray icon. A switch records the mode and replaces the
 * tray under one lock, then makes start at login follow, and asks for a visible window when no
 * tray was built. Hiding a window depends on a tray existing, and the tray menu brings the window
 * back or begins the quit. The mutex is not recursive and the const readers of the state take it
 * too, so code that holds it must not call them.
 */
#include "src/background/background.h"

#include "platform/log.h"
#include "src/system_quit/quit.h"
#include "src/windows/icon.h"
#include "src/windows/window.h"

namespace zelto::background {

namespace {

auto logger() {
  return log::target("background");
}

std::expected<std::unique_ptr<desktop::Tray>, std::string> build_tray(window::App& app) {
  if (app.backend() != window::BackendKind::gtk) {
    return std::unexpected(std::string("the tray needs the GTK window backend"));
  }
  desktop::TrayOptions options;
  options.id = std::string(kTrayId);
  options.title = "Zelto";
  options.icon_png = app::application_icon_png();
  options.items = {{std::string(kOpenItem), "Open Zelto"}, {std::string(kQuitItem), "Quit Zelto"}};
  // The callback holds its own copy of the app handle, because it runs long after this function
  // has returned.
  options.on_item = [app](const std::string& id) mutable { handle_tray_menu(app, id); };
  return desktop::create_tray(std::move(options));
}

}  // namespace

Mode BackgroundState::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

// A failed tray build leaves the mode on, so the mode alone would keep an application running with
// no icon to reach it.
bool BackgroundState::keeps_running() const {
  std::lock_guard lock(mutex_);
  return mode_ == Mode::on && tray_ != nullptr;
}

bool BackgroundState::tray_exists() const {
  std::lock_guard lock(mutex_);
  return tray_ != nullptr;
}

// A missing autostart path is stored in the service as an error, so set_start_at_login can log the
// reason at each switch.
std::shared_ptr<StartAtLoginService> make_start_at_login_service() {
  auto file = desktop::autostart_file();
  if (!file) return std::make_shared<StartAtLoginService>(std::unexpected(file.error()));
  return std::make_shared<StartAtLoginService>(desktop::StartAtLogin(*file));
}

void set_start_at_login(const window::App& app, bool enable) {
  auto* service = app.try_state<StartAtLoginService>();
  std::expected<void, std::string> changed =
      std::unexpected(std::string("the start-at-login service is not running"));
  if (service && service->manager) {
    changed = enable ? service->manager->enable() : service->manager->disable();
  } else if (service) {
    changed = std::unexpected(service->manager.error());
  }
  if (!changed) logger()->warn("Start at login could not be changed: {}", changed.error());
}

void background_set(window::App& app, bool on) {
  auto& state = app.state<BackgroundState>();
  bool tray_built = false;
  {
    std::unique_lock lock(state.mutex_);
    Mode wanted = on ? Mode::on : Mode::off;
    // The initial not_set equals neither value, so the first call goes through even when it
    // switches off.
    if (state.mode_ == wanted) return;
    state.mode_ = wanted;
    auto old = std::move(state.tray_);
    old.reset();
    if (on) {
      auto tray = build_tray(app);
      if (tray) {
        state.tray_ = std::move(*tray);
        tray_built = true;
      } else {
        logger()->warn("Tray icon failed: {}", tray.error());
      }
    }
  }
  // Follows the mode even when the tray failed, and runs after the lock is released.
  set_start_at_login(app, on);
  if (tray_built) return;
  // Nobody is left without a window: with no tray to bring one back, hidden windows are shown.
  auto windows = app.windows();
  // Having no window at all counts as hidden, so one is asked for then too.
  bool any_hidden = windows.empty();
  for (const auto& [label, w] : windows) {
    if (!commands::is_window_visible(w)) any_hidden = true;
  }
  if (any_hidden) commands::show_main_window(app);
}

std::expected<bool, std::string> background_hide_window(window::App& app,
                                                        const std::string& caller) {
  auto* state = app.try_state<BackgroundState>();
  // False tells the caller that nothing was hidden; it is not an error.
  if (!state || !state->tray_exists()) return false;
  for (const auto& [label, w] : app.windows()) {
    if (label != caller && commands::is_window_visible(w)) return false;
  }
  auto w = app.window(caller);
  if (!w) return std::unexpected(std::string(window::message(window::Error::window_not_found)));
  w->hide();
  return true;
}

void handle_tray_menu(window::App& app, std::string_view item_id) {
  if (item_id == kOpenItem) {
    commands::show_main_window(app);
  } else if (item_id == kQuitItem) {
    // Nobody waits for it; an accepted quit exits with code 0 whatever the mode.
    app.runtime().post_blocking([app] {
      if (auto* quit = app.try_state<system_quit::QuitState>())
        (void)system_quit::prepare_quit_and_exit(app, *quit);
    });
  }
}

}  // namespace zelto::background
