#pragma once
// The front end's sign-in commands: the list, the origin of a remote (both at once) and signing
// out (a task). Signing in and cancelling join with the OAuth flow.
#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

void register_sign_ins_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
