#pragma once
// The webview application shell: windows showing the front end, the event loop, managed state, the
// command hook, events and data channels to the pages, and the asynchronous run time. Code above
// the platform layer talks to windows only through this header; GTK, WebKit and the bridge's socket
// code stay behind it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/window/assets.h"
#include "platform/window/runtime.h"

namespace spdlog::sinks {
class sink;
}

namespace zelto::window {

using Json = nlohmann::json;

// Asks the run loop to start the application again once it has exited.
inline constexpr int kRestartExitCode = 2147483647;

enum class Error {
  bridge_start_failed,
  backend_unavailable,
  window_exists,
  window_not_found,
  window_build_failed,
  not_a_channel,
  channel_closed,
  snapshot_failed,
  page_not_connected,
};

// A sentence for the user.
std::string_view message(Error error);

enum class BackendKind { gtk, browser };

// The backend named by ZELTO_WINDOW_BACKEND ("browser" or "gtk"); GTK when unset or unknown.
BackendKind backend_from_environment();

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string label;
  std::string path = "index.html";  // page below the front end's root
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<int> x, y;  // where the window goes on the screen; none: the system decides
  bool visible = false;
  bool decorations = false;
  Rgba background{0x0E, 0x19, 0x25, 0xFF};
};

// A screen of the display: its place and size in physical pixels, and how many physical pixels
// make one logical pixel.
struct Monitor {
  std::optional<std::string> name;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
  bool operator==(const Monitor&) const = default;
};

class App;
struct AppCore;

// A handle to one window by label. Operations may be called from any thread; they run on the UI
// thread. A handle outlives its window harmlessly: operations on a closed window do nothing and
// queries fail with window_not_found.
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label);
  const std::string& label() const { return label_; }

  void show() const;
  void hide() const;
  void unminimize() const;
  void minimize() const;
  void maximize() const;
  void unmaximize() const;
  void set_focus() const;
  void close()
      const;  // as if the user closed it: a close request that the window-event hook may prevent
  void destroy() const;

  std::expected<bool, Error> is_visible() const;
  std::expected<bool, Error> is_focused() const;
  std::expected<bool, Error> is_minimized() const;
  std::expected<bool, Error> is_maximized() const;
  std::expected<bool, Error> is_decorated() const;
  std::expected<std::pair<int, int>, Error> inner_size() const;
  // The widths of the icons the window carries, one per size.
  std::expected<std::vector<int>, Error> icon_sizes() const;

  // A PNG of what the webview shows now; `done` runs on the UI thread.
  void snapshot_png(
      std::function<void(std::expected<std::vector<std::uint8_t>, Error>)> done) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// The window and page connection a call came from. The label comes from the socket the call arrived
// on, never from the call's arguments.
struct CallingWindow {
  std::string label;
  std::uint64_t connection = 0;
};

// The one answer of a call. Copies share the slot; the first answer wins, later ones are ignored,
// and a call dropped without an answer is rejected so the page never waits forever.
class Reply {
 public:
  struct Slot;
  explicit Reply(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  void resolve(Json value) const;
  // Answers with raw bytes in one binary frame, which the page's bridge resolves as a Uint8Array
  // (a JSON array would be four times the size).
  void resolve_bytes(std::vector<std::uint8_t> bytes) const;
  void reject(Json error) const;
  bool answered() const;

 private:
  std::shared_ptr<Slot> slot_;
};

struct Invoke {
  std::string command;
  Json args;  // the call's argument object; a key written twice keeps its last value
  // Per top-level argument, the first key written twice somewhere inside its value: the parsed
  // object no longer shows it, and strict readers refuse such an argument.
  std::map<std::string, std::string, std::less<>> repeated_keys = {};
  CallingWindow window;
  Reply reply;
};

// A data channel of a page, named in a call's arguments as "__CHANNEL__:<id>". Messages carry
// consecutive indexes from 0; when the last copy of the handle is dropped the page is told that the
// channel has ended. A channel dies with its page: after the page reloads or closes, sends fail.
class Channel {
 public:
  struct State;
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::uint32_t id() const;
  const std::string& window_label() const;
  std::expected<void, Error> send_bytes(std::span<const std::uint8_t> bytes) const;
  // Several messages queued together, so that they can leave in one frame; all or none.
  std::expected<void, Error> send_bytes_each(
      std::span<const std::vector<std::uint8_t>> messages) const;
  std::expected<void, Error> send_json(const Json& value) const;

