#include "src/commands/pty_place.h"

#include "base/expected.h"
#include "src/commands/arg_records.h"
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

// The commands' arguments; `host` names the terminal's host (none: this machine's).
struct PlaceArgs {
  std::optional<std::string> host;
  std::string terminal_id;
  host::SessionPlacement placement;
  static constexpr auto fields = std::tuple{json::field("host", &PlaceArgs::host),
                                            json::field("terminalId", &PlaceArgs::terminal_id),
                                            json::field("placement", &PlaceArgs::placement)};
};
struct LineEditorActionArgs {
  std::string terminal_id;
  std::string action;
  std::optional<std::string> payload_json;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &LineEditorActionArgs::terminal_id),
                 json::field("action", &LineEditorActionArgs::action),
                 json::field("payloadJson", &LineEditorActionArgs::payload_json)};
};

CommandResult pty_place(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<PlaceArgs>(call));
  return answer(place_terminal(hosts.get(), call.calling_window().label, a.host,
                               std::move(a.terminal_id), std::move(a.placement)));
}

CommandResult pty_execute_line_editor_action(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<LineEditorActionArgs>(call));
  return answer(run_line_editor_action(hosts.get(), call.calling_window().label,
                                       std::move(a.terminal_id), std::move(a.action),
                                       std::move(a.payload_json)));
}

CommandResult pty_pane_closed(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostAndTerminalArgs>(call));
  return answer(
      pane_closed_blocking(hosts.get(), a.terminal_id, call.calling_window().label, a.host));
}

}  // namespace

void register_pty_pane_commands(app::CommandRegistry& registry) {
  registry.add("pty_place", pty_place);
  registry.add("pty_execute_line_editor_action", pty_execute_line_editor_action);
  registry.add("pty_pane_closed", pty_pane_closed);
}

}  // namespace zelto::commands
