#include "src/commands/session.h"

#include "host/json_record.h"
#include "src/commands/host_client.h"
#include "src/host_client/webview.h"

namespace zelto::app {
// "directory" or "file"; any other value is refused.
template <>
struct ArgType<host::PathKind> {
  static std::expected<host::PathKind, std::string> take(const Json& v) {
    return json::read<host::PathKind>(v.dump());
  }
};
}  // namespace zelto::app

namespace zelto::commands {

std::expected<host::TextFile, HostCommandError> read_text_file(
    HostState& state, const std::string& label, std::string terminal_id, std::string path,
    std::optional<std::uint64_t> max_bytes) {
  auto reply = state.request_for_terminal(
      host::req::ReadTextFile{std::move(terminal_id), std::move(path), max_bytes}, label);
  if (!reply) return std::unexpected(reply.error());
  if (auto* file = std::get_if<host::TextFile>(&*reply)) return std::move(*file);
  return std::unexpected(hosts::unexpected_reply_error());
}

std::expected<std::vector<host::DirEntry>, HostCommandError> list_dir(
    HostState& state, const std::string& label, std::string terminal_id, std::string path,
    std::string query, std::optional<host::PathKind> kind) {
  auto reply = state.request_for_terminal(
      host::req::ListDir{std::move(terminal_id), std::move(path), std::move(query), kind}, label);
  if (!reply) return std::unexpected(reply.error());
  if (auto* dir = std::get_if<host::resp::Dir>(&*reply)) return std::move(dir->entries);
  return std::unexpected(hosts::unexpected_reply_error());
}

std::optional<hosts::PathWatch> take_path_watch(HostState& state, std::uint64_t watch) {
  auto& relay = state.relay();
  std::lock_guard lock(relay.path_watches_mutex);
  auto it = relay.path_watches.find(watch);
  if (it == relay.path_watches.end()) return std::nullopt;
  auto entry = std::move(it->second);
  relay.path_watches.erase(it);
  return entry;
}

std::expected<std::uint64_t, HostCommandError> watch_path_blocking(
    HostState& state, const std::string& terminal_id, const std::string& label,
    const std::string& path, std::shared_ptr<OutputChannel> on_change) {
  auto found = state.route_and_connection(terminal_id, label);
  if (!found) return std::unexpected(found.error());
  auto& [route, connection] = *found;
  auto& relay = state.relay();
  const std::uint64_t watch = relay.next_path_watch.fetch_add(1);
  {
    // In place before the request leaves: a change the host reports at once finds it.
    std::lock_guard lock(relay.path_watches_mutex);
    relay.path_watches.insert_or_assign(
        watch,
        hosts::PathWatch{label, route.machine_id, connection->identity(), std::move(on_change)});
  }
  auto reply = connection->request_and_wait(host::req::WatchPath{terminal_id, path, watch});
  if (!reply) {
    (void)take_path_watch(state, watch);
    return std::unexpected(reply.error());
  }
  bool still_there = false;
  {
    std::lock_guard lock(relay.path_watches_mutex);
    still_there = relay.path_watches.contains(watch);
  }
  // Ended meanwhile (window closed, connection lost, unwatched): the host drops what it made.
  if (!still_there) (void)connection->post_request(host::req::UnwatchPath{watch});
  return watch;
}

std::expected<void, HostCommandError> unwatch_path_blocking(HostState& state, std::uint64_t watch) {
  auto entry = take_path_watch(state, watch);
  if (!entry) return {};
  auto connection = state.connection_for_route(entry->machine_id, entry->connection_identity);
  if (!connection) return std::unexpected(hosts::connection_lost_error());
  return (*connection)->post_request(host::req::UnwatchPath{watch});
}

void end_path_watches_of_window(HostState& state, const std::string& label) {
  std::vector<std::uint64_t> ids;
  {
    auto& relay = state.relay();
    std::lock_guard lock(relay.path_watches_mutex);
    for (const auto& [id, entry] : relay.path_watches)
      if (entry.window_label == label) ids.push_back(id);
  }
  for (auto id : ids) (void)unwatch_path_blocking(state, id);
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

std::expected<std::shared_ptr<OutputChannel>, Json> channel_arg(CommandCall& call,
                                                                std::string_view key) {
  auto it = call.args().find(key);
  if (it == call.args().end() || it->is_null())
    return std::unexpected(Json(app::invalid_args_text(
        call.command(), key,
        "command " + std::string(call.command()) + " missing required key " + std::string(key))));
  auto channel = call.app().parse_channel_arg(call.calling_window(), *it);
  if (!channel)
    return std::unexpected(Json(app::invalid_args_text(
        call.command(), key, std::string(window::message(channel.error())))));
  return std::make_shared<hosts::WebviewChannel>(std::move(*channel));
}

struct FileArgs {
  HostState& hosts;
  std::string terminal;
  std::string path;
};

std::expected<FileArgs, Json> file_args(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  return FileArgs{hosts->get(), std::move(*terminal), std::move(*path)};
}

CommandResult session_read_text_file(CommandCall& call) {
  auto a = file_args(call);
  if (!a) return std::unexpected(a.error());
  auto max_bytes = call.optional_arg<std::uint64_t>("maxBytes");
  if (!max_bytes) return std::unexpected(max_bytes.error());
  auto file = read_text_file(a->hosts, call.calling_window().label, std::move(a->terminal),
                             std::move(a->path), *max_bytes);
  if (!file) return hosts::command_failed(file.error());
  return Json{{"content", file->content}, {"truncated", file->truncated}};
}

CommandResult session_list_dir(CommandCall& call) {
  auto a = file_args(call);
  if (!a) return std::unexpected(a.error());
  auto query = call.arg<std::string>("query");
  if (!query) return std::unexpected(query.error());
  auto kind = call.optional_arg<host::PathKind>("kind");
  if (!kind) return std::unexpected(kind.error());
  auto entries = list_dir(a->hosts, call.calling_window().label, std::move(a->terminal),
                          std::move(a->path), std::move(*query), *kind);
  if (!entries) return hosts::command_failed(entries.error());
  Json out = Json::array();
  for (const auto& e : *entries)
    out.push_back(Json{{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}});
  return out;
}

CommandResult session_watch_path(CommandCall& call) {
  auto a = file_args(call);
  if (!a) return std::unexpected(a.error());
  auto channel = channel_arg(call, "onChange");
  if (!channel) return std::unexpected(channel.error());
  auto watch = watch_path_blocking(a->hosts, a->terminal, call.calling_window().label, a->path,
                                   std::move(*channel));
  if (!watch) return hosts::command_failed(watch.error());
  return Json(*watch);
}

CommandResult session_unwatch_path(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto watch = call.arg<std::uint64_t>("watch");
  if (!watch) return std::unexpected(watch.error());
  auto done = unwatch_path_blocking(hosts->get(), *watch);
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

}  // namespace

void register_session_commands(app::CommandRegistry& registry) {
  registry.add("session_read_text_file", session_read_text_file);
  registry.add("session_list_dir", session_list_dir);
  registry.add("session_watch_path", session_watch_path);
  registry.add("session_unwatch_path", session_unwatch_path);
}

}  // namespace zelto::commands
