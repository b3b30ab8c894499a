#include "src/windows/window_registry.h"

#include <algorithm>

#include "src/windows/window_state.h"

namespace zelto::commands {

void WindowRegistry::focus_gained(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase(focus_, label);
  focus_.emplace_back(label);
}

std::optional<std::string> WindowRegistry::last_focused_window_label() const {
  std::lock_guard lock(mutex_);
  if (focus_.empty()) return std::nullopt;
  return focus_.back();
}

std::vector<std::string> WindowRegistry::focus_order() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

std::optional<std::string> WindowRegistry::claim(std::string_view workspace,
                                                 std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = claims_.find(workspace);
  if (it != claims_.end()) {
    if (it->second != label) return it->second;
    return std::nullopt;
  }
  claims_.emplace(std::string(workspace), std::string(label));
  return std::nullopt;
}

void WindowRegistry::release(std::string_view workspace, std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = claims_.find(workspace);
  if (it != claims_.end() && it->second == label) claims_.erase(it);
}

std::optional<std::string> WindowRegistry::claim_holder(std::string_view workspace) const {
  std::lock_guard lock(mutex_);
  auto it = claims_.find(workspace);
  if (it == claims_.end()) return std::nullopt;
  return it->second;
}

void WindowRegistry::forget_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(claims_, [&](const auto& claim) { return claim.second == label; });
  std::erase(focus_, label);
}

WindowRegistry& window_registry_state(const window::App& app) {
  return app.state<WindowRegistry>();
}

std::optional<window::Window> webview_window_by_label(const window::App& app,
                                                      std::string_view label) {
  return app.window(label);
}

void emit_to_user_window(const window::App& app, std::string_view event,
                         const nlohmann::json& payload) {
  std::optional<std::string> label;
  if (auto* registry = app.try_state<WindowRegistry>()) {
    label = registry->last_focused_window_label();
  }
  if (label) {
    app.emit_to(*label, event, payload);
  } else {
    app.emit(event, payload);
  }
}

void clean_up_destroyed_window(const window::App& app, const std::string& label) {
  if (auto* steps = app.try_state<WindowDestroyedSteps>()) {
    for (auto step :
         {&WindowDestroyedSteps::drop_quit_requests, &WindowDestroyedSteps::drop_terminals_shown,
          &WindowDestroyedSteps::drop_terminal_routes, &WindowDestroyedSteps::drop_watch_routes,
          &WindowDestroyedSteps::end_path_watches, &WindowDestroyedSteps::tell_hosts_window_closed,
          &WindowDestroyedSteps::close_pairing_window}) {
      if (const auto& run = steps->*step) run(label);
    }
  }
  if (auto* registry = app.try_state<WindowRegistry>()) registry->forget_window(label);
}

void handle_window_event(window::App& app, const window::Window& w, window::WindowEvent& event) {
  using Kind = window::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::focused:
      if (auto* registry = app.try_state<WindowRegistry>()) registry->focus_gained(w.label());
      break;
    case Kind::destroyed:
      clean_up_destroyed_window(app, w.label());
      if (auto* states = app.try_state<WindowStateStore>()) states->window_closed(w.label());
      break;
    case Kind::resized:
    case Kind::moved:
      if (auto* states = app.try_state<WindowStateStore>()) states->record(w, event);
      break;
    case Kind::unfocused:
    case Kind::close_requested:
      break;
  }
}

}  // namespace zelto::commands
