#include "src/commands/pty_place.h"

#include "src/commands/host_client.h"
#include "src/dispatcher/record_args.h"

namespace zelto::commands {

std::expected<void, HostCommandError> place_terminal(HostState& state, const std::string& label,
                                                     const std::optional<std::string>& machine,
                                                     std::string terminal_id,
                                                     host::SessionPlacement placement) {
  auto connection = state.connection_for_host(machine);
  if (!connection) return std::unexpected(connection.error());
  auto reply = (*connection)
                   ->request_and_wait(
                       host::req::PtyPlace{std::move(terminal_id), label, std::move(placement)});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, HostCommandError> run_line_editor_action(
    HostState& state, const std::string& label, std::string terminal_id, std::string action,
    std::optional<std::string> payload_json) {
  auto reply = state.request_for_terminal(
      host::req::PtyLineEditorAction{std::move(terminal_id), std::move(action),
                                     std::move(payload_json)},
      label);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, HostCommandError> pane_closed_blocking(
    HostState& state, const std::string& terminal_id, const std::string& label,
    const std::optional<std::string>& machine) {
  auto& tables = state.tables();
  // One table at a time; no two of these locks are ever held together. A route whose spawn or
  // attach is still waiting for its reply stays: that claim decides it.
  auto route = tables.give_up_route_of_window(terminal_id, label);
  auto watch = tables.find_watch_for_window(label, terminal_id);
  if (watch) watch = tables.take_watcher_by_stream(watch->stream_id);
  if (tables.shown_elsewhere(terminal_id) == label) tables.remove_shown_elsewhere(terminal_id);

  // The host ends neither stream when the post fails or the host keeps the session: forgotten
  // here, their channels hear no more and end.
  auto& streams = state.relay().output_streams;
  if (route) streams.forget_output_stream(route->stream_id);
  if (watch) streams.forget_output_stream(watch->stream_id);

  auto connection = state.connection_for_host(machine);
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->post_request(host::req::PaneClosed{terminal_id, label});
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

CommandResult answer(const std::expected<void, HostCommandError>& done) {
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

CommandResult pty_place(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto machine = call.optional_arg<std::string>("host");
  if (!machine) return std::unexpected(machine.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto placement = call.arg<host::SessionPlacement>("placement");
  if (!placement) return std::unexpected(placement.error());
  return answer(place_terminal(hosts->get(), call.calling_window().label, *machine,
                               std::move(*terminal), std::move(*placement)));
}

CommandResult pty_execute_line_editor_action(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto action = call.arg<std::string>("action");
  if (!action) return std::unexpected(action.error());
  auto payload = call.optional_arg<std::string>("payloadJson");
  if (!payload) return std::unexpected(payload.error());
  return answer(run_line_editor_action(hosts->get(), call.calling_window().label,
                                       std::move(*terminal), std::move(*action),
                                       std::move(*payload)));
}

CommandResult pty_pane_closed(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto machine = call.optional_arg<std::string>("host");
  if (!machine) return std::unexpected(machine.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  return answer(
      pane_closed_blocking(hosts->get(), *terminal, call.calling_window().label, *machine));
}

}  // namespace

void register_pty_pane_commands(app::CommandRegistry& registry) {
  registry.add("pty_place", pty_place);
  registry.add("pty_execute_line_editor_action", pty_execute_line_editor_action);
  registry.add("pty_pane_closed", pty_pane_closed);
}

}  // namespace zelto::commands
