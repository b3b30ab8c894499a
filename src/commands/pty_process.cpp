#include "src/commands/pty_process.h"

#include <exception>

#include "host/json_record.h"
#include "src/commands/host_client.h"
#include "src/host_client/host_state.h"

namespace zelto::commands {

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;
using hosts::HostCommandError;
using hosts::HostState;

// The request along the calling window's route of its terminal; a failure that is not the host's
// or the route's is `internal`.
hosts::RequestResult along_route(HostState& state, host::Request request,
                                 std::string_view window_label) {
  try {
    return state.request_for_terminal(std::move(request), window_label);
  } catch (const std::exception& e) {
    return std::unexpected(hosts::internal_error_from(e.what()));
  }
}

CommandResult pty_get_process_tree_by_terminal_id(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto reply = along_route(hosts->get(), host::req::ProcessTree{std::move(*terminal)},
                           call.calling_window().label);
  if (!reply) return hosts::command_failed(reply.error());
  auto* tree = std::get_if<host::resp::ProcessTree>(&*reply);
  if (!tree) return hosts::command_failed(hosts::unexpected_reply_error());
  return Json::parse(json::to_json(tree->snapshot));
}

CommandResult pty_terminate_process(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto process = call.arg<std::uint32_t>("processId");
  if (!process) return std::unexpected(process.error());
  auto reply =
      along_route(hosts->get(), host::req::TerminateProcess{std::move(*terminal), *process},
                  call.calling_window().label);
  if (!reply) return hosts::command_failed(reply.error());
  return Json(nullptr);
}

CommandResult pty_terminate_foreground_job(CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto reply = along_route(hosts->get(), host::req::TerminateForegroundJob{std::move(*terminal)},
                           call.calling_window().label);
  if (!reply) return hosts::command_failed(reply.error());
  return Json(nullptr);
}

}  // namespace

void register_pty_process_commands(app::CommandRegistry& registry) {
  registry.add("pty_get_process_tree_by_terminal_id", pty_get_process_tree_by_terminal_id);
  registry.add("pty_terminate_process", pty_terminate_process);
  registry.add("pty_terminate_foreground_job", pty_terminate_foreground_job);
}

}  // namespace zelto::commands
