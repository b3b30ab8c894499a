/*
 * Connects the front end to the quit negotiation kept in the managed QuitState. One command runs
 * the negotiation, and the other two feed a window's receipt and decision into that same state,
 * matched by request id and window label.
 */
#include "src/commands/quit.h"

#include "base/expected.h"
#include "src/dispatcher/record_args.h"
#include "src/system_quit/quit.h"

namespace zelto::commands {

namespace sq = system_quit;

namespace {

// The arguments of the quit commands: the quit request a window answers, and its answer.
struct QuitRequestArgs {
  std::string request_id;
  static constexpr auto fields = std::tuple{json::field("requestId", &QuitRequestArgs::request_id)};
};
struct QuitAnswerArgs {
  std::string request_id;
  // Starts as a refusal, so a value that was never filled in can't let the application quit.
  bool accepted = false;
  static constexpr auto fields = std::tuple{json::field("requestId", &QuitAnswerArgs::request_id),
                                            json::field("accepted", &QuitAnswerArgs::accepted)};
};

}  // namespace

void register_quit_commands(app::CommandRegistry& registry) {
  registry.add("window_prepare_quit", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sq::QuitState>("state"));
    // The callback answers the command with true at once, since a return value may come too late
    // when the process exits. It captures the call by reference and so must not be kept beyond
    // this handler.
    return app::Json(
        sq::prepare_quit_and_exit(call.app(), state.get(), [&] { call.answer_now(true); }));
  });
  // The caller is the window the call came from, never an argument.
  registry.add("window_receive_quit", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sq::QuitState>("state"));
    ZELTO_TRY(a, read_args<QuitRequestArgs>(call));
    sq::deliver_quit_reply(state.get(), call.calling_window().label, a.request_id,
                           sq::kReplyReceipt);
    return app::Json(nullptr);
  });
  registry.add("window_answer_quit", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<sq::QuitState>("state"));
    ZELTO_TRY(a, read_args<QuitAnswerArgs>(call));
    // One entry point takes both replies: accepted true becomes kReplyGoAhead, false kReplyRefuse.
    sq::deliver_quit_reply(state.get(), call.calling_window().label, a.request_id,
                           a.accepted ? sq::kReplyGoAhead : sq::kReplyRefuse);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
