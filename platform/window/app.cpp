/*
 * Runs the application's window side, from start-up through the UI loop to exit or restart. Page
 * messages reach AppCore::on_page_text through the bridge; invokes are queued to the UI thread,
 * where dispatch hands them to the shell services or the configured hook, and answers go back
 * through Reply or Channel. Window and App are handles around a shared AppCore, and their backend
 * work is moved to the UI thread. The callbacks given to the bridge hold the core weakly, so they
 * do nothing once it has gone. Tear-down in run() follows a fixed order, and tasks posted after
 * close_main are refused.
 */
#include "platform/window/app.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/desktop/notifications.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/self_update.h"
#include "platform/window/bridge_frame.h"
#include "platform/window/core.h"

namespace zelto::window {
namespace {

// Looked up on the first call and kept, so nothing is created before logging is first used here.
auto logger() {
  static auto l = zelto::log::target("window::app");
  return l;
}

// The demangled name is a malloc buffer that the caller must free, so it is copied into the string
// first. When demangling fails the raw name is returned, and free on the null pointer is harmless.
std::string type_name(std::type_index type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

// Text in front of the decimal id in a channel argument, so `__CHANNEL__:7` names channel 7.
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace

// The switch has no default, which lets the compiler warn when a new Error lacks a text. The line
// after it serves values outside the enumeration.
std::string_view message(Error error) {
  switch (error) {
    case Error::bridge_start_failed:
      return "The connection between the windows and the application could not be started.";
    case Error::backend_unavailable:
      return "Windows cannot be shown on this display.";
    case Error::window_exists:
      return "A window with this label is already open.";
    case Error::window_not_found:
      return "The window is not open.";
    case Error::window_build_failed:
      return "The window could not be built.";
    case Error::not_a_channel:
      return "The value does not name a data channel of the window.";
    case Error::channel_closed:
      return "The data channel has closed.";
    case Error::snapshot_failed:
      return "The window's picture could not be taken.";
    case Error::page_not_connected:
      return "The window's page is not connected.";
  }
  return "Unknown window error.";
}

// Just the exact value `browser` selects the browser backend; an unset variable or another
// spelling gives GTK.
BackendKind backend_from_environment() {
  const char* v = std::getenv("ZELTO_WINDOW_BACKEND");
  return v && std::string_view(v) == "browser" ? BackendKind::browser : BackendKind::gtk;
}

// Looks at the environment variable alone. A backend set in AppConfig, which run() prefers, is not
// known here.
void prepare_process_environment() {
  if (backend_from_environment() == BackendKind::gtk) prepare_gtk_environment();
}

// The origin goes into img-src only. A space is added after it when it is present, so an empty
// origin leaves no gap between 'self' and asset:.
std::string default_content_security_policy(std::string_view avatar_origin) {
  return fmt::format(
      "default-src 'self' blob: data: filesystem: ws: wss: http: https: zelto: 'unsafe-inline'; "
      "script-src 'self' 'wasm-unsafe-eval'; "
      "img-src 'self' {}{}asset: file: data: blob: http://asset.localhost",
      avatar_origin, avatar_origin.empty() ? "" : " ");
}

// An explicit folder wins as it stands. Otherwise an empty XDG_DATA_HOME counts as unset: with
// HOME=/home/u and identifier `app` the result is /home/u/.local/share/app/webview. Without HOME
// the base starts at the root.
std::filesystem::path resolved_webview_data_dir(const AppConfig& config) {
  if (!config.webview_data_dir.empty()) return config.webview_data_dir;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base = xdg && *xdg
                                   ? std::filesystem::path(xdg)
                                   : std::filesystem::path(home ? home : "/") / ".local/share";
  return base / config.identifier / "webview";
}

// Refuses relative paths, the webview data folder itself and what lies below it. Being allowed
// here says nothing about the file existing.
bool page_may_touch(const AppConfig& config, const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  // Resolves symbolic links and `..` in the part of the path that exists, so a link leading into
  // the data folder is compared by its destination. On an error the comparison falls back to the
  // path's text.
  auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) target = path.lexically_normal();
  auto data = std::filesystem::weakly_canonical(resolved_webview_data_dir(config), ec);
  if (ec) data = resolved_webview_data_dir(config).lexically_normal();
  // Compares whole components, not characters: with data folder /d/webview, /d/webview/x uses up
  // the data path and is refused, while /d/webview2 differs in its last component and is allowed.
  auto [d, t] = std::mismatch(data.begin(), data.end(), target.begin(), target.end());
  return d != data.end();
}

// Narrower than page_may_touch: it also refuses /proc and the configured secret files. run()
// installs it as the bridge's file_allowed check.
bool route_may_serve(const AppConfig& config, const std::filesystem::path& path) {
  if (!page_may_touch(config, path)) return false;
  std::error_code ec;
  auto target = std::filesystem::weakly_canonical(path, ec);
  if (ec) target = path.lexically_normal();
  // True when the folder is the target or one of its ancestors, again by whole components.
  auto under = [&](const std::filesystem::path& folder) {
    auto [f, t] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    return f == folder.end();
  };
  // The environment, memory and descriptors of this process, and of every other one.
  if (under("/proc")) return false;
  // Secrets are resolved the same way as the target, otherwise a secret configured through a link
  // would not compare equal to its real path.
  for (const auto& secret : config.route_secrets) {
    auto file = std::filesystem::weakly_canonical(secret, ec);
    if (ec) file = secret.lexically_normal();
    if (target == file) return false;
    // Files beside the secret whose name continues it after a dot are refused too: for a secret
    // `keys.json`, `keys.json.tmp` in the same folder is refused and `keys2.json` is not.
    const std::string name = target.filename().string();
    if (target.parent_path() == file.parent_path() &&
        name.starts_with(file.filename().string() + ".")) {
      return false;
    }
  }
  return true;
}

// Types a page could run or load as code, style or data are reported as plain bytes; the rest,
// images for example, keep their type.
std::string_view route_media_type(std::string_view path) {
  const std::string_view type = media_type(path);
  for (std::string_view runnable : {"text/javascript", "text/html", "text/css", "application/json",
                                    "application/wasm", "application/manifest+json"}) {
    // A prefix match, so a type followed by a parameter such as a charset is caught as well.
    if (type.starts_with(runnable)) return "application/octet-stream";
  }
  return type;
}

// Turns the path part of an asset address into an absolute file path, or none when it is
// malformed. Literal leading slashes are dropped, so the file's own first slash has to arrive
// encoded: `/%2Fhome/a%20b.png?v=1` becomes `/home/a b.png`, while `/home/a.png` is left as
// `home/a.png` and refused. The query is cut before decoding, so an encoded `%3F` stays part of
// the name.
std::optional<std::filesystem::path> asset_file_of(std::string_view encoded) {
  if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos)
    encoded = encoded.substr(0, cut);
  while (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '\0') return std::nullopt;  // would cut the path short in a C call
    if (encoded[i] != '%') {
      path.push_back(encoded[i]);
      continue;
    }
    // Both hex digits must be present. In `%41`, of size 3, the check at index 0 is 2 >= 3 and
    // passes; `%4` fails it.
    if (i + 2 >= encoded.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(encoded[i + 1]), lo = hex(encoded[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Decoded once only: `%2541` gives `%41`, not `A`. For `%2F` the digits are 2 and 15, so 2 *
    // 16 + 15 = 47, a slash.
    char c = static_cast<char>(hi * 16 + lo);
    // An encoded zero byte is refused for the same reason as a literal one above.
    if (c == '\0') return std::nullopt;
    path.push_back(c);
    i += 2;
  }
  // Checked on the decoded text, since the slash that makes the path absolute is normally an
  // encoded one.
  if (path.empty() || path.front() != '/') return std::nullopt;
  return std::filesystem::path(path);
}

// ---- Reply and Channel ----

void Reply::resolve(Json value) const {
  // Goes through the slot, which on_page_text fills with the closures that know the window, the
  // connection and the call id. Copies of a Reply that share the slot share its answered state.
  slot_->answer(true, std::move(value));
}
void Reply::resolve_bytes(std::vector<std::uint8_t> bytes) const {
  slot_->answer_bytes(std::move(bytes));
}
void Reply::reject(Json error) const {
  slot_->answer(false, std::move(error));
}
bool Reply::answered() const {
  return slot_->answered;
}

// Runs when the last handle of the channel goes. The end message carries next_index, the number
// the next message would have had, so the page can tell whether messages are still due before the
// end. Nothing is sent once the core or its bridge has gone.
Channel::State::~State() {
  auto c = core.lock();
  if (!c || !c->bridge) return;
  Json end = {{"t", "end"}, {"channel", id}, {"index", next_index}};
  c->bridge->send_text_to(label, connection, end.dump());
}

std::uint32_t Channel::id() const {
  return state_->id;
}
const std::string& Channel::window_label() const {
  return state_->label;
}

// Sends one message as a binary frame: channel id and index, four bytes each with the lowest byte
// first, then the payload from offset 8. Id 258 is written as 02 01 00 00.
std::expected<void, Error> Channel::send_bytes(std::span<const std::uint8_t> bytes) const {
  auto c = state_->core.lock();
  if (!c || !c->bridge) return std::unexpected(Error::channel_closed);
  std::lock_guard lock(state_->mutex);
  std::vector<std::uint8_t> frame(8 + bytes.size());
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, state_->id);
  put(4, state_->next_index);
  std::copy(bytes.begin(), bytes.end(), frame.begin() + 8);
  // Numbered and queued under the channel's lock, so indexes leave in order.
  if (!c->bridge->send_binary_to(state_->label, state_->connection, std::move(frame))) {
    return std::unexpected(Error::channel_closed);
  }
  // Advanced only after the bridge took the frame; a refused message must not leave a gap in the
  // numbering.
  ++state_->next_index;
  return {};
}

// Sends several messages in one hand-over to the bridge, in the same frame layout as send_bytes.
// The lock is held throughout, so no other message of this channel gets a number in between. An
// empty span still calls the bridge.
std::expected<void, Error> Channel::send_bytes_each(
    std::span<const std::vector<std::uint8_t>> messages) const {
  auto c = state_->core.lock();
  if (!c || !c->bridge) return std::unexpected(Error::channel_closed);
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> frames;
  frames.reserve(messages.size());
  // Counted in a local copy and stored only when the batch was accepted. From index 5, three
  // messages take 5, 6 and 7 and leave 8; a refusal leaves 5.
  std::uint32_t index = state_->next_index;
  for (const auto& bytes : messages) {
    std::string frame(8 + bytes.size(), '\0');
    for (int i = 0; i < 4; ++i) {
      frame[i] = static_cast<char>(state_->id >> (8 * i));
      frame[4 + i] = static_cast<char>(index >> (8 * i));
    }
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 8);
    frames.push_back(std::move(frame));
    ++index;
  }
  if (!c->bridge->send_binaries_to(state_->label, state_->connection, std::move(frames))) {
    return std::unexpected(Error::channel_closed);
  }
  state_->next_index = index;
  return {};
}

// The text counterpart of send_bytes. It draws from the same index, so JSON and binary messages of
// one channel share one order.
std::expected<void, Error> Channel::send_json(const Json& value) const {
  auto c = state_->core.lock();
  if (!c || !c->bridge) return std::unexpected(Error::channel_closed);
  std::lock_guard lock(state_->mutex);
  Json msg = {
      {"t", "channel"}, {"channel", state_->id}, {"index", state_->next_index}, {"value", value}};
  if (!c->bridge->send_text_to(state_->label, state_->connection, msg.dump())) {
    return std::unexpected(Error::channel_closed);
  }
  ++state_->next_index;
  return {};
}

// ---- Window ----

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

namespace {
// Starts a backend operation without a result: at once on the UI thread, queued from other
// threads. The label and core are captured by value because the Window handle may be gone when the
// task runs.
void window_op(const std::shared_ptr<AppCore>& core, const std::string& label, WindowOp op) {
  core->on_main([core, label, op] { core->backend->op(label, op); });
}

// Fetches the window's facts on the UI thread, waits for them, and picks the one that `field`
// points to.
template <class T>
std::expected<T, Error> window_query(const std::shared_ptr<AppCore>& core, const std::string& label,
                                     T WindowFacts::*field) {
  // This initial error is also the answer when the UI loop has ended and the task never ran.
  std::expected<WindowFacts, Error> facts = std::unexpected(Error::window_not_found);
  App(core).run_on_main_sync([&] { facts = core->backend->facts(label); });
  if (!facts) return std::unexpected(facts.error());
  return (*facts).*field;
}
}  // namespace

void Window::show() const {
  window_op(core_, label_, WindowOp::show);
}
void Window::hide() const {
  window_op(core_, label_, WindowOp::hide);
}
void Window::unminimize() const {
  window_op(core_, label_, WindowOp::unminimize);
}
void Window::minimize() const {
  window_op(core_, label_, WindowOp::minimize);
}
void Window::maximize() const {
  window_op(core_, label_, WindowOp::maximize);
}
void Window::unmaximize() const {
  window_op(core_, label_, WindowOp::unmaximize);
}
void Window::set_focus() const {
  window_op(core_, label_, WindowOp::focus);
}
void Window::close() const {
  window_op(core_, label_, WindowOp::close);
}
void Window::destroy() const {
  window_op(core_, label_, WindowOp::destroy);
}

std::expected<bool, Error> Window::is_visible() const {
  return window_query(core_, label_, &WindowFacts::visible);
}
std::expected<bool, Error> Window::is_focused() const {
  return window_query(core_, label_, &WindowFacts::focused);
}
std::expected<bool, Error> Window::is_minimized() const {
  return window_query(core_, label_, &WindowFacts::minimized);
}
std::expected<bool, Error> Window::is_maximized() const {
  return window_query(core_, label_, &WindowFacts::maximized);
}
std::expected<bool, Error> Window::is_decorated() const {
  return window_query(core_, label_, &WindowFacts::decorated);
}
// Takes width and height from a single facts call, so the pair belongs to one moment; two queries
// could straddle a resize.
std::expected<std::pair<int, int>, Error> Window::inner_size() const {
  std::expected<WindowFacts, Error> facts = std::unexpected(Error::window_not_found);
  App(core_).run_on_main_sync([&] { facts = core_->backend->facts(label_); });
  if (!facts) return std::unexpected(facts.error());
  return std::pair{facts->width, facts->height};
}

std::expected<std::vector<int>, Error> Window::icon_sizes() const {
  return window_query(core_, label_, &WindowFacts::icon_sizes);
}

// Returns without waiting for the picture; the backend is given `done` to deliver it or the error.
void Window::snapshot_png(
    std::function<void(std::expected<std::vector<std::uint8_t>, Error>)> done) const {
  auto core = core_;
  auto label = label_;
  core->on_main([core, label, done = std::move(done)]() mutable {
    core->backend->snapshot(label, std::move(done));
  });
}

// ---- AppCore ----

void AppCore::on_main(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread) {
    task();
  } else {
    post_main(std::move(task));
  }
}

