/*
 * Carries file reads, folder listings and path watches from a window to the host that runs the
 * terminal. Reads and listings are one request and one typed reply. A watch also has an entry in
 * the relay's path_watches table, guarded by its mutex, and whoever removes that entry takes on
 * telling the host. The command handlers at the end turn arguments and results into JSON around
 * these functions.
 */
#include "src/commands/session.h"

#include "base/expected.h"
#include "host/json_record.h"
#include "src/commands/host_client.h"
#include "src/dispatcher/record_args.h"

namespace zelto::app {
// "directory" or "file"; any other value is refused.
template <>
struct ArgType<host::PathKind> {
  // Goes through JSON text so that the argument is parsed by the same reader as the host records.
  static std::expected<host::PathKind, std::string> take(const Json& v) {
    return json::read<host::PathKind>(v.dump());
  }
};
}  // namespace zelto::app

namespace zelto::commands {

std::expected<host::TextFile, HostCommandError> read_text_file(
    HostState& state, const std::string& label, std::string terminal_id, std::string path,
    std::optional<std::uint64_t> max_bytes) {
  // The label picks the route, so the same terminal id is resolved for the calling window.
  auto reply = state.request_for_terminal(
      host::req::ReadTextFile{std::move(terminal_id), std::move(path), max_bytes}, label);
  if (!reply) return std::unexpected(reply.error());
  if (auto* file = std::get_if<host::TextFile>(&*reply)) return std::move(*file);
  // A successful reply of another type is an error too, never an empty file.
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

// Finding and erasing under one lock makes the taker the sole owner of the entry: when two threads
// end the same watch, the second gets nullopt and sends nothing.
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
  // Without a route nothing has been stored yet, so this early return needs no cleaning up.
  auto found = state.route_and_connection(terminal_id, label);
  if (!found) return std::unexpected(found.error());
  auto& [route, connection] = *found;
  auto& relay = state.relay();
  // The id is chosen on this side, which is what lets the entry exist before the host replies. The
  // atomic step gives parallel calls different ids: with the counter at 5, two callers get 5 and
  // 6.
  const std::uint64_t watch = relay.next_path_watch.fetch_add(1);
  {
    // In place before the request leaves: a change the host reports at once finds it.
    std::lock_guard lock(relay.path_watches_mutex);
    relay.path_watches.insert_or_assign(
        watch,
        hosts::PathWatch{label, route.machine_id, connection->identity(), std::move(on_change)});
  }
  // Sent without the table's lock, because this blocks until the reply and other watches must stay
  // reachable meanwhile.
  auto reply = connection->request_and_wait(host::req::WatchPath{terminal_id, path, watch});
  if (!reply) {
    (void)take_path_watch(state, watch);
    return std::unexpected(reply.error());
  }
  // Say watch 7's window closes during the wait: its entry is taken and an UnwatchPath sent, which
  // the host may handle before the watch exists. The entry is then missing here, and a second
  // UnwatchPath for 7 clears up.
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
  // An unknown or already ended watch counts as success, so ending one twice does no harm.
  if (!entry) return {};
  // Looked up by machine and connection identity, as recorded when the watch was made, since the
  // watch belongs to that connection. If it is gone the caller gets an error, but the entry has
  // already been removed.
  auto connection = state.connection_for_route(entry->machine_id, entry->connection_identity);
  if (!connection) return std::unexpected(hosts::connection_lost_error());
  return (*connection)->post_request(host::req::UnwatchPath{watch});
}

void end_path_watches_of_window(HostState& state, const std::string& label) {
  // Ids are gathered first because unwatch_path_blocking takes the same mutex and erases from the
  // map being walked. A watch that ends between the two loops is simply skipped by it.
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

// The commands' arguments.
struct FileArgs {
  std::string terminal_id;
  std::string path;
  static constexpr auto fields = std::tuple{json::field("terminalId", &FileArgs::terminal_id),
                                            json::field("path", &FileArgs::path)};
};
struct ReadTextFileArgs {
  std::string terminal_id;
  std::string path;
  // Left out, it stays nullopt and goes to the host that way; no limit is filled in here.
  std::optional<std::uint64_t> max_bytes;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &ReadTextFileArgs::terminal_id),
                 json::field("path", &ReadTextFileArgs::path),
                 json::field("maxBytes", &ReadTextFileArgs::max_bytes)};
};
struct ListDirArgs {
  std::string terminal_id;
  std::string path;
  std::string query;
  // Without a kind the request carries no filter.
  std::optional<host::PathKind> kind;
  static constexpr auto fields = std::tuple{
      json::field("terminalId", &ListDirArgs::terminal_id), json::field("path", &ListDirArgs::path),
      json::field("query", &ListDirArgs::query), json::field("kind", &ListDirArgs::kind)};
};
struct UnwatchArgs {
  std::uint64_t watch = 0;
  static constexpr auto fields = std::tuple{json::field("watch", &UnwatchArgs::watch)};
};

CommandResult session_read_text_file(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<ReadTextFileArgs>(call));
  auto file = read_text_file(hosts.get(), call.calling_window().label, std::move(a.terminal_id),
                             std::move(a.path), a.max_bytes);
  if (!file) return hosts::command_failed(file.error());
  // The truncated flag goes along so the front end can tell a cut-off text from a whole one.
  return Json{{"content", file->content}, {"truncated", file->truncated}};
}

CommandResult session_list_dir(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<ListDirArgs>(call));
  auto entries = list_dir(hosts.get(), call.calling_window().label, std::move(a.terminal_id),
                          std::move(a.path), std::move(a.query), a.kind);
  if (!entries) return hosts::command_failed(entries.error());
  // Made an array explicitly: a default Json is null, and an empty folder has to come out as [].
  Json out = Json::array();
  for (const auto& e : *entries)
    out.push_back(Json{{"name", e.name}, {"isDirectory", e.is_directory}, {"isFile", e.is_file}});
  return out;
}

CommandResult session_watch_path(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<FileArgs>(call));
  // Read before the watch is requested, so a bad channel argument fails the command with nothing
  // left on the host.
  ZELTO_TRY(channel, hosts::output_channel_arg(call, "onChange"));
  auto watch = watch_path_blocking(hosts.get(), a.terminal_id, call.calling_window().label, a.path,
                                   std::move(channel));
  if (!watch) return hosts::command_failed(watch.error());
  // This id is the front end's only handle on the watch; session_unwatch_path takes it back.
  return Json(*watch);
}

CommandResult session_unwatch_path(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<UnwatchArgs>(call));
  auto done = unwatch_path_blocking(hosts.get(), a.watch);
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

}  // namespace

// These names are the front end's interface; renaming one here breaks its callers.
void register_session_commands(app::CommandRegistry& registry) {
  registry.add("session_read_text_file", session_read_text_file);
  registry.add("session_list_dir", session_list_dir);
  registry.add("session_watch_path", session_watch_path);
  registry.add("session_unwatch_path", session_unwatch_path);
}

}  // namespace zelto::commands
