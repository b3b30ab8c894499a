// Windows without a display: each window is a page that a browser (Playwright's Chromium in the
// tests) opens from http://127.0.0.1:port/. Its address, with the window's secret and the key of
// the local-file route in the fragment, is appended to the file named by ZELTO_BROWSER_URLS as
// "<label> <url>". Window state is kept here as the application set it; focus comes from the page.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>

#include "platform/log.h"
#include "platform/window/backend.h"

namespace zelto::window {
namespace {

auto logger() {
  static auto l = zelto::log::target("window::browser");
  return l;
}

class BrowserBackend final : public Backend {
 public:
  BrowserBackend(BackendHost& host, const AppConfig&)
      : host_(host), queue_([this] {
          std::lock_guard lock(mutex_);
          woken_ = true;
          wake_.notify_one();
        }) {}

  std::expected<void, std::string> init() override {
    const char* file = std::getenv("ZELTO_BROWSER_URLS");
    if (!file || !*file) return std::unexpected(std::string("ZELTO_BROWSER_URLS names no file."));
    urls_file_ = file;
    return {};
  }

  void run() override {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return woken_ || quit_; });
        woken_ = false;
      }
      queue_.drain();
      std::lock_guard lock(mutex_);
      if (quit_) return;
    }
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_one();
  }

  void post(std::function<void()> task) override { queue_.post(std::move(task)); }

  std::expected<void, Error> create_window(const WindowOptions& options,
                                           const PageBridge& bridge) override {
    nlohmann::json handoff = {
        {"label", bridge.label}, {"secret", bridge.secret_hex}, {"assetKey", bridge.asset_key_hex}};
    std::string url = fmt::format("http://127.0.0.1:{}/{}#zelto-bridge={}", bridge.port,
                                  options.path, percent_encode(handoff.dump()));
    // The line holds the secret: the file is the owner's alone.
    int fd = ::open(urls_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
      logger()->error("the window's address could not be written");
      return std::unexpected(Error::window_build_failed);
    }
    std::string line = fmt::format("{} {}\n", options.label, url);
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) return std::unexpected(Error::window_build_failed);
    WindowFacts facts;
    facts.visible = options.visible;
    facts.decorated = options.decorations;
    facts.width = options.width;
    facts.height = options.height;
    windows_[options.label] = facts;
    places_[options.label] = {options.x.value_or(0), options.y.value_or(0)};
    return {};
  }

  void op(const std::string& label, WindowOp op) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    WindowFacts& f = it->second;
    switch (op) {
      case WindowOp::show:
        f.visible = true;
        break;
      case WindowOp::hide:
        f.visible = false;
        break;
      case WindowOp::unminimize:
        f.minimized = false;
        break;
      case WindowOp::minimize:
        f.minimized = true;
        break;
      case WindowOp::maximize:
        f.maximized = true;
        break;
      case WindowOp::unmaximize:
        f.maximized = false;
        break;
      case WindowOp::focus:
        break;  // only the page knows
      case WindowOp::close: {
        WindowEvent e(WindowEvent::Kind::close_requested);
        host_.on_window_event(label, e);
        if (e.prevented) break;
        [[fallthrough]];
      }
      case WindowOp::destroy:
        windows_.erase(it);
        places_.erase(label);
        host_.on_window_destroyed(label);
        break;
    }
  }

  std::expected<WindowFacts, Error> facts(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(Error::window_not_found);
    return it->second;
  }

  void snapshot(
      const std::string&,
      std::function<void(std::expected<std::vector<std::uint8_t>, Error>)> done) override {
    done(std::unexpected(Error::snapshot_failed));  // the browser takes its own
  }

  void page_focus(const std::string& label, bool focused) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.focused == focused) return;
    it->second.focused = focused;
    WindowEvent e(focused ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused);
    host_.on_window_event(label, e);
  }

  std::expected<void, std::string> open_external(const std::string& uri) override {
    // under the application's "window" target: the scenarios read what would have opened from
    // the log, and the windowing layer's own targets log errors only
    zelto::log::target("window")->info("would open {} in the system's program", uri);
    return {};
  }

  // A page in a browser tab knows nothing of screens: no monitors, scale 1, the place the
  // application gave the window.
  std::expected<double, Error> scale_factor(const std::string& label) override {
    if (!windows_.contains(label)) return std::unexpected(Error::window_not_found);
    return 1.0;
  }
  std::expected<std::pair<int, int>, Error> position(const std::string& label, bool) override {
    auto it = places_.find(label);
    if (it == places_.end()) return std::unexpected(Error::window_not_found);
    return it->second;
  }
  // A tab cannot be moved: nothing to do.
  std::expected<void, std::string> start_dragging(const std::string& label) override {
    if (!windows_.contains(label))
      return std::unexpected(std::string(message(Error::window_not_found)));
    return {};
  }
  void open_dialog(const std::string&, const OpenDialogOptions&, DialogDone done) override {
    done(std::unexpected(std::string("Dialogs need the GTK window backend")));
  }
  std::expected<void, std::string> popup_menu(const std::string&, std::shared_ptr<MenuNode>,
                                              std::optional<MenuPlace>) override {
    return std::unexpected(std::string("Native menus need the GTK window backend"));
  }

  // The in-process clipboard holds text only.
  void read_clipboard_text(ClipboardTextDone done) override { done(clipboard_); }
  void read_clipboard_image(ClipboardImageDone done) override { done(std::nullopt); }
  std::expected<void, std::string> set_clipboard_text(const std::string& text) override {
    clipboard_ = text;
    return {};
  }

  void shutdown() override {
    std::vector<std::string> labels;
    for (auto& [label, f] : windows_) labels.push_back(label);
    windows_.clear();
    for (auto& label : labels) host_.on_window_destroyed(label);
    queue_.drain();
  }

 private:
  static std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  }

  BackendHost& host_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool quit_ = false;
  MainQueue queue_;
  std::string urls_file_;
  std::map<std::string, WindowFacts> windows_;  // UI thread only
  std::map<std::string, std::pair<int, int>> places_;
  std::string clipboard_;
};

}  // namespace

std::unique_ptr<Backend> make_browser_backend(BackendHost& host, const AppConfig& config) {
  return std::make_unique<BrowserBackend>(host, config);
}

}  // namespace zelto::window
