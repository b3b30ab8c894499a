#include "src/commands/command_runner.h"

#include "src/commands/host_client.h"
#include "src/sign_ins/helper.h"

namespace zelto::commands {

namespace {

// Posts `disownPrompts` when it goes out of scope; a failed post is of no consequence.
class DisownAtEnd {
 public:
  DisownAtEnd(std::shared_ptr<hosts::HostConnection> connection, std::string session)
      : connection_(std::move(connection)), session_(std::move(session)) {}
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
  DisownAtEnd disown(*local, spec.prompt_session);

  auto found = state.route_and_connection(terminal_id, label);
  if (!found) return std::unexpected(found.error());
  auto reply = found->second->request_and_wait(host::req::Run{terminal_id, std::move(spec)});
  if (!reply) return std::unexpected(reply.error());
  if (auto* ran = std::get_if<host::RunResult>(&*reply)) return std::move(*ran);
  return std::unexpected(hosts::unexpected_reply_error());
}

std::expected<host::RunResult, HostCommandError> execute_command(
    HostState& state, RunQuestions& questions, const std::string& label,
    const std::string& terminal_id, host::RunSpec spec, std::vector<std::string> answers,
    sign_ins::Typed* typed) {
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
  return run_command_blocking(state, label, terminal_id, std::move(spec));
}

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

CommandResult command_runner_execute(CommandCall& call) {
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  host::RunSpec spec;
  auto program = call.arg<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = call.arg<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  auto cwd = call.arg<std::string>("cwd");
  if (!cwd) return std::unexpected(cwd.error());
  auto timeout = call.optional_arg<std::uint64_t>("timeoutMs");
  if (!timeout) return std::unexpected(timeout.error());
  auto stdin_text = call.optional_arg<std::string>("stdin");
  if (!stdin_text) return std::unexpected(stdin_text.error());
  auto max_output = call.optional_arg<std::uint64_t>("maxOutputBytes");
  if (!max_output) return std::unexpected(max_output.error());
  auto session = call.arg<std::string>("promptSession");
  if (!session) return std::unexpected(session.error());
  auto answers = call.arg<std::vector<std::string>>("answers");
  if (!answers) return std::unexpected(answers.error());
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto questions = call.state<RunQuestions>("state");
  if (!questions) return std::unexpected(questions.error());

  spec.program = std::move(*program);
  spec.args = std::move(*args);
  spec.cwd = std::move(*cwd);
  spec.stdin_text = std::move(*stdin_text);
  spec.timeout_ms = *timeout;
  spec.max_output_bytes = *max_output;
  spec.prompt_session = std::move(*session);
  auto result = execute_command(hosts->get(), questions->get(), call.calling_window().label,
                                *terminal, std::move(spec), std::move(*answers),
                                call.app().try_state<sign_ins::Typed>());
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
