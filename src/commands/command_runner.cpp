/*
 * Runs a program beside a terminal and ties the run to a prompt session known both to this process
 * and to this machine's host. The command reads its arguments, execute_command registers the
 * session and puts its token into the spec, and run_command_blocking has the local host own the
 * session before the run goes out along the terminal's route. Two scope guards do the cleaning up
 * on every return path: the inner one posts the disowning first, then the outer one ends the
 * session in this process.
 */
#include "src/commands/command_runner.h"

#include "base/expected.h"
#include "src/commands/host_client.h"
#include "src/dispatcher/record_args.h"
#include "src/sign_ins/helper.h"

namespace zelto::commands {

namespace {

// Posts `disownPrompts` when it goes out of scope; a failed post is of no consequence.
class DisownAtEnd {
 public:
  // Holds a share of the connection, so that it still exists when the destructor posts, whatever
  // the state does with its own pointer meanwhile.
  DisownAtEnd(std::shared_ptr<hosts::HostConnection> connection, std::string session)
      : connection_(std::move(connection)), session_(std::move(session)) {}
  // A copy would post the disowning a second time, possibly while the run is still going on.
  DisownAtEnd(const DisownAtEnd&) = delete;
  DisownAtEnd& operator=(const DisownAtEnd&) = delete;
  ~DisownAtEnd() { (void)connection_->post_request(host::req::DisownPrompts{session_}); }

 private:
  std::shared_ptr<hosts::HostConnection> connection_;
  std::string session_;
};

}  // namespace

std::expected<host::RunResult, HostCommandError> run_command_blocking(
    HostState& state, const std::string& label, const std::string& terminal_id,
    host::RunSpec spec) {
  // The prompt session is always owned here, also when the run goes to a paired machine.
  auto local = state.connect_local_host();
  if (!local) return std::unexpected(local.error());
  auto owned = (*local)->request_and_wait(host::req::OwnPrompts{spec.prompt_session});
  if (!owned) return std::unexpected(owned.error());
  // Created only after the host has accepted the ownership, so a refused request leaves nothing to
  // disown. It copies the session id, which has to happen before spec is moved into the run
  // request.
  DisownAtEnd disown(*local, spec.prompt_session);

  auto found = state.route_and_connection(terminal_id, label);
  if (!found) return std::unexpected(found.error());
  auto reply = found->second->request_and_wait(host::req::Run{terminal_id, std::move(spec)});
  if (!reply) return std::unexpected(reply.error());
  // Any other kind of reply is reported as an error, never as an empty result.
  if (auto* ran = std::get_if<host::RunResult>(&*reply)) return std::move(*ran);
  return std::unexpected(hosts::unexpected_reply_error());
}

std::expected<host::RunResult, HostCommandError> execute_command(
    HostState& state, RunQuestions& questions, const std::string& label,
    const std::string& terminal_id, host::RunSpec spec, std::vector<std::string> answers,
    sign_ins::Typed* typed) {
  // A copy, because spec is moved away by the last line while the guard still needs the id. It is
  // declared before the guard, so it outlives it.
  const std::string session = spec.prompt_session;
  spec.prompt_token = questions.register_prompt_session(session, label, std::move(answers));
  // In every outcome, whatever run registered it: a later run of the same id loses its session
  // here too.
  struct EndSession {
    RunQuestions& questions;
    const std::string& session;
    hosts::WindowEvents& windows;
    sign_ins::Typed* typed;
    ~EndSession() {
      questions.end_prompt_session(session, windows);
      if (typed) typed->forget_session(session);
    }
  } end{questions, session, state.windows(), typed};
  // The result is complete before the guard's destructor runs, so the session stays registered for
  // the whole run.
  return run_command_blocking(state, label, terminal_id, std::move(spec));
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

// The run's spec, the terminal it runs beside and the answers its prompts may take.
struct ExecuteArgs : host::RunSpec {
  std::string terminal_id;
  std::vector<std::string> answers;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &ExecuteArgs::terminal_id),
                 json::field("program", &ExecuteArgs::program),
                 json::field("args", &ExecuteArgs::args),
                 json::field("cwd", &ExecuteArgs::cwd),
                 json::field("timeoutMs", &ExecuteArgs::timeout_ms),
                 json::field("stdin", &ExecuteArgs::stdin_text),
                 json::field("maxOutputBytes", &ExecuteArgs::max_output_bytes),
                 json::field("promptSession", &ExecuteArgs::prompt_session),
                 json::field("answers", &ExecuteArgs::answers)};
};

CommandResult command_runner_execute(CommandCall& call) {
  ZELTO_TRY(a, read_args<ExecuteArgs>(call));
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(questions, call.state<RunQuestions>("state"));
  // The cast moves only the RunSpec part out of `a`. terminal_id and answers belong to the derived
  // type and stay intact, so the order in which these arguments are evaluated does not matter.
  auto result = execute_command(hosts.get(), questions.get(), call.calling_window().label,
                                a.terminal_id, std::move(static_cast<host::RunSpec&>(a)),
                                std::move(a.answers), call.app().try_state<sign_ins::Typed>());
  if (!result) return hosts::command_failed(result.error());
  return Json{{"stdout", result->stdout_text},
              {"stderr", result->stderr_text},
              {"exitCode", result->exit_code},
              {"truncated", result->truncated}};
}

}  // namespace

void register_command_runner_commands(app::CommandRegistry& registry) {
  registry.add("command_runner_execute", command_runner_execute);
}

}  // namespace zelto::commands
