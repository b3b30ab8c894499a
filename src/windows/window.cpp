#include "src/windows/window.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "src/windows/window_registry.h"
#include "src/windows/window_state.h"

namespace zelto::commands {

namespace {

std::int64_t epoch_millis(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

std::string window_label_at(std::chrono::system_clock::time_point now) {
  return fmt::format("win-{}", epoch_millis(now));
}

std::string new_window_label(const window::App& app, std::chrono::system_clock::time_point now) {
  std::int64_t ms = epoch_millis(now);
  auto open = app.windows();
  std::string label = fmt::format("win-{}", ms);
  while (open.contains(label)) label = fmt::format("win-{}", ++ms);
  return label;
}

window::WindowOptions main_window_options(const window::App& app, std::string label) {
  window::WindowOptions options;
  options.label = std::move(label);
  options.path = "index.html";
  options.title = "";
  options.width = 800;
  options.height = 600;
  options.visible = false;
  options.decorations = false;
  options.background = {0x0E, 0x19, 0x25, 0xFF};
  if (auto* states = app.try_state<WindowStateStore>()) states->restore(options, app.monitors());
  return options;
}

std::expected<window::Window, std::string> build_main_window(window::App& app, std::string label) {
  auto built = app.build_window(main_window_options(app, std::move(label)));
  if (!built) return std::unexpected(std::string(window::message(built.error())));
  if (auto* states = app.try_state<WindowStateStore>()) states->restore_after_build(*built);
  return *built;
}

std::expected<window::Window, std::string> create_main_window(window::App& app) {
  if (auto* gate = app.try_state<WindowCreationGate>();
      gate && gate->quitting && gate->quitting()) {
    return std::unexpected(std::string(kQuittingText));
  }
  // Label and build on the UI thread, so two requests cannot take the same free label.
  std::expected<window::Window, std::string> result = std::unexpected(std::string());
  app.run_on_main_sync([&] {
    result = build_main_window(app, new_window_label(app, std::chrono::system_clock::now()));
  });
  if (result) reveal_window(*result);
  return result;
}

void reveal_window(const window::Window& w) {
  w.unminimize();
  w.show();
  w.set_focus();
}

bool is_window_visible(const window::Window& w) {
  return w.is_visible().value_or(false);
}

std::map<std::string, window::Window> collect_webview_windows(const window::App& app) {
  return app.windows();
}

std::optional<window::Window> focused_or_any_window(const window::App& app) {
  std::optional<std::string> label;
  if (auto* registry = app.try_state<WindowRegistry>()) {
    label = registry->last_focused_window_label();
  }
  if (label) {
    if (auto w = app.window(*label)) return w;
  }
  auto all = app.windows();
  if (all.empty()) return std::nullopt;
  return all.begin()->second;
}

void show_main_window(window::App& app) {
  auto target = focused_or_any_window(app);
  if (!target) {
    if (auto created = create_main_window(app); !created) {
      log::target("window")->warn("Window could not be opened: {}", created.error());
    }
    return;
  }
  for (const auto& [label, w] : collect_webview_windows(app)) {
    if (label != target->label() && !is_window_visible(w)) w.show();
  }
  reveal_window(*target);
}

}  // namespace zelto::commands
