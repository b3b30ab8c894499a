#pragma once
// The application core behind App: windows, the bridge, hooks and the exit sequence. Internal.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <typeindex>

#include "platform/window/app.h"
#include "platform/window/backend.h"
#include "platform/window/bridge_server.h"
#include "platform/window/resources.h"

namespace zelto::window {

struct Channel::State {
  std::weak_ptr<AppCore> core;
  std::string label;
  std::uint64_t connection = 0;
  std::uint32_t id = 0;
  std::mutex mutex;
  std::uint32_t next_index = 0;
  ~State();
};

struct Reply::Slot {
  std::function<void(bool ok, Json value)> send;
  // A binary reply frame; without it bytes go as a JSON array.
  std::function<void(std::vector<std::uint8_t> bytes)> send_bytes;
  std::atomic<bool> answered{false};
  void answer(bool ok, Json value) {
    if (answered.exchange(true)) return;
    send(ok, std::move(value));
  }
  void answer_bytes(std::vector<std::uint8_t> bytes) {
    if (answered.exchange(true)) return;
    if (send_bytes) {
      send_bytes(std::move(bytes));
    } else {
      send(true, Json(std::move(bytes)));
    }
  }
  ~Slot() {
    if (!answered) send(false, Json("The command ended without an answer."));
  }
};

struct AppCore : BackendHost, std::enable_shared_from_this<AppCore> {
  explicit AppCore(AppConfig c) : config(std::move(c)) {}

  AppConfig config;
  BackendKind kind = BackendKind::gtk;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<BridgeServer> bridge;
  std::unique_ptr<Runtime> runtime;
  std::thread::id main_thread;

  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;

  // Lock order: windows_mutex, then channels_mutex; neither is held while calling out.
  std::mutex windows_mutex;
  std::map<std::string, bool, std::less<>> windows;  // open windows by label
  std::mutex channels_mutex;
  std::map<std::tuple<std::string, std::uint64_t, std::uint32_t>, std::weak_ptr<Channel::State>>
      channels;

  // What the pages hold by id; released with their page or window.
  ResourceTable resources;
  // The menu a page installed as the application's (kept, not shown: windows here draw no menu
  // bar). UI thread only.
  struct AppMenu {
    CallingWindow owner;
    ResourceId rid = 0;
    std::string id;
  };
  std::optional<AppMenu> app_menu;

  std::mutex page_hooks_mutex;
  std::vector<PageConnectionHook> page_hooks;
  void page_connection_changed(const std::string& label, bool connected);

  bool exit_started = false;  // UI thread only
  int exit_code = 0;

  // How the process ends. A restart asked for holds whatever code the loop ends with; once `run`
  // has given its code back (`returned`), a restart can only be made directly.
  std::mutex end_mutex;
  bool restart_on_exit = false;
  bool returned = false;
  bool returned_restart = false;
  std::vector<std::string> argv;  // for a restart; kept after `config` is let go

  App app() { return App(shared_from_this()); }
  void on_main(std::function<void()> task);
  // False once the loop has ended: nothing runs on the UI thread after that.
  bool post_main(std::function<void()> task) {
    std::lock_guard lock(main_mutex);
    if (main_closed) return false;
    backend->post(std::move(task));
    return true;
  }
  void close_main() {
    std::lock_guard lock(main_mutex);
    main_closed = true;
  }
  std::mutex main_mutex;
  bool main_closed = false;

  // From the bridge's I/O thread.
  void on_page_text(const std::string& label, std::uint64_t connection, std::string text);
  void dispatch(Invoke invoke);  // UI thread
  void request_exit(std::optional<int> code);
  void send_event(std::string_view target, std::string_view event, const Json& payload);

  void on_window_event(const std::string& label, WindowEvent& event) override;
  void on_window_destroyed(const std::string& label) override;
  void send_to_page(const std::string& label, std::string_view event, const Json& payload) override;
  void notification_permission(std::function<void(bool granted)> done) override;
};

// The window event a page listens for to decide itself whether its window closes.
inline constexpr std::string_view kCloseRequestedEvent = "zelto://close-requested";

// Where the webview keeps its data (local storage, caches): the configured folder, or the user's
// data folder / identifier / webview.
std::filesystem::path resolved_webview_data_dir(const AppConfig& config);

// Whether a page may read or change this file: any absolute path but the webview's own data.
bool page_may_touch(const AppConfig& config, const std::filesystem::path& path);

// Whether the local-file route may serve this file: what a page may touch, less the process's own
// files in /proc and the configured secrets.
bool route_may_serve(const AppConfig& config, const std::filesystem::path& path);

// The media type the local-file route serves a file with: its own, unless a page could run it (a
// script, a module, a page, a style sheet), which goes as bytes. With kRouteHeaders nothing
// served this way runs: no sniffing into a script, and a document opened from it is sandboxed.
std::string_view route_media_type(std::string_view path);
inline constexpr std::string_view kRouteContentSecurityPolicy =
    "sandbox; default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'";

// The file of an asset address's path part ("/%2Fhome%2Fu%2Fbg.png"), or nothing.
std::optional<std::filesystem::path> asset_file_of(std::string_view encoded);

// The shell's own services, the commands named "plugin:<service>|<operation>". False when `invoke`
// names none of them.
bool handle_shell_service(AppCore& core, Invoke& invoke);
// "plugin:fs|watch"; false for another operation.
bool handle_fs_watch(AppCore& core, Invoke& invoke, std::string_view operation);

}  // namespace zelto::window
