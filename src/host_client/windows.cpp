/*
 * Turns the reason a terminal ended into JSON tagged by `kind` and sends it to one window, under
 * an event name that carries the terminal id.
 */
#include "src/host_client/windows.h"

namespace zelto::hosts {

Json terminal_exit_json(const TerminalExit& reason) {
  // One overload per alternative of TerminalExit: a new alternative without its own overload fails
  // to compile here.
  struct V {
    Json operator()(const terminal_exit::Exited& e) const {
      return Json{{"kind", "exited"}, {"code", e.code}};
    }
    Json operator()(const terminal_exit::KilledByAnotherClient&) const {
      return Json{{"kind", "killedByAnotherClient"}};
    }
    Json operator()(const terminal_exit::PtyFailed&) const { return Json{{"kind", "ptyFailed"}}; }
    Json operator()(const terminal_exit::ConnectionLost&) const {
      return Json{{"kind", "connectionLost"}};
    }
    Json operator()(const terminal_exit::HungUp&) const { return Json{{"kind", "hungUp"}}; }
  };
  return std::visit(V{}, reason);
}

// "pty-exit" and "t1" give "pty-exit:t1"; the id is appended as it stands, without escaping.
std::string terminal_event_name(std::string_view base, std::string_view terminal_id) {
  std::string name(base);
  name.push_back(':');
  name.append(terminal_id);
  return name;
}

void emit_pty_exit(WindowEvents& windows, std::string_view window_label,
                   std::string_view terminal_id, const TerminalExit& reason) {
  windows.emit_to(window_label, terminal_event_name("pty-exit", terminal_id),
                  Json{{"reason", terminal_exit_json(reason)}});
}

}  // namespace zelto::hosts