namespace {

// Notes, while the message is parsed, the first key repeated inside each top-level argument of
// `args` (at any depth below the argument itself).
class RepeatedKeyScan {
 public:
  // Called by the JSON parser for its events. Keys of the message have depth 1, argument names
  // depth 2, and keys inside an argument depth 3 or more. For {"args":{"a":{"x":1,"x":2}}} it
  // records a -> x. This has to happen during parsing, because the finished object holds a key
  // just once.
  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        // One list of seen keys per open object, so the same key in two sibling objects is not a
        // repeat.
        open_.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
          in_args_ = key == "args";
        } else if (depth == 2 && in_args_) {
          argument_ = key;
        }
        if (open_.empty()) break;
        auto& seen = open_.back();
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
          seen.push_back(key);
        } else if (in_args_ && depth >= 3) {
          repeated_->emplace(argument_, key);  // the first one stays
        }
        break;
      }
      default:
        break;
    }
    // True keeps the value; the scan only watches and removes nothing from the result.
    return true;
  }
  explicit RepeatedKeyScan(std::map<std::string, std::string, std::less<>>& repeated)
      : repeated_(&repeated) {}

 private:
  // A pointer to the caller's map, because the parser stores the callback by copy and findings
  // kept in this object would be lost with it.
  std::map<std::string, std::string, std::less<>>* repeated_;
  std::vector<std::vector<std::string>> open_;
  bool in_args_ = false;
  std::string argument_;
};

}  // namespace

