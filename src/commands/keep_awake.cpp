#include "src/commands/keep_awake.h"

#include "src/keep_awake/keep_awake.h"

namespace zelto::commands {

void register_keep_awake_commands(app::CommandRegistry& registry) {
  // Only sends: a thread that has ended already makes no difference to the caller.
  registry.add("keep_awake_set", [](app::CommandCall& call) -> app::CommandResult {
    auto control = call.state<keep_awake::KeepAwakeControl>("control");
    if (!control) return std::unexpected(control.error());
    auto on = call.arg<bool>("on");
    if (!on) return std::unexpected(on.error());
    control->get().send(*on);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
