#include "src/windows/window_state.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/owner_only_file.h"

namespace zelto::commands {

namespace {

auto logger() {
  static auto l = log::target("window");
  return l;
}

// A kept size smaller than this is a damaged file, not a window anyone could use.
constexpr int kSmallestSide = 100;

}  // namespace

std::optional<std::filesystem::path> window_state_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "zelto" / ".window-state.json";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    return std::filesystem::path(home) / ".config" / "zelto" / ".window-state.json";
  }
  return std::nullopt;
}

WindowStateStore::WindowStateStore(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {
  if (!file_) return;
  std::ifstream in(*file_);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    logger()->warn("the window state file could not be read; windows open at their default size");
    return;
  }
  for (const auto& [label, entry] : doc.items()) {
    // A `win-` label is a moment in time: no later window will carry it again.
    if (!entry.is_object() || label.starts_with("win-")) continue;
    WindowPlacement p;
    auto number = [&](const char* key) -> std::optional<int> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
      auto v = it->get<std::int64_t>();
      if (v < -100000 || v > 100000) return std::nullopt;
      return static_cast<int>(v);
    };
    auto w = number("width"), h = number("height");
    if (w && h && *w >= kSmallestSide && *h >= kSmallestSide) {
      p.width = *w;
      p.height = *h;
    }
    p.x = number("x");
    p.y = number("y");
    if (!p.x || !p.y) p.x = p.y = std::nullopt;
    if (auto it = entry.find("maximized"); it != entry.end() && it->is_boolean()) {
      p.maximized = it->get<bool>();
    }
    windows_.emplace(label, p);
  }
}

WindowStateStore::~WindowStateStore() {
  save();
}

void WindowStateStore::restore(window::WindowOptions& options,
                               const std::vector<window::Monitor>& monitors) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(options.label);
  if (it == windows_.end()) return;
  if (it->second.width > 0) {
    options.width = it->second.width;
    options.height = it->second.height;
  }
  if (!it->second.x || !it->second.y) return;
  // Kept places are logical pixels; monitors come in physical ones.
  int x = *it->second.x, y = *it->second.y;
  bool on_screen = monitors.empty();
  for (const auto& m : monitors) {
    double s = m.scale > 0 ? m.scale : 1;
    double left = m.x / s, top = m.y / s, right = left + m.width / s, bottom = top + m.height / s;
    if (x < right && x + options.width > left && y < bottom && y + options.height > top) {
      on_screen = true;
      break;
    }
  }
  if (!on_screen) {
    logger()->info("the kept place of window {} is on no screen now; the system places it",
                   options.label);
    return;
  }
  options.x = x;
  options.y = y;
}

void WindowStateStore::restore_after_build(const window::Window& w) const {
  bool maximized = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w.label());
    maximized = it != windows_.end() && it->second.maximized;
  }
  if (maximized) w.maximize();
}

void WindowStateStore::record(const window::Window& w, const window::WindowEvent& event) {
  // A maximized window's size and place are the screen's; the ones to come back to are those it
  // had before.
  bool maximized = w.is_maximized().value_or(false);
  std::lock_guard lock(mutex_);
  WindowPlacement& p = windows_[w.label()];
  p.maximized = maximized;
  if (maximized) return;
  if (event.kind == window::WindowEvent::Kind::resized && event.width >= kSmallestSide &&
      event.height >= kSmallestSide) {
    p.width = event.width;
    p.height = event.height;
  } else if (event.kind == window::WindowEvent::Kind::moved) {
    p.x = event.x;
    p.y = event.y;
  }
}

void WindowStateStore::window_closed(const std::string&) {
  save();
}

std::optional<WindowPlacement> WindowStateStore::placement(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::save() const {
  if (!file_) return;
  nlohmann::json doc = nlohmann::json::object();
  {
    std::lock_guard lock(mutex_);
    if (windows_.empty()) return;
    for (const auto& [label, p] : windows_) {
      nlohmann::json entry = {{"maximized", p.maximized}};
      if (p.width > 0) {
        entry["width"] = p.width;
        entry["height"] = p.height;
      }
      if (p.x && p.y) {
        entry["x"] = *p.x;
        entry["y"] = *p.y;
      }
      doc[label] = std::move(entry);
    }
  }
  if (auto written = write_owner_only_file(*file_, doc.dump(2) + "\n"); !written) {
    logger()->warn("the window state could not be saved: {}", written.error().message());
  }
}

}  // namespace zelto::commands