// Takes one text message from a page. Interest in events is recorded right here, while focus
// changes and invokes are posted to the UI thread. A message of unknown shape is logged and
// dropped, since without a usable id there is no call to answer.
void AppCore::on_page_text(const std::string& label, std::uint64_t connection, std::string text) {
  std::map<std::string, std::string, std::less<>> repeated;
  // Parsing without exceptions gives a discarded value for broken text, which is not an object and
  // so fails the next check.
  Json msg = Json::parse(text, RepeatedKeyScan(repeated), false);
  if (!msg.is_object() || !msg.contains("t") || !msg["t"].is_string()) {
    logger()->debug("ignored a malformed message of window {}", label);
    return;
  }
  const std::string t = msg["t"];
  if (t == "listen" && msg.value("event", Json()).is_string()) {
    bool on = msg.value("on", true);
    if (msg.value("target", Json()) == "window") {
      bridge->set_window_interest(label, connection, msg["event"].get<std::string>(), on);
    } else {
      bridge->set_app_wide_interest(label, connection, msg["event"].get<std::string>(), on);
    }
    return;
  }
  if (t == "focus" && msg.value("focused", Json()).is_boolean()) {
    bool focused = msg["focused"];
    post_main(
        [self = shared_from_this(), label, focused] { self->backend->page_focus(label, focused); });
    return;
  }
  if (t != "invoke" || !msg.value("id", Json()).is_number_unsigned() ||
      !msg.value("cmd", Json()).is_string()) {
    logger()->debug("ignored a malformed message of window {}", label);
    return;
  }
  std::uint64_t id = msg["id"];
  auto slot = std::make_shared<Reply::Slot>();
  // The answer may come long after the call, from another thread, so the closure holds the core
  // weakly and is bound to the connection that asked. An answer for a core that has gone is
  // dropped.
  slot->send = [weak = weak_from_this(), label, connection, id](bool ok, Json value) {
    auto self = weak.lock();
    if (!self || !self->bridge) return;
    Json reply = {{"t", "reply"}, {"id", id}, {"ok", ok}};
    reply[ok ? "value" : "error"] = std::move(value);
    self->bridge->send_text_to(label, connection, reply.dump());
  };
  // Binary answers start with kReplyMark in four bytes and the call id in eight, both with the
  // lowest byte first; the payload begins at offset 12.
  slot->send_bytes = [weak = weak_from_this(), label, connection,
                      id](std::vector<std::uint8_t> bytes) {
    auto self = weak.lock();
    if (!self || !self->bridge) return;
    std::vector<std::uint8_t> frame(12 + bytes.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(kReplyMark >> (8 * i));
    for (int i = 0; i < 8; ++i) frame[4 + i] = static_cast<std::uint8_t>(id >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 12);
    self->bridge->send_binary_to(label, connection, std::move(frame));
  };
  // Absent and null arguments both become an empty object, so commands without parameters need no
  // `args`.
  Json args =
      msg.contains("args") && !msg["args"].is_null() ? std::move(msg["args"]) : Json::object();
  if (!args.is_object()) {
    Reply(std::move(slot))
        .reject(fmt::format("invalid args for command `{}`: the arguments are not an object",
                            msg["cmd"].get<std::string>()));
    return;
  }
  Invoke invoke{.command = msg["cmd"].get<std::string>(),
                .args = std::move(args),
                .repeated_keys = std::move(repeated),
                .window = {label, connection},
                .reply = Reply(std::move(slot))};
  // One queue to the UI thread keeps the calls in the order they arrived.
  post_main([self = shared_from_this(), invoke = std::move(invoke)]() mutable {
    self->dispatch(std::move(invoke));
  });
}

// Runs on the UI thread. Commands starting with `plugin:` go to the shell services and are not
// offered to the application's hook. A handler returning false means it does not know the command,
// which is then rejected as not found.
void AppCore::dispatch(Invoke invoke) {
  if (invoke.command.starts_with("plugin:")) {
    if (handle_shell_service(*this, invoke)) return;
  } else if (config.invoke) {
    App a = app();
    try {
      if (config.invoke(a, invoke)) return;
    } catch (const std::exception& e) {
      logger()->error("command {} failed: {}", invoke.command, e.what());
      invoke.reply.reject(Json(std::string(e.what())));
      return;
    }
  }
  invoke.reply.reject(Json(fmt::format("Command {} not found", invoke.command)));
}

// Asks the application first, and it may prevent the exit; after that the exit is final. A missing
// code, as when the last window closes, becomes 0.
void AppCore::request_exit(std::optional<int> code) {
  if (exit_started) return;
  RunEvent requested(RunEvent::Kind::exit_requested, code);
  if (config.run_event) {
    App a = app();
    config.run_event(a, requested);
  }
  if (requested.prevented) return;
  // Set before the exit event is reported, so a hook that asks for the exit again returns at the
  // top instead of recursing.
  exit_started = true;
  exit_code = code.value_or(0);
  RunEvent exit(RunEvent::Kind::exit, exit_code);
  if (config.run_event) {
    App a = app();
    config.run_event(a, exit);
  }
  backend->quit();
}

// An empty target means the open windows as a whole and is sent with `to` null. A named target
// gets the event if it is open, and app-wide listeners in other windows get it even when it is
// not.
void AppCore::send_event(std::string_view target, std::string_view event, const Json& payload) {
  Json frame = {{"t", "event"}, {"event", event}, {"payload", payload}};
  frame["to"] = target.empty() ? Json() : Json(target);
  std::string text = frame.dump();
  // Labels are copied under the lock and the sending happens after it, so windows_mutex is not
  // held during calls into the bridge.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(windows_mutex);
    if (target.empty()) {
      for (const auto& [label, open] : windows) labels.push_back(label);
    } else if (windows.contains(target)) {
      labels.emplace_back(target);
    }
  }
  for (const auto& label : labels) bridge->send_text(label, text, true);
  if (target.empty()) return;
  // Pages that listen app-wide take a copy of what went to another window.
  for (const auto& label : bridge->app_wide_listeners(std::string(event))) {
    if (label != target) bridge->send_text(label, text, false);
  }
}

