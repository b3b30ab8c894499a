#include "src/commands/pty.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/expected.h"
#include "host/json_record.h"
#include "host/local_host.h"
#include "platform/process.h"
#include "src/commands/arg_records.h"
#include "src/commands/host_client.h"
#include "src/config/text.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/events.h"
#include "src/host_client/webview.h"
#include "src/sign_ins/store.h"

namespace zelto::app {
template <>
struct ArgType<host::SpawnOptions> {
  static std::expected<host::SpawnOptions, std::string> take(const Json& v) {
    return json::read<host::SpawnOptions>(v.dump());
  }
};
}  // namespace zelto::app

namespace zelto::commands {

using hosts::OwnCode;
using hosts::TerminalRoute;

namespace {

HostCommandError other_reply() {
  return hosts::unexpected_reply_error();
}

}  // namespace

std::optional<std::filesystem::path> git_config_folder(const window::App& app) {
  if (auto* sign_ins = app.try_state<sign_ins::SignIns>()) return sign_ins->folder();
  if (auto endpoint = host::local_endpoint_file()) return endpoint->parent_path();
  return std::nullopt;
}

void add_git_credential_env(host::ShellProfile& profile, const std::filesystem::path& data_dir,
                            const std::optional<std::filesystem::path>& executable) {
  if (!profile.env) profile.env.emplace();
  auto& env = *profile.env;
  std::optional<std::string> count;
  if (auto it = env.find("GIT_CONFIG_COUNT"); it != env.end()) {
    count = it->second;
  } else {
    count = config::env_text("GIT_CONFIG_COUNT");
  }
  auto added = host::git_credential_env(data_dir, count, executable);
  for (const auto& [name, value] : added.vars) env[name] = value;
}

std::expected<std::optional<std::uint32_t>, HostCommandError> spawn_terminal(
    HostState& state, const std::string& label, host::SpawnOptions options,
    std::shared_ptr<OutputChannel> channel) {
  auto& streams = state.relay().output_streams;
  // Registered before the request goes out: output may come before the reply.
  auto stream = streams.register_output_stream(std::nullopt, std::move(channel));
  auto result = [&]() -> std::expected<std::optional<std::uint32_t>, HostCommandError> {
    auto connection = state.connect_local_host();
    if (!connection) return std::unexpected(connection.error());
    auto terminal_id = options.terminal_id;
    auto claim = state.tables().claim_terminal_route(
        terminal_id, TerminalRoute{label, std::nullopt, (*connection)->identity(), stream});
    if (!claim) return std::unexpected(claim.error());
    auto reply =
        (*connection)->request_and_wait(host::req::PtySpawn{std::move(options), label, stream});
    if (!reply) return std::unexpected(reply.error());
    if (auto* spawned = std::get_if<host::resp::Spawned>(&*reply)) {
      claim->commit();
      return spawned->shell_process_id;
    }
    if (std::holds_alternative<host::resp::ShellAlreadyRuns>(*reply))
      return std::unexpected(
          HostCommandError(OwnCode::shellAlreadyRuns, "A shell already runs under " + terminal_id));
    return std::unexpected(other_reply());
  }();
  if (!result) streams.forget_output_stream(stream);
  return result;
}

std::expected<host::SessionInfo, HostCommandError> attach_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine, std::shared_ptr<OutputChannel> channel) {
  auto& streams = state.relay().output_streams;
  auto stream = streams.register_output_stream(machine, std::move(channel));
  auto result = [&]() -> std::expected<host::SessionInfo, HostCommandError> {
    auto connection = state.connection_for_host(machine);
    if (!connection) return std::unexpected(connection.error());
    auto claim = state.tables().claim_terminal_route(
        terminal_id, TerminalRoute{label, machine, (*connection)->identity(), stream});
    if (!claim) return std::unexpected(claim.error());
    auto reply = (*connection)->request_and_wait(host::req::PtyAttach{terminal_id, label, stream});
    if (!reply) return std::unexpected(reply.error());
    if (auto* attached = std::get_if<host::resp::Attached>(&*reply)) {
      claim->commit();
      return attached->session;
    }
    return std::unexpected(other_reply());
  }();
  if (!result) streams.forget_output_stream(stream);
  return result;
}

std::expected<host::SessionInfo, HostCommandError> watch_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine, std::shared_ptr<OutputChannel> channel) {
  auto& streams = state.relay().output_streams;
  auto& tables = state.tables();
  auto stream = streams.register_output_stream(machine, std::move(channel));
  auto result = [&]() -> std::expected<host::SessionInfo, HostCommandError> {
    auto connection = state.connection_for_host(machine);
    if (!connection) return std::unexpected(connection.error());
    auto older = tables.replace_watch_for_window(
        hosts::WatchRoute{terminal_id, label, machine, (*connection)->identity(), stream});
    if (older) streams.forget_output_stream(older->stream_id);
    auto reply = (*connection)->request_and_wait(host::req::PtyWatch{terminal_id, label, stream});
    if (!reply) return std::unexpected(reply.error());
    if (auto* attached = std::get_if<host::resp::Attached>(&*reply)) return attached->session;
    return std::unexpected(other_reply());
  }();
  if (!result) {
    (void)tables.take_watcher_by_stream(stream);
    streams.forget_output_stream(stream);
  }
  return result;
}

