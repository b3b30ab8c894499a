#pragma once
// The front end's database commands, as tasks: the bodies are the database module's.
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_db_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
