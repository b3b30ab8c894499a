/*
 * Translates what a host reports into window events, route and table changes, channel messages and
 * answers on the connection. `relay_host_event` is a chain of type tests in which a matched event
 * returns at once, and an event type it does not know falls through without effect. `machine`
 * tells who speaks, empty for this machine's host, and events about a terminal's state or program
 * status pass `guard_passes` before they touch a table or window. Questions branch off to
 * `relay_question`, which answers at once or hands over to a hook. `make_event_relay` binds the
 * hooks so that the rest can be called as one function.
 */
#include "src/host_client/events.h"

#include <algorithm>

#include "host/json_record.h"
#include "platform/log.h"
#include "src/relayed/relayed.h"

namespace zelto::hosts {

namespace {

template <class T>
Json json_of(const T& value) {
  // Goes through text: the protocol's own serializer writes the value and the result is parsed
  // again, so field names and forms match the wire.
  return Json::parse(json::to_json(value));
}

// A terminal id the sink's host may speak about: not another machine's route, and not one of this
// machine's terminals shown elsewhere when a paired host reports it.
bool guard_passes(const ClientTables& tables, const std::optional<std::string>& machine,
                  std::string_view terminal_id) {
  // With a route, both sides must name the same machine: a route to "m1" rejects a report from
  // this machine's host (empty) and from "m2". Without a route, this machine's host passes, and a
  // paired one passes unless the id is one of the terminals recorded as shown elsewhere.
  bool ok = true;
  if (auto route = tables.find_route(terminal_id)) {
    ok = route->machine_id == machine;
  } else if (machine && tables.shown_elsewhere(terminal_id)) {
    ok = false;
  }
  if (!ok) log::target("host")->warn("a host reports about a terminal of another one; ignored");
  return ok;
}

void answer_now(const std::shared_ptr<HostConnection>& connection, std::uint64_t relay,
                const relayed::Answer& answer) {
  // With no connection there is nobody to answer, and the result of the post is dropped too, since
  // nothing here could act on a failure.
  if (!connection) return;
  (void)connection->post_request(host::req::Answer{relay, relayed::serialize_answer(answer)});
}

void relay_question(const std::optional<std::string>& machine, const host::ev::Asked& asked,
                    const std::shared_ptr<HostConnection>& connection,
                    const EventRelayHooks& hooks) {
  // A paired host gets no local answerer: its question is parsed only to choose between two
  // replies. The three kinds listed get `Refused`, anything else, unreadable text included, gets
  // `Unknown`. Either way a reply carrying the relay number is posted.
  if (machine) {
    log::target("host")->warn("another machine asks something of this one; refused");
    auto question = relayed::parse_question(asked.question);
    bool refuse = question && (std::holds_alternative<relayed::question::RunAction>(*question) ||
                               std::holds_alternative<relayed::question::ListActions>(*question) ||
                               std::holds_alternative<relayed::question::AskWindow>(*question));
    answer_now(
        connection, asked.relay,
        refuse ? relayed::Answer{relayed::answer::Refused{}} : relayed::Answer{json::Unknown{}});
    return;
  }
  // The answerer reads the question itself; an unreadable one is answered `unknown` there.
  if (std::holds_alternative<json::Unknown>(asked.to) || !hooks.answer_local_question) {
    answer_now(connection, asked.relay, relayed::Answer{json::Unknown{}});
    return;
  }
  // From here the hook owns the question and must answer it on the connection itself; nothing is
  // posted on this path.
  hooks.answer_local_question(asked, connection);
}

}  // namespace

// Only a plain exit keeps its code.
TerminalExit terminal_exit_of(const host::ExitReason& reason) {
  if (auto* e = std::get_if<host::exit_reason::Exited>(&reason))
    return terminal_exit::Exited{e->code};
  if (std::holds_alternative<host::exit_reason::KilledByAnotherClient>(reason))
    return terminal_exit::KilledByAnotherClient{};
  return terminal_exit::PtyFailed{};  // ptyFailed and a reason this side does not know
}

Json session_state_of_view(const host::SessionView& view) {
  Json state = Json::object();
  state["version"] = view.version;
  state["shown"] = json_of(view.shown);
  state["readers"] = json_of(view.readers);
  state["stopped"] = view.stopped;
  // An unended session still carries the key, with null as its value, so the object has the same
  // five keys in either case.
  state["ended"] = view.ended ? terminal_exit_json(terminal_exit_of(*view.ended)) : Json(nullptr);
  return state;
}

Json record_messages_of(const host::ProgramStatus& status, bool quiet,
                        const std::optional<std::string>& machine_id) {
  Json records = Json::array();
  for (const auto& record : status.records) {
    // The host's record writes absent fields as null; the window's form leaves them out.
    Json r = json_of(record);
    // `erase` returns the iterator after the removed entry, so the loop advances with `std::next`
    // only when it keeps one; advancing after an erase would skip an entry.
    for (auto it = r.begin(); it != r.end();) it = it->is_null() ? r.erase(it) : std::next(it);
    // Runs after the null entries are gone, so an absent `blocked_on` does not turn into a null
    // `blockedOn`.
    if (r.contains("blocked_on")) {
      r["blockedOn"] = r["blocked_on"];
      r.erase("blocked_on");
    }
    records.push_back(std::move(r));
  }
  Json message = Json::object();
  message["terminalId"] = status.terminal_id;
  if (machine_id) message["host"] = *machine_id;
  message["records"] = std::move(records);
  message["running"] = status.running;
  message["quiet"] = quiet;
  return message;
}

// A paired machine's status goes to all windows without a look at the tables. For this machine the
// window holding the route wins over the one recorded as showing the terminal elsewhere; with
// neither, the status has no target and the caller sends nothing.
StatusTarget window_of_terminal(const ClientTables& tables,
                                const std::optional<std::string>& machine_id,
                                std::string_view terminal_id) {
  if (machine_id) return AllWindows{};
  if (auto label = tables.terminal_window_label(terminal_id)) return *label;
  if (auto label = tables.shown_elsewhere(terminal_id)) return *label;
  return std::monostate{};
}

void relay_host_event(HostState& state, const std::optional<std::string>& machine,
                      const host::Event& event, const std::shared_ptr<HostConnection>& connection,
                      const EventRelayHooks& hooks) {
  auto& tables = state.tables();
  auto& windows = state.windows();
  auto& streams = state.relay().output_streams;

  if (auto* ended = std::get_if<host::ev::PtyStreamEnded>(&event)) {
    streams.forget_output_stream_of(ended->stream, machine);
    // The watch is looked up by stream number alone, so taking it may catch a watch on another
    // machine. The machine is compared afterwards, and a foreign watch is put back unchanged.
    auto watch = tables.take_watcher_by_stream(ended->stream);
    if (watch && watch->machine_id != machine) {
      tables.insert_watch(*watch);  // another host's watch under this number: not ours to end
      watch.reset();
    }
    if (watch)
      windows.emit_to(watch->window_label,
                      terminal_event_name("pty-watch-ended", watch->terminal_id), Json(nullptr));
    return;
  }
  if (auto* resized = std::get_if<host::ev::PtyWatchedResized>(&event)) {
    streams.send_resize(machine, resized->stream, resized->size);
    return;
  }
  if (auto* changed = std::get_if<host::ev::PtySessionState>(&event)) {
    const auto& view = changed->view;
    if (!guard_passes(tables, machine, view.terminal_id)) return;
    // The tables are updated before the window is told. An ended session loses both its route and
    // its shown-elsewhere record.
    if (view.ended) {
      tables.remove_shown_elsewhere(view.terminal_id);
      (void)tables.take_route(view.terminal_id);
    } else if (std::holds_alternative<host::shown::Other>(view.shown)) {
      // The route is given up only for the window this view is addressed to. If it was a route to
      // this machine, the window is remembered as shown elsewhere, so `window_of_terminal` can
      // still find a label for later program statuses.
      auto taken = tables.give_up_route_of_window(view.terminal_id, view.window);
      if (taken && !taken->machine_id) tables.set_shown_elsewhere(view.terminal_id, view.window);
    }
    windows.emit_to(view.window, terminal_event_name("pty-session-state", view.terminal_id),
                    session_state_of_view(view));
    return;
  }
  if (std::holds_alternative<host::ev::SessionsChanged>(event)) {
    windows.emit_all("host-sessions-changed", machine ? Json(*machine) : Json(nullptr));
    return;
  }
  if (auto* status = std::get_if<host::ev::ProgramStatusChanged>(&event)) {
    if (!guard_passes(tables, machine, status->status.terminal_id)) return;
    auto target = window_of_terminal(tables, machine, status->status.terminal_id);
    if (auto* label = std::get_if<std::string>(&target)) {
      windows.emit_to(*label, "program-status",
                      record_messages_of(status->status, status->replayed, std::nullopt));
    } else if (std::holds_alternative<AllWindows>(target)) {
      auto focused = hooks.last_focused_window ? hooks.last_focused_window() : std::nullopt;
      auto labels = hooks.window_labels ? hooks.window_labels() : std::vector<std::string>{};
      for (const auto& label : labels) {
        // Quiet for replayed statuses and for windows other than the focused one. With windows
        // "w1" and "w2" and "w1" focused, a fresh status is loud in "w1" and quiet in "w2"; with
        // no focused window known it is loud in both.
        bool quiet = status->replayed || (focused && *focused != label);
        windows.emit_to(label, "program-status",
                        record_messages_of(status->status, quiet, machine));
      }
    }
    return;
  }
  if (auto* shared = std::get_if<host::ev::StatusShared>(&event)) {
    if (!machine) return;
    state.update_remote(*machine,
                        [&](RemoteEntry& entry) { entry.status_shared = shared->shared; });
    return;
  }
  if (auto* offered = std::get_if<host::ev::ProfilesOffered>(&event)) {
    if (!machine) return;
    auto names = offered->names;
    // Moves the default profile to the front and keeps the order of the rest: a, b, c with default
    // c becomes c, a, b. A default that is not among the names changes nothing.
    if (offered->default_profile) {
      std::stable_partition(names.begin(), names.end(),
                            [&](const std::string& n) { return n == *offered->default_profile; });
    }
    state.update_remote(*machine,
                        [&](RemoteEntry& entry) { entry.offered_profiles = std::move(names); });
    return;
  }
  if (auto* asked = std::get_if<host::ev::Asked>(&event)) {
    relay_question(machine, *asked, connection, hooks);
    return;
  }
  if (auto* path = std::get_if<host::ev::PathChanged>(&event)) {
    auto& relay = state.relay();
    // Held until the message is sent, so the watch found here cannot be erased by another thread
    // that takes this mutex while its channel is in use.
    std::lock_guard lock(relay.path_watches_mutex);
    auto it = relay.path_watches.find(path->watch);
    if (it == relay.path_watches.end() || it->second.machine_id != machine) return;
    // The change carries no detail: the channel receives the four characters `null`, and only as a
    // signal.
    auto message = Json(nullptr).dump();
    it->second.on_change->send_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return;
  }
  // An event of a newer host: nothing to do.
}

EventRelay make_event_relay(EventRelayHooks hooks) {
  return [hooks = std::move(hooks)](HostState& state, const std::optional<std::string>& machine,
                                    const host::Event& event,
                                    const std::shared_ptr<HostConnection>& connection) {
    relay_host_event(state, machine, event, connection, hooks);
  };
}

}  // namespace zelto::hosts