 private:
  std::shared_ptr<State> state_;
};

struct WindowEvent {
  enum class Kind { focused, unfocused, close_requested, destroyed, resized, moved };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;
  int width = 0, height = 0;  // resized
  int x = 0, y = 0;           // moved
  bool prevented = false;     // close_requested only
  void prevent_close() { prevented = true; }
};

struct RunEvent {
  enum class Kind { ready, exit_requested, exit };
  explicit RunEvent(Kind k, std::optional<int> c = std::nullopt) : kind(k), code(c) {}
  Kind kind;
  std::optional<int> code;  // exit_requested: present when asked for by a call; exit: the exit code
  bool prevented = false;
  void prevent_exit() { prevented = true; }
};

using InvokeHandler = std::function<bool(App&, Invoke&)>;  // false: not handled, reply untouched
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using WindowEventHook = std::function<void(App&, const Window&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent&)>;
// A window's page connected (true) or went away (false: closed, crashed, reloaded). Runs on the
// bridge's I/O thread; it must not wait for the UI thread.
using PageConnectionHook = std::function<void(const std::string& label, bool connected)>;

// The content security policy sent with every page: scripts only from the embedded assets (and
// WebAssembly), images also from the asset protocol and from `avatar_origin` (an https origin),
// everything else open.
std::string default_content_security_policy(std::string_view avatar_origin = {});

struct AppConfig {
  std::string name = "Zelto";
  std::string version = "0.5.1";
  std::string identifier = "quarv.zelto";
  AssetTable assets;
  std::vector<std::string> icon_pngs;  // the application icon, one PNG file per size
  std::string content_security_policy = default_content_security_policy();
  std::filesystem::path webview_data_dir;  // empty: the user's data folder / identifier / webview
  // Files the local-file route never serves, with the temporary files written beside them
  // ("{name}.*"): the application's own secrets (its endpoint file, its keys).
  std::vector<std::filesystem::path> route_secrets;
  std::optional<BackendKind> backend;  // empty: from the environment
  std::vector<std::string> argv;       // for a restart
  int runtime_threads = 0;             // 0: one per core, at least 2
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHook window_event;
  RunEventHook run_event;
};

// The running application. Made by `run`; handed to every hook.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state, one value per type. `manage` is false when the type is managed already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(typeid(T), std::move(value));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // Ends the process with "state() called before manage() for {}" when the type was never managed.
  template <class T>
  T& state() const {
    return *static_cast<T*>(require_state(typeid(T)));
  }

  std::expected<Window, Error> build_window(const WindowOptions& options);
  std::optional<Window> window(std::string_view label) const;
  std::map<std::string, Window> windows() const;
  // The screens of the display now; none with the browser backend.
  std::vector<Monitor> monitors() const;

  // Events to the page of one window, or to every window. A window whose page has not connected yet
  // gets them when it does.
  void emit(std::string_view event, const Json& payload) const;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // To the window's page only while it is connected: page_not_connected (nothing kept) otherwise,
  // window_not_found for a window that is not open.
  std::expected<void, Error> emit_to_page(std::string_view label, std::string_view event,
                                          const Json& payload) const;
  // Whether the window's page is connected to the bridge now.
  bool page_connected(std::string_view label) const;
  // Tells `hook` of every later connection and disconnection of any window's page.
  void on_page_connection(PageConnectionHook hook) const;

  // The channel named by `value` ("__CHANNEL__:" and a decimal 32-bit id) of the calling window.
  std::expected<Channel, Error> parse_channel_arg(const CallingWindow& window,
                                                  const Json& value) const;

  // Runs on the UI thread, in order of posting. `run_on_main_sync` waits for it (or runs it at once
  // when called on the UI thread).
  void run_on_main(std::function<void()> task) const;
  void run_on_main_sync(std::function<void()> task) const;
  bool on_main_thread() const;

  // Asks to exit with the code: the run-event hook sees exit_requested with the code, then exit.
  // False when the request cannot be delivered: the run loop has ended.
  bool exit(int code) const;
  // Asks to exit and start the executable again with the same arguments; the restart holds even
  // when the loop ends with another code. When the request cannot be delivered and `run` has
  // already given back a code that does not restart, the executable is started again from here,
  // in place (this returns only when that failed or there are no arguments to start it with).
  void restart() const;

  // A log sink that sends every record it is given to the windows as the event "log://log"
  // {`level` (trace 1, debug 2, info 3, warn 4, error 5), `message`}. It holds the application
  // weakly, so it may outlive it.
  std::shared_ptr<spdlog::sinks::sink> log_sink() const;

  Runtime& runtime() const;
  const AppConfig& config() const;
  std::uint16_t bridge_port() const;
  BackendKind backend() const;

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  void* find_state(std::type_index type) const;
  void* require_state(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// Runs the application until it exits and returns the exit code. Must be called on the main thread.
// Fails when the backend or the bridge cannot start, or when setup returns an error.
std::expected<int, std::string> run(AppConfig config);

// Runs the application and ends the process with its exit code; the restart code starts the
// executable again with the same arguments.
[[noreturn]] void run_and_exit(AppConfig config);

// Sets what the window backend needs in the process environment. Call it first in the process,
// before any thread starts, since the environment is not safe to change beside readers.
void prepare_process_environment();

}  // namespace zelto::window
