/*
 * Implements the window commands and the workspace claims between windows. The WindowRegistry is
 * the shared record of which window label holds which workspace; claiming and releasing go through
 * it with the caller's label. The handlers unpack the call and leave the work to the plain
 * functions above them, which take typed arguments and can be called without a dispatcher.
 */
#include "src/commands/window_commands.h"

#include "base/expected.h"
#include "src/dispatcher/record_args.h"
#include "src/windows/window.h"

namespace zelto::commands {

std::optional<std::string> window_claim_workspace(const window::App& app,
                                                  const window::CallingWindow& caller,
                                                  WindowRegistry& registry,
                                                  const std::string& workspace_id) {
  // An empty result means the caller got the workspace. Otherwise it is the holder's label: if "b"
  // asks for a workspace held by "a", the window "a" is revealed and "a" is returned.
  auto holder = registry.claim(workspace_id, caller.label);
  // The registry's lock is released before the holder is revealed.
  if (holder) {
    // The holder's window may be gone by now, so the lookup can find nothing; the label is
    // returned all the same.
    if (auto w = webview_window_by_label(app, *holder)) reveal_window(*w);
  }
  return holder;
}

void window_release_workspace(const window::CallingWindow& caller, WindowRegistry& registry,
                              const std::string& workspace_id) {
  // The caller's label goes along with the workspace, so the registry is told who is releasing and
  // not just what.
  registry.release(workspace_id, caller.label);
}

void window_reveal(const window::App& app, const window::CallingWindow& caller) {
  // The window is looked up from the call itself; the front end passes no label, and a window that
  // is no longer found is skipped.
  if (auto w = webview_window_by_label(app, caller.label)) reveal_window(*w);
}

namespace {

// A workspace a window claims or releases.
struct WorkspaceArgs {
  std::string workspace_id;
  static constexpr auto fields =
      std::tuple{json::field("workspaceId", &WorkspaceArgs::workspace_id)};
};

}  // namespace

void register_window_commands(app::CommandRegistry& registry) {
  registry.add("new_window", [](app::CommandCall& call) -> app::CommandResult {
    auto created = create_main_window(call.app());
    if (!created) return std::unexpected(app::Json(created.error()));
    // Success answers null: the front end is not told the new window's label.
    return app::Json(nullptr);
  });
  registry.add("window_reveal", [](app::CommandCall& call) -> app::CommandResult {
    window_reveal(call.app(), call.calling_window());
    return app::Json(nullptr);
  });
  registry.add("window_claim_workspace", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<WindowRegistry>("registry"));
    ZELTO_TRY(a, read_args<WorkspaceArgs>(call));
    auto holder =
        window_claim_workspace(call.app(), call.calling_window(), state.get(), a.workspace_id);
    return holder ? app::Json(*holder) : app::Json(nullptr);
  });
  registry.add("window_release_workspace", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(state, call.state<WindowRegistry>("registry"));
    ZELTO_TRY(a, read_args<WorkspaceArgs>(call));
    window_release_workspace(call.calling_window(), state.get(), a.workspace_id);
    return app::Json(nullptr);
  });
}

}  // namespace zelto::commands
