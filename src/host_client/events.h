#pragma once
// Host events turned into what the windows see: per-terminal events ("pty-session-state:<id>",
// "pty-watch-ended:<id>"), "host-sessions-changed" and "program-status", resize messages on a
// watcher's channel, changes of the routes and of a paired machine's entry, and answers to the
// questions a host relays. Runs on the reader thread of the connection the event came on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/wire_events.h"
#include "src/host_client/host_state.h"
#include "src/host_client/windows.h"

namespace zelto::hosts {

// {version, shown, readers, stopped, ended}; the host's unknown exit reason becomes ptyFailed.
Json session_state_of_view(const host::SessionView& view);
TerminalExit terminal_exit_of(const host::ExitReason& reason);

// {terminalId, host (left out for this machine), records, running, quiet}.
Json record_messages_of(const host::ProgramStatus& status, bool quiet,
                        const std::optional<std::string>& machine_id);

// Where a program status goes.
struct AllWindows {
  friend bool operator==(const AllWindows&, const AllWindows&) = default;
};
using StatusTarget = std::variant<std::monostate, std::string, AllWindows>;  // none, one, every
StatusTarget window_of_terminal(const ClientTables& tables,
                                const std::optional<std::string>& machine_id,
                                std::string_view terminal_id);

// What the relay asks of the rest of the application.
struct EventRelayHooks {
  // The label of the most recently focused window, if any.
  std::function<std::optional<std::string>()> last_focused_window;
  // Every open window's label (for a paired machine's program status).
  std::function<std::vector<std::string>()> window_labels;
  // Takes over a question of this machine's host (the `asked` text and its relay number) and
  // answers it on the connection when done. Empty: such questions are answered `unknown` at once.
  std::function<void(const host::ev::Asked& asked, const std::shared_ptr<HostConnection>&)>
      answer_local_question;
};

void relay_host_event(HostState& state, const std::optional<std::string>& machine,
                      const host::Event& event, const std::shared_ptr<HostConnection>& connection,
                      const EventRelayHooks& hooks);

// The relay as HostStateConfig takes it.
EventRelay make_event_relay(EventRelayHooks hooks);

}  // namespace zelto::hosts
