#include "src/commands/pty_process.h"

#include <exception>

#include "base/expected.h"
#include "host/json_record.h"
#include "src/commands/arg_records.h"
#include "src/commands/host_client.h"
#include "src/dispatcher/record_args.h"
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
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<TerminalArgs>(call));
  auto reply = along_route(hosts.get(), host::req::ProcessTree{std::move(a.terminal_id)},
                           call.calling_window().label);
  if (!reply) return hosts::command_failed(reply.error());
  auto* tree = std::get_if<host::resp::ProcessTree>(&*reply);
  if (!tree) return hosts::command_failed(hosts::unexpected_reply_error());
  return Json::parse(json::to_json(tree->snapshot));
}

struct TerminateProcessArgs {
  std::string terminal_id;
  std::uint32_t process_id = 0;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &TerminateProcessArgs::terminal_id),
                 json::field("processId", &TerminateProcessArgs::process_id)};
};

CommandResult pty_terminate_process(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<TerminateProcessArgs>(call));
  auto reply =
      along_route(hosts.get(), host::req::TerminateProcess{std::move(a.terminal_id), a.process_id},
                  call.calling_window().label);
  if (!reply) return hosts::command_failed(reply.error());
  return Json(nullptr);
}

CommandResult pty_terminate_foreground_job(CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, read_args<TerminalArgs>(call));
  auto reply = along_route(hosts.get(), host::req::TerminateForegroundJob{std::move(a.terminal_id)},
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