// The hooks are called on a copy, without the lock, so a hook can register another one without
// deadlock. The new one is first called at the next change.
void AppCore::page_connection_changed(const std::string& label, bool connected) {
  std::vector<PageConnectionHook> hooks;
  {
    std::lock_guard lock(page_hooks_mutex);
    hooks = page_hooks;
  }
  for (const auto& hook : hooks) hook(label, connected);
}

// The application sees the event first. Only a close request it has not prevented is then offered
// to the page.
void AppCore::on_window_event(const std::string& label, WindowEvent& event) {
  // After the exit event nothing of the application runs: windows closed while the process ends
  // are not reported.
  if (exit_started) return;
  if (config.window_event) {
    App a = app();
    config.window_event(a, Window(shared_from_this(), label), event);
  }
  if (event.kind != WindowEvent::Kind::close_requested || event.prevented) return;
  // A page that listens for the request decides: it destroys the window unless it keeps it.
  std::string name(kCloseRequestedEvent);
  if (!bridge->page_listens(label, name)) return;
  Json frame = {{"t", "event"}, {"event", name}, {"payload", nullptr}, {"to", label}};
  // The close is held back only if the page was connected to receive the request; otherwise nobody
  // would answer it and the window could not be closed.
  if (bridge->send_text_if_connected(label, frame.dump())) event.prevent_close();
}

