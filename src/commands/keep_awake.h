#pragma once
// `keep_awake_set`: the front end's switch of the keep-awake thread.
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_keep_awake_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
