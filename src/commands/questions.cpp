#include "src/commands/questions.h"

#include <exception>

#include "src/commands/agent_programs.h"
#include "src/commands/agent_questions.h"
#include "src/commands/runnable_actions.h"
#include "src/run_questions/run_questions.h"

namespace zelto::commands {

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

CommandResult run_question_answer(CommandCall& call) {
  auto request_id = call.arg<std::string>("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  auto answer = call.optional_arg<Json>("answer");
  if (!answer) return std::unexpected(answer.error());
  auto questions = call.state<RunQuestions>("state");
  if (!questions) return std::unexpected(questions.error());
  return Json(answer_run_question(questions->get(), *request_id, call.calling_window().label,
                                  std::move(*answer)));
}

CommandResult set_runnable_actions(CommandCall& call) {
  auto dispatched = call.arg<std::vector<std::string>>("dispatched");
  if (!dispatched) return std::unexpected(dispatched.error());
  auto inactive = call.arg<std::vector<std::string>>("inactive");
  if (!inactive) return std::unexpected(inactive.error());
  auto actions = call.state<RunnableActionsState>("state");
  if (!actions) return std::unexpected(actions.error());
  actions->get().set(*dispatched, *inactive);
  return Json(nullptr);
}

CommandResult agent_question_answer(CommandCall& call) {
  auto request_id = call.arg<std::string>("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  // Required, but a JSON null is an answer.
  auto it = call.args().find("answer");
  if (it == call.args().end()) {
    return std::unexpected(Json(app::invalid_args_text(
        call.command(), "answer", "command agent_question_answer missing required key answer")));
  }
  auto pending = call.state<AgentQuestions>("state");
  if (!pending) return std::unexpected(pending.error());
  return Json(
      answer_agent_window_question(pending->get(), *request_id, call.calling_window().label, *it));
}

CommandResult run_agent_program(CommandCall& call) {
  auto program = call.arg<std::string>("program");
  if (!program) return std::unexpected(program.error());
  auto args = call.arg<std::vector<std::string>>("args");
  if (!args) return std::unexpected(args.error());
  AgentProgramRun run;
  try {
    run = run_agent_program_blocking(*program, *args);
  } catch (const std::exception&) {
    run = {};
  }
  return agent_program_run_json(run);
}

}  // namespace

void register_question_commands(app::CommandRegistry& registry) {
  registry.add("run_question_answer", run_question_answer);
  registry.add("set_runnable_actions", set_runnable_actions);
  registry.add("agent_question_answer", agent_question_answer);
  registry.add("run_agent_program", run_agent_program);
}

}  // namespace zelto::commands