void AppCore::send_to_page(const std::string& label, std::string_view event, const Json& payload) {
  Json frame = {{"t", "event"}, {"event", event}, {"payload", payload}, {"to", label}};
  bridge->send_text_if_connected(label, frame.dump());
}

// Clean-up after a window has gone. Erasing the label decides who does it, so a second report for
// the same window returns at once. The application hears of the destruction before the exit that
// follows the last window.
void AppCore::on_window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    if (!windows.erase(label)) return;
    last = windows.empty();
  }
  bridge->remove_window(label);
  resources.release_window(label);
  WindowEvent event(WindowEvent::Kind::destroyed);
  on_window_event(label, event);
  if (last) request_exit(std::nullopt);
}

// The check blocks, so it runs on the runtime's blocking side and the answer is posted back to the
// UI thread. If the core has gone meanwhile, `done` is not called.
void AppCore::notification_permission(std::function<void(bool granted)> done) {
  runtime->post_blocking([weak = weak_from_this(), done = std::move(done)]() mutable {
    bool granted = platform::notification_service_present();
    if (auto self = weak.lock()) {
      self->post_main([done = std::move(done), granted] { done(granted); });
    }
  });
}

// ---- App ----

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  // Keeps the first value of a type: a second one is not stored and the result is false.
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

