#include "src/commands/keep_awake.h"

#include "base/expected.h"
#include "src/commands/arg_records.h"
#include "src/dispatcher/record_args.h"
#include "src/keep_awake/keep_awake.h"

namespace zelto::commands {

void register_keep_awake_commands(app::CommandRegistry& registry) {
  // Only sends: a thread that has ended already makes no difference to the caller.
  registry.add("keep_awake_set", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(control, call.state<keep_awake::KeepAwakeControl>("control"));
    ZELTO_TRY(a, read_args<SwitchArgs>(call));
    control.get().send(a.on);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