std::expected<void, HostCommandError> unwatch_terminal(HostState& state, const std::string& label,
                                                       const std::string& terminal_id,
                                                       const std::optional<std::string>& machine) {
  auto& tables = state.tables();
  if (auto watch = tables.find_watch_for_window(label, terminal_id)) {
    (void)tables.take_watcher_by_stream(watch->stream_id);
    state.relay().output_streams.forget_output_stream(watch->stream_id);
  }
  auto connection = state.connection_for_host(machine);
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->post_request(host::req::PtyUnwatch{terminal_id, label});
}

std::expected<host::SessionView, HostCommandError> follow_terminal(
    HostState& state, const std::string& label, const std::string& terminal_id,
    const std::optional<std::string>& machine) {
  auto connection = state.connection_for_host(machine);
  if (!connection) return std::unexpected(connection.error());
  auto reply = (*connection)->request_and_wait(host::req::PtyFollow{terminal_id, label});
  if (!reply) return std::unexpected(reply.error());
  if (auto* following = std::get_if<host::resp::Following>(&*reply)) return following->view;
  return std::unexpected(other_reply());
}

std::expected<void, HostCommandError> stop_read_along(HostState& state, const std::string& label,
                                                      const std::string& terminal_id) {
  // Only along the route: a window that does not own the terminal here sends nothing.
  auto reply = state.request_for_terminal(host::req::PtyStopReadAlong{terminal_id, label}, label);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

template <class T>
Json json_of(const T& value) {
  return Json::parse(json::to_json(value));
}

// The commands' arguments.
struct SpawnArgs {
  host::SpawnOptions options;
  static constexpr auto fields = std::tuple{json::field("options", &SpawnArgs::options)};
};
struct WriteArgs {
  std::string terminal_id;
  std::string data;
  static constexpr auto fields = std::tuple{json::field("terminalId", &WriteArgs::terminal_id),
                                            json::field("data", &WriteArgs::data)};
};
struct ResizeArgs {
  std::string terminal_id;
  host::TerminalSize size;
  static constexpr auto fields = std::tuple{json::field("terminalId", &ResizeArgs::terminal_id),
                                            json::field("size", &ResizeArgs::size)};
};

CommandResult pty_spawn(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<SpawnArgs>(call));
  ZELTO_TRY(channel, hosts::output_channel_arg(call, "onData"));
  if (auto folder = git_config_folder(call.app()))
    add_git_credential_env(a.options.profile, *folder, platform::executable_path());
  std::string label = call.calling_window().label;
  auto spawned = spawn_terminal(hosts.get(), label, std::move(a.options), std::move(channel));
  if (!spawned) return hosts::command_failed(spawned.error());
  return Json{{"shellProcessId", *spawned ? Json(**spawned) : Json(nullptr)}};
}

CommandResult pty_attach(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostedTerminalArgs>(call));
  ZELTO_TRY(channel, hosts::output_channel_arg(call, "onData"));
  auto info = attach_terminal(hosts.get(), call.calling_window().label, a.terminal_id, a.host,
                              std::move(channel));
  if (!info) return hosts::command_failed(info.error());
  return json_of(*info);
}

CommandResult pty_watch(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostedTerminalArgs>(call));
  ZELTO_TRY(channel, hosts::output_channel_arg(call, "onData"));
  auto info = watch_terminal(hosts.get(), call.calling_window().label, a.terminal_id, a.host,
                             std::move(channel));
  if (!info) return hosts::command_failed(info.error());
  return json_of(*info);
}

CommandResult pty_unwatch(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostedTerminalArgs>(call));
  auto done = unwatch_terminal(hosts.get(), call.calling_window().label, a.terminal_id, a.host);
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

CommandResult pty_follow(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostedTerminalArgs>(call));
  auto view = follow_terminal(hosts.get(), call.calling_window().label, a.terminal_id, a.host);
  if (!view) return hosts::command_failed(view.error());
  return hosts::session_state_of_view(*view);
}

CommandResult pty_stop_read_along(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<TerminalArgs>(call));
  auto done = stop_read_along(hosts.get(), call.calling_window().label, a.terminal_id);
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

// Immediate: a keystroke is one route look-up and one queued post.
CommandResult pty_write(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<WriteArgs>(call));
  auto posted = hosts.get().post_for_terminal(
      host::req::PtyWrite{std::move(a.terminal_id), std::move(a.data)},
      call.calling_window().label);
  if (!posted) return hosts::command_failed(posted.error());
  return Json(nullptr);
}

CommandResult pty_resize(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<ResizeArgs>(call));
  auto posted = hosts.get().post_for_terminal(
      host::req::PtyResize{std::move(a.terminal_id), a.size}, call.calling_window().label);
  if (!posted) return hosts::command_failed(posted.error());
  return Json(nullptr);
}

}  // namespace

void register_pty_commands(app::CommandRegistry& registry) {
  registry.add("pty_spawn", pty_spawn);
  registry.add("pty_attach", pty_attach);
  registry.add("pty_watch", pty_watch);
  registry.add("pty_unwatch", pty_unwatch);
  registry.add("pty_follow", pty_follow);
  registry.add("pty_stop_read_along", pty_stop_read_along);
  registry.add("pty_write", pty_write);
  registry.add("pty_resize", pty_resize);
}

}  // namespace zelto::commands