// The pointer is borrowed from the core, which keeps the value until run() clears the states at
// its end.
void* App::find_state(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

// For state that must exist: a missing type is a mistake in the start-up order, so the type is
// named in the log and on stderr and the process aborts.
void* App::require_state(std::type_index type) const {
  if (void* p = find_state(type)) return p;
  std::string text = fmt::format("state() called before manage() for {}", type_name(type));
  logger()->critical("{}", text);
  fmt::print(stderr, "{}\n", text);
  std::abort();
}

// Registers the label and secret, then creates the native window, all within one UI-thread task.
// Should that task not run, the preset window_build_failed is returned.
std::expected<Window, Error> App::build_window(const WindowOptions& options) {
  auto core = core_;
  std::expected<Window, Error> result = std::unexpected(Error::window_build_failed);
  run_on_main_sync([&] {
    {
      std::lock_guard lock(core->windows_mutex);
      if (core->windows.contains(options.label)) {
        result = std::unexpected(Error::window_exists);
        return;
      }
    }
    // A fresh random secret per window. The bridge learns it before the window exists, so the
    // page, which gets it as hex, can connect as soon as it loads.
    Secret secret{};
    zelto::random::fill(std::as_writable_bytes(std::span(secret)));
    core->bridge->add_window(options.label, secret);
    {
      std::lock_guard lock(core->windows_mutex);
      core->windows.emplace(options.label, true);
    }
    PageBridge page{options.label, core->bridge->port(), to_hex(secret),
                    core->bridge->asset_key_hex()};
    // On failure both registrations are undone, otherwise the label would stay taken and later
    // attempts would end in window_exists.
    if (auto built = core->backend->create_window(options, page); !built) {
      std::lock_guard lock(core->windows_mutex);
      core->windows.erase(options.label);
      core->bridge->remove_window(options.label);
      result = std::unexpected(built.error());
      return;
    }
    result = Window(core, options.label);
  });
  return result;
}

// The handle names the window by label and does not keep it open; calls on it can still fail with
// window_not_found.
std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  if (!core_->windows.contains(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

std::map<std::string, Window> App::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::map<std::string, Window> out;
  for (const auto& [label, open] : core_->windows) out.emplace(label, Window(core_, label));
  return out;
}

std::vector<Monitor> App::monitors() const {
  std::vector<Monitor> out;
  auto core = core_;
  run_on_main_sync([&] { out = core->backend->monitors(); });
  return out;
}

void App::emit(std::string_view event, const Json& payload) const {
  core_->send_event({}, event, payload);
}

void App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  // send_event reads an empty target as a broadcast, so an empty label must stop here.
  if (label.empty()) return;
  core_->send_event(label, event, payload);
}

// Unlike emit_to, reports whether the event could be handed over: window_not_found for an unknown
// label, page_not_connected when the window is open but its page is not there. App-wide listeners
// get no copy.
std::expected<void, Error> App::emit_to_page(std::string_view label, std::string_view event,
                                             const Json& payload) const {
  {
    std::lock_guard lock(core_->windows_mutex);
    if (!core_->windows.contains(label)) return std::unexpected(Error::window_not_found);
  }
  Json frame = {{"t", "event"}, {"event", event}, {"payload", payload}, {"to", label}};
  if (!core_->bridge->send_text_if_connected(std::string(label), frame.dump())) {
    return std::unexpected(Error::page_not_connected);
  }
  return {};
}

bool App::page_connected(std::string_view label) const {
  return core_->bridge->connected(std::string(label));
}

void App::on_page_connection(PageConnectionHook hook) const {
  std::lock_guard lock(core_->page_hooks_mutex);
  core_->page_hooks.push_back(std::move(hook));
}

// Turns an argument such as `__CHANNEL__:7` into a channel bound to the calling window and
// connection, so the same number from another page is another channel.
std::expected<Channel, Error> App::parse_channel_arg(const CallingWindow& window,
                                                     const Json& value) const {
  if (!value.is_string()) return std::unexpected(Error::not_a_channel);
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::unexpected(Error::not_a_channel);
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  // The largest 32-bit id, 4294967295, has 10 digits. The limit keeps the sum below far from
  // overflowing 64 bits; 9999999999 passes it and is refused by the range check.
  if (digits.empty() || digits.size() > 10) return std::unexpected(Error::not_a_channel);
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(Error::not_a_channel);
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id > 0xFFFFFFFFull) return std::unexpected(Error::not_a_channel);
  auto key = std::tuple{window.label, window.connection, static_cast<std::uint32_t>(id)};
  std::lock_guard lock(core_->channels_mutex);
  // The same channel named twice is one handle, so its messages keep one numbering.
  if (auto it = core_->channels.find(key); it != core_->channels.end()) {
    if (auto live = it->second.lock()) return Channel(live);
  }
  // The map holds weak references and so does not keep channels alive; entries of ended ones are
  // removed whenever a new one is made.
  std::erase_if(core_->channels, [](const auto& entry) { return entry.second.expired(); });
  auto state = std::make_shared<Channel::State>();
  state->core = core_;
  state->label = window.label;
  state->connection = window.connection;
  state->id = static_cast<std::uint32_t>(id);
  core_->channels[key] = state;
  return Channel(state);
}

