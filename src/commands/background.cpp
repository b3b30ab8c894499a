#include "src/commands/background.h"

#include "src/background/background.h"

namespace zelto::commands {

void register_background_commands(app::CommandRegistry& registry) {
  registry.add("background_set", [](app::CommandCall& call) -> app::CommandResult {
    if (auto state = call.state<background::BackgroundState>("state"); !state)
      return std::unexpected(state.error());
    auto on = call.arg<bool>("on");
    if (!on) return std::unexpected(on.error());
    background::background_set(call.app(), *on);
    return app::Json(nullptr);
  });
  registry.add("background_hide_window", [](app::CommandCall& call) -> app::CommandResult {
    auto hidden = background::background_hide_window(call.app(), call.calling_window().label);
    if (!hidden) return std::unexpected(app::Json(hidden.error()));
    return app::Json(*hidden);
  });
}

}  // namespace zelto::commands
