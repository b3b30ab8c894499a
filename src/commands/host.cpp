#include "src/commands/host.h"

#include <exception>

#include "base/expected.h"
#include "host/json_record.h"
#include "src/commands/arg_records.h"
#include "src/commands/host_client.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/paired_dial.h"
#include "src/host_client/program_statuses.h"

namespace zelto::commands {

using app::CommandCall;
using app::CommandResult;
using app::Json;
using hosts::HostCommandError;
using hosts::HostState;

namespace {

// Host work that throws is the command's `internal` error, with what it said.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return std::unexpected(hosts::internal_error_from(e.what()));
  }
}

Json remote_state_json(const hosts::RemoteState& state) {
  if (!state.connected) return Json{{"status", "connecting"}};
  Json way = nullptr;
  if (state.way) way = *state.way == hosts::Way::direct ? "direct" : "relay";
  return Json{{"status", "connected"},
              {"statusShared", state.status_shared ? Json(*state.status_shared) : Json(nullptr)},
              {"profiles", state.profiles},
              {"way", std::move(way)}};
}

}  // namespace

Json session_info_json(HostState& state, const host::SessionInfo& info,
                       std::string_view window_label) {
  Json record = Json::parse(json::to_json(info));
  bool shown = false;
  if (std::holds_alternative<host::attached::ThisClient>(info.attached)) {
    // The route's machine is not compared: the host said this connection holds the session.
    auto route = state.tables().find_route(info.terminal_id);
    shown = route && route->window_label == window_label;
  }
  record["shownInThisWindow"] = shown;
  return record;
}

Json host_connections_json(HostState& state) {
  Json connections = Json::object();
  for (const auto& [machine, remote] : state.remote_states())
    connections[machine] = remote_state_json(remote);
  return connections;
}

std::expected<void, HostCommandError> kill_host_session(HostState& state,
                                                        const std::optional<std::string>& machine,
                                                        const std::string& terminal_id) {
  // The owner is read before the kill: the host's last state for a window that only follows the
  // session removes the route, whichever window it names, before the reply comes.
  std::optional<std::string> owner;
  if (auto route = state.tables().find_route(terminal_id); route && route->machine_id == machine)
    owner = std::move(route->window_label);
  auto reply = state.request_host(machine, host::req::PtyKill{terminal_id});
  if (!reply && !reply.error().is(host::HostErrorCode::sessionNotFound))
    return std::unexpected(std::move(reply.error()));
  // The session is gone either way: its route to that host and its stream go with it.
  state.forget_killed_terminal(terminal_id, machine, owner);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

namespace {

// --- Connections to paired machines' hosts ---------------------------------------------------

// A paired machine, named by its endpoint id.
struct MachineArgs {
  std::string id;
  static constexpr auto fields = std::tuple{json::field("id", &MachineArgs::id)};
};

CommandResult host_connect(CommandCall& call) {
  ZELTO_TRY(a, read_args<MachineArgs>(call));
  ZELTO_TRY(pairing, call.state<hosts::PairedHostDial>("pairing"));
  auto os = guarded([&]() -> std::expected<std::string, HostCommandError> {
    return pairing.get().connect_paired_host(a.id);
  });
  if (!os) return hosts::command_failed(os.error());
  return Json{{"os", std::move(*os)}};
}

CommandResult host_disconnect(CommandCall& call) {
  ZELTO_TRY(a, read_args<MachineArgs>(call));
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  auto done = guarded([&]() -> std::expected<void, HostCommandError> {
    hosts.get().disconnect_machine(a.id);
    return {};
  });
  if (!done) return hosts::command_failed(done.error());
  return Json(nullptr);
}

// Immediate: a copy of the table, nothing waits.
CommandResult host_connections(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  return host_connections_json(hosts.get());
}

// --- Sessions of a host ------------------------------------------------------------------------

// A host: none for this machine's, else the paired machine's endpoint id.
struct HostArgs {
  std::optional<std::string> host;
  static constexpr auto fields = std::tuple{json::field("host", &HostArgs::host)};
};

CommandResult host_sessions(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostArgs>(call));
  auto reply = hosts.get().request_host(a.host, host::req::ListSessions{});
  if (!reply) return hosts::command_failed(reply.error());
  auto* sessions = std::get_if<host::resp::Sessions>(&*reply);
  if (!sessions) return hosts::command_failed(hosts::unexpected_reply_error());
  Json list = Json::array();
  for (const auto& info : sessions->sessions)
    list.push_back(session_info_json(hosts.get(), info, call.calling_window().label));
  return list;
}

CommandResult host_session(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostAndTerminalArgs>(call));
  auto reply = hosts.get().request_host(a.host, host::req::GetSession{a.terminal_id});
  if (!reply) return hosts::command_failed(reply.error());
  auto* session = std::get_if<host::resp::Session>(&*reply);
  if (!session) return hosts::command_failed(hosts::unexpected_reply_error());
  return session_info_json(hosts.get(), session->session, call.calling_window().label);
}

CommandResult host_kill_session(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<HostAndTerminalArgs>(call));
  auto killed = guarded([&] { return kill_host_session(hosts.get(), a.host, a.terminal_id); });
  if (!killed) return hosts::command_failed(killed.error());
  return Json(nullptr);
}

// --- Program statuses ----------------------------------------------------------------------------

CommandResult host_program_statuses(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  auto statuses = guarded(
      [&] { return hosts::program_statuses_for_window(hosts.get(), call.calling_window().label); });
  if (!statuses) return hosts::command_failed(statuses.error());
  return std::move(*statuses);
}

CommandResult host_share_status(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<SwitchArgs>(call));
  // Any reply will do: the host has switched.
  auto reply = hosts.get().request_host(std::nullopt, host::req::ShareStatus{a.on});
  if (!reply) return hosts::command_failed(reply.error());
  return Json(nullptr);
}

}  // namespace

void register_host_commands(app::CommandRegistry& registry) {
  registry.add("host_connect", host_connect);
  registry.add("host_disconnect", host_disconnect);
  registry.add("host_connections", host_connections);
  registry.add("host_sessions", host_sessions);
  registry.add("host_session", host_session);
  registry.add("host_kill_session", host_kill_session);
  // The shell and profile commands register here.
  registry.add("host_program_statuses", host_program_statuses);
  registry.add("host_share_status", host_share_status);
}

}  // namespace zelto::commands
