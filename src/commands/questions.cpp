/*
 * Turns four front-end commands into calls on the question and action state, or into a program
 * run. Each handler reads its arguments and answers with JSON; an argument or state that can't be
 * had ends it early with an error. Where an answer is matched to its question, the window's label
 * comes from the call itself, so a window can't name another one as the sender.
 */
#include "src/commands/questions.h"

#include <exception>

#include "base/expected.h"
#include "src/commands/agent_programs.h"
#include "src/commands/agent_questions.h"
#include "src/commands/runnable_actions.h"
#include "src/dispatcher/record_args.h"
#include "src/run_questions/run_questions.h"

namespace zelto::commands {

namespace {

using app::CommandCall;
using app::CommandResult;
using app::Json;

// The commands' arguments.
struct RunAnswerArgs {
  std::string request_id;
  // Optional, so a window can close its question without giving a value.
  std::optional<Json> answer;
  static constexpr auto fields = std::tuple{json::field("requestId", &RunAnswerArgs::request_id),
                                            json::field("answer", &RunAnswerArgs::answer)};
};
struct RunnableActionsArgs {
  std::vector<std::string> dispatched;
  std::vector<std::string> inactive;
  static constexpr auto fields =
      std::tuple{json::field("dispatched", &RunnableActionsArgs::dispatched),
                 json::field("inactive", &RunnableActionsArgs::inactive)};
};
struct RequestArgs {
  std::string request_id;
  static constexpr auto fields = std::tuple{json::field("requestId", &RequestArgs::request_id)};
};
struct AgentProgramArgs {
  std::string program;
  std::vector<std::string> args;
  static constexpr auto fields = std::tuple{json::field("program", &AgentProgramArgs::program),
                                            json::field("args", &AgentProgramArgs::args)};
};

CommandResult run_question_answer(CommandCall& call) {
  ZELTO_TRY(a, read_args<RunAnswerArgs>(call));
  ZELTO_TRY(questions, call.state<RunQuestions>("state"));
  return Json(answer_run_question(questions.get(), a.request_id, call.calling_window().label,
                                  std::move(a.answer)));
}

CommandResult set_runnable_actions(CommandCall& call) {
  ZELTO_TRY(a, read_args<RunnableActionsArgs>(call));
  // Both lists replace the earlier report as a whole, so the front end has to send its full state
  // each time, not just what changed.
  ZELTO_TRY(actions, call.state<RunnableActionsState>("state"));
  actions.get().set(a.dispatched, a.inactive);
  return Json(nullptr);
}

CommandResult agent_question_answer(CommandCall& call) {
  ZELTO_TRY(a, read_args<RequestArgs>(call));
  // Required, but a JSON null is an answer.
  auto it = call.args().find("answer");
  // Looked up by hand so that null and absent stay apart: {"answer": null} is passed on as a JSON
  // null, while a call without the key fails before any question is touched.
  if (it == call.args().end()) {
    return std::unexpected(Json(app::invalid_args_text(
        call.command(), "answer", "command agent_question_answer missing required key answer")));
  }
  ZELTO_TRY(pending, call.state<AgentQuestions>("state"));
  return Json(
      answer_agent_window_question(pending.get(), a.request_id, call.calling_window().label, *it));
}

CommandResult run_agent_program(CommandCall& call) {
  ZELTO_TRY(a, read_args<AgentProgramArgs>(call));
  AgentProgramRun run;
  // A throw while running the program becomes a default AgentProgramRun, so the front end gets a
  // result of the usual shape instead of a failed command.
  try {
    run = run_agent_program_blocking(a.program, a.args);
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
