/*
 * Connects two commands to the background module and turns its results and errors into JSON.
 */
#include "src/commands/background.h"

#include "base/expected.h"
#include "src/background/background.h"
#include "src/commands/arg_records.h"
#include "src/dispatcher/record_args.h"

namespace zelto::commands {

void register_background_commands(app::CommandRegistry& registry) {
  registry.add("background_set", [](app::CommandCall& call) -> app::CommandResult {
    // Fetched only to fail early when the state is missing; the change itself goes through the
    // application.
    if (auto state = call.state<background::BackgroundState>("state"); !state)
      return std::unexpected(state.error());
    ZELTO_TRY(a, read_args<SwitchArgs>(call));
    background::background_set(call.app(), a.on);
    return app::Json(nullptr);
  });
  registry.add("background_hide_window", [](app::CommandCall& call) -> app::CommandResult {
    // The label comes from the call itself, so a page can hide only its own window.
    auto hidden = background::background_hide_window(call.app(), call.calling_window().label);
    if (!hidden) return std::unexpected(app::Json(hidden.error()));
    return app::Json(*hidden);
  });
}

}  // namespace zelto::commands
