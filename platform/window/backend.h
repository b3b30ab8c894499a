#pragma once
// What a window backend (GTK, or the browser for tests) does for the application core. Internal to
// the window layer.
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/app.h"
#include "platform/window/menu.h"

namespace zelto::window {

struct WindowFacts {
  bool visible = false, focused = false, minimized = false, maximized = false, decorated = false;
  int width = 0, height = 0;
  std::vector<int> icon_sizes;  // widths of the window's icon list (none with the browser)
};

enum class WindowOp {
  show,
  hide,
  unminimize,
  minimize,
  maximize,
  unmaximize,
  focus,
  close,
  destroy
};

// Pixels as a page gets them: RGBA with straight (not premultiplied) alpha, rows without padding.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

using ClipboardTextDone = std::function<void(std::expected<std::string, std::string>)>;
// Nothing in the value: the clipboard holds no image.
using ClipboardImageDone =
    std::function<void(std::expected<std::optional<RgbaImage>, std::string>)>;

// What the page needs to reach the bridge.
struct PageBridge {
  std::string label;
  std::uint16_t port = 0;
  std::string secret_hex;
  // The key of the bridge's local-file route (the browser backend's only).
  std::string asset_key_hex;
};

// What `dialog|open` asks for.
struct OpenDialogOptions {
  bool directory = false, multiple = false;
  std::string default_path, title;
};

// The answer of a dialog: a path, a list of paths, null when cancelled; or a refusal.
using DialogDone = std::function<void(std::expected<Json, std::string>)>;

// Called by a backend on the UI thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
  virtual void on_window_destroyed(const std::string& label) = 0;
  // An event of the window's own (a file drag), to its page while it is connected.
  virtual void send_to_page(const std::string& label, std::string_view event,
                            const Json& payload) = 0;
  // Whether pages may show notifications (a notification service is on the session bus); asked off
  // the UI thread, `done` runs on it.
  virtual void notification_permission(std::function<void(bool granted)> done) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<void, std::string> init() = 0;  // UI thread
  virtual void run() = 0;                               // until quit()
  virtual void quit() = 0;
  virtual void post(std::function<void()> task) = 0;  // any thread; tasks run in order
  virtual std::expected<void, Error> create_window(const WindowOptions& options,
                                                   const PageBridge& bridge) = 0;
  virtual void op(const std::string& label, WindowOp op) = 0;
  virtual std::expected<WindowFacts, Error> facts(const std::string& label) = 0;
  virtual void snapshot(
      const std::string& label,
      std::function<void(std::expected<std::vector<std::uint8_t>, Error>)> done) = 0;
  // A page reported its focus (browser backend only).
  virtual void page_focus(const std::string& /*label*/, bool /*focused*/) {}
  virtual std::expected<void, std::string> open_external(const std::string& uri) = 0;
  // The screens, in physical pixels; none without a display.
  virtual std::vector<Monitor> monitors() { return {}; }
  virtual std::optional<Monitor> primary_monitor() { return std::nullopt; }
  virtual std::optional<Monitor> window_monitor(const std::string& /*label*/) {
    return std::nullopt;
  }
  virtual std::expected<double, Error> scale_factor(const std::string& label) = 0;
  // The top-left corner of the window's content (inner) or of its frame (outer), physical pixels.
  virtual std::expected<std::pair<int, int>, Error> position(const std::string& label,
                                                             bool outer) = 0;
  // Moves the window with the button press that is still held.
  virtual std::expected<void, std::string> start_dragging(const std::string& label) = 0;
  virtual void open_dialog(const std::string& label, const OpenDialogOptions& options,
                           DialogDone done) = 0;
  // Shows the menu over the window; clicks on its items send their ids on their handlers.
  virtual std::expected<void, std::string> popup_menu(const std::string& label,
                                                      std::shared_ptr<MenuNode> menu,
                                                      std::optional<MenuPlace> at) = 0;
  // The clipboard is read asynchronously: `done` runs later on the UI thread, never inside a nested
  // main loop of the call (which would run later calls before this one's answer).
  virtual void read_clipboard_text(ClipboardTextDone done) = 0;
  // The primary selection (what was last selected, pasted by the middle button), where the desktop
  // has one.
  virtual void read_primary_text(ClipboardTextDone done) {
    done(std::unexpected(std::string("This window has no primary selection")));
  }
  virtual void read_clipboard_image(ClipboardImageDone done) = 0;
  virtual std::expected<void, std::string> set_clipboard_text(const std::string& text) = 0;
  virtual void shutdown() = 0;  // closes what is left, after the loop ended
};

std::unique_ptr<Backend> make_gtk_backend(BackendHost& host, const AppConfig& config);
std::unique_ptr<Backend> make_browser_backend(BackendHost& host, const AppConfig& config);

// A FIFO of tasks for the UI thread; `wake` is called when the queue turns non-empty.
class MainQueue {
 public:
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  void post(std::function<void()> task) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = tasks_.empty();
      tasks_.push_back(std::move(task));
    }
    if (was_empty) wake_();
  }
  // Runs what is queued now; tasks posted meanwhile run too, in order.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace zelto::window
