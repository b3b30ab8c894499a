// File watches a page holds ("plugin:fs|watch" and "plugin:fs|unwatch"): each change under the
// watched paths goes to the page's channel as {type, paths}, gathered for the delay the page asked
// for after the first change, in order and with repeats in a row merged. A file is watched through
// its folder, by name, so that an editor's save by renaming a new file over it keeps the watch.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>

#include "platform/file_watch.h"
#include "platform/window/core.h"

namespace zelto::window {
namespace {

namespace fs = std::filesystem;
using platform::FileChange;
using platform::FileChangeKind;

Json change_type(const FileChange& change) {
  const char* kind = change.is_folder ? "folder" : "file";
  switch (change.kind) {
    case FileChangeKind::created:
      return {{"create", {{"kind", kind}}}};
    case FileChangeKind::removed:
      return {{"remove", {{"kind", kind}}}};
    case FileChangeKind::modified:
      return {{"modify", {{"kind", "data"}, {"mode", "content"}}}};
    case FileChangeKind::renamed_from:
      return {{"modify", {{"kind", "rename"}, {"mode", "from"}}}};
    case FileChangeKind::renamed_to:
      return {{"modify", {{"kind", "rename"}, {"mode", "to"}}}};
    case FileChangeKind::lost:
      break;
  }
  // Changes were dropped by the system: something under the path may have changed.
  return {{"modify", {{"kind", "any"}}}};
}

// The changes waiting to go to the page, and the timer that sends them.
struct Gathered : std::enable_shared_from_this<Gathered> {
  Gathered(boost::asio::io_context& io, Channel c, std::chrono::milliseconds d)
      : channel(std::move(c)), delay(d), timer(io) {}

  Channel channel;
  std::chrono::milliseconds delay;
  std::mutex mutex;
  boost::asio::steady_timer timer;  // under the mutex
  std::vector<Json> events;
  bool armed = false;
  bool closed = false;
  // Set once the watch is in the resource table; a channel found closed ends the watch there.
  std::weak_ptr<AppCore> core;
  CallingWindow owner;
  ResourceId rid = 0;

  // On a watch's thread.
  void add(Json event) {
    std::lock_guard lock(mutex);
    if (closed) return;
    // A repeat of the change before it (a write in several pieces) is one change; an earlier one
    // stays apart, so that the order still tells what happened last.
    if (events.empty() || events.back() != event) events.push_back(std::move(event));
    if (armed) return;
    armed = true;
    timer.expires_after(delay);
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->send();
    });
  }

  // On the run time. Sent under the lock, so a later batch never overtakes this one.
  void send() {
    std::lock_guard lock(mutex);
    if (closed) return;
    armed = false;
    for (const auto& event : events) {
      if (!channel.send_json(event)) {
        closed = true;
        end_watch();
        break;
      }
    }
    events.clear();
  }

  void end_watch() {
    auto c = core.lock();
    if (!c || rid == 0) return;
    c->post_main([weak = core, owner = owner, rid = rid] {
      if (auto c = weak.lock()) c->resources.release(owner, rid);
    });
  }

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    timer.cancel();
  }
};

// The resource: the watches of every path, feeding one gathering.
struct ShellWatch {
  std::shared_ptr<Gathered> gathered;
  std::vector<std::unique_ptr<platform::FileWatch>> watches;
  ~ShellWatch() {
    watches.clear();  // no more changes after this
    gathered->close();
  }
};

Json event_of(const FileChange& change, const std::string& path) {
  return {{"type", change_type(change)}, {"paths", Json::array({path})}};
}

// Starts watching `path` for `watch`; the error is the page's message.
std::expected<void, std::string> watch_path(ShellWatch& watch, const std::string& path,
                                            bool recursive) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) return std::unexpected(fmt::format("failed to watch {}: {}", path, ec.message()));
  auto gathered = watch.gathered;
  std::expected<std::unique_ptr<platform::FileWatch>, std::string> started;
  if (fs::is_directory(status)) {
    started = platform::FileWatch::start(
        path,
        [gathered](const FileChange& change) {
          std::string where = change.name.empty()
                                  ? change.folder
                                  : (fs::path(change.folder) / change.name).string();
          gathered->add(event_of(change, where));
        },
        platform::FileWatchOptions{.recursive = recursive});
  } else {
    const fs::path file(path);
    std::string name = file.filename().string();
    started = platform::FileWatch::start(
        file.parent_path().string(),
        [gathered, name, path](const FileChange& change) {
          if (change.kind != FileChangeKind::lost && change.name != name) return;
          gathered->add(event_of(change, path));
        },
        platform::FileWatchOptions{.recursive = false});
  }
  if (!started)
    return std::unexpected(fmt::format("failed to watch {}: {}", path, started.error()));
  watch.watches.push_back(std::move(*started));
  return {};
}

}  // namespace

bool handle_fs_watch(AppCore& core, Invoke& invoke, std::string_view operation) {
  auto& reply = invoke.reply;
  const Json& args = invoke.args;
  if (operation != "watch") return false;

  std::vector<std::string> paths;
  if (!args.contains("paths") || args["paths"].is_null()) {
    reply.reject(
        fmt::format("invalid args `paths` for command `{}`: command {} missing required key paths",
                    invoke.command, invoke.command));
    return true;
  }
  try {
    paths = args["paths"].get<std::vector<std::string>>();
  } catch (const std::exception& e) {
    reply.reject(
        fmt::format("invalid args `paths` for command `{}`: {}", invoke.command, e.what()));
    return true;
  }
  const Json options = args.value("options", Json::object());
  bool recursive = false;
  long delay_ms = 0;
  if (options.is_object()) {
    const Json r = options.value("recursive", Json());
    recursive = r.is_boolean() && r.get<bool>();
    // A day at most: a page's number must not overflow the timer.
    if (const Json d = options.value("delayMs", Json()); d.is_number())
      delay_ms = static_cast<long>(std::clamp(d.get<double>(), 0.0, 86'400'000.0));
  }
  auto channel =
      App(core.shared_from_this()).parse_channel_arg(invoke.window, args.value("onEvent", Json()));
  if (!channel) {
    reply.reject(fmt::format("invalid args `onEvent` for command `{}`: {}", invoke.command,
                             message(channel.error())));
    return true;
  }
  for (const auto& path : paths) {
    if (!page_may_touch(core.config, path)) {
      reply.reject(fmt::format("forbidden path: {}", path));
      return true;
    }
  }
  // Watching a tree reads all of it: off the UI thread, into the table on it.
  core.runtime->post_blocking([weak = core.weak_from_this(), owner = invoke.window, reply,
                               paths = std::move(paths), recursive, delay_ms, channel = *channel] {
    auto c = weak.lock();
    if (!c) return;
    auto watch = std::make_shared<ShellWatch>();
    watch->gathered =
        std::make_shared<Gathered>(c->runtime->io(), channel, std::chrono::milliseconds(delay_ms));
    for (const auto& path : paths) {
      if (auto started = watch_path(*watch, path, recursive); !started) {
        return reply.reject(started.error());
      }
    }
    c->post_main([weak, owner, reply, watch] {
      auto c = weak.lock();
      if (!c || !c->bridge->is_current(owner.label, owner.connection)) return;  // the page went
      ResourceId rid = c->resources.add(owner, "watch", watch);
      {
        std::lock_guard lock(watch->gathered->mutex);
        watch->gathered->core = weak;
        watch->gathered->owner = owner;
        watch->gathered->rid = rid;
      }
      reply.resolve(rid);
    });
  });
  return true;
}

}  // namespace zelto::window
