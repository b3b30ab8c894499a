#pragma once
// The front end's side of the questions: answers to run questions and agent questions, the report
// of which actions can run, and running an agent's program.
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_question_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