// Queues the task even when called on the UI thread, unlike AppCore::on_main.
void App::run_on_main(std::function<void()> task) const {
  core_->post_main(std::move(task));
}

// Runs the task directly on the UI thread, where waiting for the queue would block forever. Other
// threads must not hold a lock the UI thread needs while they wait here. The task may not have run
// when this returns, so callers preset their result.
void App::run_on_main_sync(std::function<void()> task) const {
  if (on_main_thread()) {
    task();
    return;
  }
  // Shared with the task: when the loop has ended, the task is dropped unrun and the wait ends.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  bool posted = core_->post_main([task = std::move(task), done = std::move(done)]() mutable {
    // Signals from its destructor, so the waiting thread is released even if the task throws.
    struct Signal {
      std::shared_ptr<std::promise<void>>& p;
      ~Signal() { p->set_value(); }
    } signal{done};
    task();
  });
  // A refused post will not be run, so there is nothing to wait for.
  if (posted) future.wait();
}

bool App::on_main_thread() const {
  return std::this_thread::get_id() == core_->main_thread;
}

// True means the request was made or queued, not that the process will end, since the run_event
// hook can prevent it. False means the loop has closed. The lock is released before request_exit,
// which calls application hooks.
bool App::exit(int code) const {
  auto core = core_;
  if (on_main_thread()) {
    {
      std::lock_guard lock(core->main_mutex);
      if (core->main_closed) return false;
    }
    core->request_exit(code);
    return true;
  }
  return core->post_main([core, code] { core->request_exit(code); });
}

namespace {

// Held by whatever ends the process or replaces it, so that a restart started directly and the end
// of `run_and_exit` cannot overtake each other.
std::mutex& process_end_mutex() {
  static std::mutex m;
  return m;
}

// Replaces the process with the executable from the path read at start-up: after an update
// replaced the file, /proc/self/exe still names the old, deleted one. Returns when that failed.
void exec_startup_executable(std::vector<std::string> argv) {
  const auto& executable = platform::startup_executable_path();
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // A successful execv discards the stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  // Descriptors that libraries opened without close-on-exec (the log file, the bridge's sockets)
  // must not pass into the new program, which opens its own.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (executable) ::execv(executable->c_str(), args.data());
  logger()->error("the application could not be started again");
}

}  // namespace

// The flag is set before the exit is requested, so run() finds it whenever the loop ends. Then
// exit() is tried, and false means the loop is already closed.
void App::restart() const {
  {
    std::lock_guard lock(core_->end_mutex);
    core_->restart_on_exit = true;
  }
  if (exit(kRestartExitCode)) return;
  // The loop has ended. While `run` is still on its way out it gives back the restart code; once it
  // has given back another one, its clean-up is done and the restart happens here.
  std::vector<std::string> argv;
  {
    std::lock_guard lock(core_->end_mutex);
    // Before run() has returned, or when it gave back the restart code, the restart is left to its
    // caller, as run_and_exit does; doing it here too would start it twice.
    if (!core_->returned || core_->returned_restart) return;
    argv = core_->argv;
  }
  if (argv.empty()) return;
  std::lock_guard end(process_end_mutex());
  exec_startup_executable(std::move(argv));
}

namespace {

class WindowLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit WindowLogSink(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Sending may log in turn (a full queue); that record must not come back here.
    thread_local bool inside = false;
    if (inside) return;
    auto core = core_.lock();
    if (!core || !core->bridge) return;
    inside = true;
    // Level numbers sent to the page: 1 trace, 2 debug, 3 info, 4 warning, 5 error and critical.
    int level = 3;
    switch (msg.level) {
      case spdlog::level::trace:
        level = 1;
        break;
      case spdlog::level::debug:
        level = 2;
        break;
      case spdlog::level::warn:
        level = 4;
        break;
      case spdlog::level::err:
      case spdlog::level::critical:
        level = 5;
        break;
      default:
        break;
    }
    std::string text =
        fmt::format("[{}] {}", std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()));
    core->send_event({}, "log://log", Json{{"level", level}, {"message", std::move(text)}});
    inside = false;
  }
  void flush_() override {}

 private:
  std::weak_ptr<AppCore> core_;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> App::log_sink() const {
  return std::make_shared<WindowLogSink>(core_);
}

Runtime& App::runtime() const {
  return *core_->runtime;
}
const AppConfig& App::config() const {
  return core_->config;
}
std::uint16_t App::bridge_port() const {
  return core_->bridge->port();
}
BackendKind App::backend() const {
  return core_->kind;
}

// ---- run ----

