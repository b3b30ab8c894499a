#pragma once
// The size, place and maximized state of the windows, kept across runs in
// $XDG_CONFIG_HOME/zelto/.window-state.json. Visibility is never kept: only start-up and the
// window operations decide whether a window shows.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/app.h"

namespace zelto::commands {

struct WindowPlacement {
  int width = 0, height = 0;  // logical pixels; 0: not known
  std::optional<int> x, y;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// $XDG_CONFIG_HOME/zelto/.window-state.json, or ~/.config/zelto/.window-state.json.
std::optional<std::filesystem::path> window_state_file();

// Managed state. Reads the file once; writes it when a window closes and when the store ends
// (the application's exit).
class WindowStateStore {
 public:
  explicit WindowStateStore(std::optional<std::filesystem::path> file);
  ~WindowStateStore();

  // The kept size and place of the label go into the options of a window about to be built. A
  // place that overlaps none of `monitors` (a screen since unplugged) is dropped; with no monitors
  // known it is kept.
  void restore(window::WindowOptions& options,
               const std::vector<window::Monitor>& monitors = {}) const;
  // Maximizes a freshly built window that was maximized when it last closed.
  void restore_after_build(const window::Window& window) const;
  // A resize or move of the window (UI thread).
  void record(const window::Window& window, const window::WindowEvent& event);
  void window_closed(const std::string& label);
  std::optional<WindowPlacement> placement(const std::string& label) const;
  void save() const;

 private:
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowPlacement, std::less<>> windows_;
};

}  // namespace zelto::commands
