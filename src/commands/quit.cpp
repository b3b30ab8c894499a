#include "src/commands/quit.h"

#include "src/system_quit/quit.h"

namespace zelto::commands {

namespace sq = system_quit;

void register_quit_commands(app::CommandRegistry& registry) {
  registry.add("window_prepare_quit", [](app::CommandCall& call) -> app::CommandResult {
    auto state = call.state<sq::QuitState>("state");
    if (!state) return std::unexpected(state.error());
    return app::Json(sq::prepare_quit_and_exit(call.app(), state->get()));
  });
  // The caller is the window the call came from, never an argument.
  registry.add("window_receive_quit", [](app::CommandCall& call) -> app::CommandResult {
    auto state = call.state<sq::QuitState>("state");
    if (!state) return std::unexpected(state.error());
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::unexpected(id.error());
    sq::deliver_quit_reply(state->get(), call.calling_window().label, *id, sq::kReplyReceipt);
    return app::Json(nullptr);
  });
  registry.add("window_answer_quit", [](app::CommandCall& call) -> app::CommandResult {
    auto state = call.state<sq::QuitState>("state");
    if (!state) return std::unexpected(state.error());
    auto id = call.arg<std::string>("requestId");
    if (!id) return std::unexpected(id.error());
    auto accepted = call.arg<bool>("accepted");
    if (!accepted) return std::unexpected(accepted.error());
    sq::deliver_quit_reply(state->get(), call.calling_window().label, *id,
                           *accepted ? sq::kReplyGoAhead : sq::kReplyRefuse);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