std::expected<int, std::string> run(AppConfig config) {
  auto core = std::make_shared<AppCore>(std::move(config));
  core->argv = core->config.argv;
  core->main_thread = std::this_thread::get_id();
  // A backend named in the configuration wins over the environment variable.
  core->kind = core->config.backend.value_or(backend_from_environment());
  core->runtime = std::make_unique<Runtime>(core->config.runtime_threads);

  BridgeOptions options;
  options.assets = core->config.assets;
  // The core owns the bridge and the bridge owns its callbacks; a strong reference here would be a
  // cycle that keeps the core alive. With the core gone, files are refused.
  options.file_allowed = [weak = std::weak_ptr<AppCore>(core)](const std::filesystem::path& p) {
    auto c = weak.lock();
    return c && route_may_serve(c->config, p);
  };
  options.content_security_policy = core->config.content_security_policy;
  // In browser mode the bridge serves the assets itself and accepts pages from the local HTTP
  // origin; with GTK the pages come from the zelto: scheme.
  if (core->kind == BackendKind::browser) {
    options.serve_assets = true;
    options.allowed_origins = {"http://127.0.0.1:{port}"};
    core->backend = make_browser_backend(*core, core->config);
  } else {
    options.allowed_origins = {"zelto://localhost"};
    core->backend = make_gtk_backend(*core, core->config);
  }
  std::weak_ptr<AppCore> weak = core;
  core->bridge = std::make_unique<BridgeServer>(
      std::move(options),
      BridgeCallbacks{
          .on_text =
              [weak](const std::string& label, std::uint64_t connection, std::string text) {
                if (auto c = weak.lock()) c->on_page_text(label, connection, std::move(text));
              },
          .on_connect =
              [weak](const std::string& label, std::uint64_t) {
                if (auto c = weak.lock()) c->page_connection_changed(label, true);
              },
          .on_disconnect =
              [weak](const std::string& label, std::uint64_t connection) {
                auto c = weak.lock();
                if (!c) return;
                c->page_connection_changed(label, false);
                // What the page held goes with it, on the UI thread (menus are widgets).
                c->post_main([weak, label, connection] {
                  if (auto core = weak.lock()) core->resources.release_page(label, connection);
                });
              }});
  if (auto started = core->bridge->start(); !started) {
    return std::unexpected(
        fmt::format("{} {}", message(Error::bridge_start_failed), started.error()));
  }
  if (auto ready = core->backend->init(); !ready) {
    // The bridge is already running at this point and has to be stopped before leaving.
    core->bridge->stop();
    return std::unexpected(ready.error());
  }

  std::optional<std::string> setup_error;
  // Posted, so the setup hook runs inside the loop on the UI thread. Capturing by reference is
  // possible because the locals live until the loop and the shutdown are over.
  core->post_main([&] {
    if (core->config.setup) {
      App a = core->app();
      if (auto done = core->config.setup(a); !done) {
        setup_error = done.error();
        // Marks the exit as done without request_exit, so a failed setup produces neither exit
        // events nor window events for the application.
        core->exit_started = true;
        core->backend->quit();
        return;
      }
    }
    // Setup may itself have asked for the exit, in which case ready is not reported after the exit
    // event.
    if (core->config.run_event && !core->exit_started) {
      App a = core->app();
      RunEvent ready(RunEvent::Kind::ready);
      core->config.run_event(a, ready);
    }
  });
  core->backend->run();
  // What was posted before this runs in shutdown; later posts are refused, so a task waiting for
  // the UI thread cannot hang the exit.
  core->close_main();
  // Before the windows go: their pages still get what was sent to them.
  core->bridge->flush();
  core->backend->shutdown();
  core->resources.release_all();
  core->bridge->stop();
  core->runtime->stop();
  int code = 0;
  {
    // Code and flags change together under the lock that restart() takes, so a late restart sees
    // either a run still ending or its final outcome.
    std::lock_guard lock(core->end_mutex);
    code = core->restart_on_exit ? kRestartExitCode : core->exit_code;
    core->returned = true;
    // A failed setup returns an error instead of the restart code, so it does not count as a
    // restart handed to the caller.
    core->returned_restart = code == kRestartExitCode && !setup_error;
  }
  // Hooks and managed state may hold the App; let them go.
  core->config = AppConfig{};
  {
    std::lock_guard lock(core->state_mutex);
    core->states.clear();
  }
  {
    std::lock_guard lock(core->page_hooks_mutex);
    core->page_hooks.clear();
  }
  if (setup_error) return std::unexpected(*setup_error);
  return code;
}

// Does not return. The arguments are copied first, because the configuration is moved into run()
// and they are needed for a restart.
void run_and_exit(AppConfig config) {
  std::vector<std::string> argv = config.argv;
  auto code = run(std::move(config));
  if (!code) {
    // A start-up failure (no display, for one) is an ordinary error of the start, not a crash.
    logger()->error("the application could not be built: {}", code.error());
    fmt::print(stderr, "The application could not be built: {}\n", code.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // Held until the process ends, so a restart() waiting on another thread does not get to replace
  // it half-way.
  std::lock_guard end(process_end_mutex());
  // Comes back only if the new program could not be started; the process then ends with the
  // restart code.
  if (*code == kRestartExitCode && !argv.empty()) exec_startup_executable(std::move(argv));
  // _Exit skips exit handlers and static destructors, and may leave stdio buffers unwritten, so
  // they are flushed by hand.
  std::fflush(nullptr);
  std::_Exit(*code);
}

}  // namespace zelto::window
