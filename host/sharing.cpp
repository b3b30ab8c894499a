/*
 * Decides who shows, reads along with, follows and places a shell session, and what happens to it
 * when a window, client or machine goes. The request functions find the session in the host's
 * table, change its state under the session's mutex, and send followers a new view where the
 * change concerns them. Attach and watch both start a fresh stream with a replay of the kept
 * output; pty_replayed later answers the owner's report with a brief resize. Departures are first
 * recorded in the table and then applied to every session, and sessions that lost their home are
 * ended on a detached, counted thread.
 */
#include "host/sharing.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/overloaded.h"
#include "host/sessions.h"
#include "platform/log.h"

namespace zelto::host {

namespace {

std::unexpected<HostError> fail(HostErrorCode code, std::string message) {
  return std::unexpected(HostError{code, std::move(message)});
}

std::unexpected<HostError> window_closed_meanwhile() {
  return fail(HostErrorCode::windowClosed, "The window closed meanwhile");
}

std::unexpected<HostError> not_found(const std::string& id) {
  return std::unexpected(session_not_found_error(id));
}

// The session's entry, looked up under the table lock (which is released again).
std::shared_ptr<SessionEntry> lookup(HostShared& host, const std::string& id) {
  std::lock_guard lock(host.sessions.mutex);
  auto it = host.sessions.sessions.find(id);
  // The copied shared_ptr keeps the entry alive once the table lock is gone, but another thread
  // may take it out of the table at any moment after that.
  return it == host.sessions.sessions.end() ? nullptr : it->second;
}

// A reader's stream ends: its credit is closed first, which releases an output thread waiting on
// it, then its client is told.
void end_stream(const Reader& reader) {
  reader.credit->close();
  reader.sink->send_item(ev::PtyStreamEnded{reader.stream});
}

// Erasing before adding keeps one follower entry per window, so a window that attaches, watches
// and follows still gets each state once, through the sink it passed last.
void put_follower(SessionState& st, const WindowKey& key, std::shared_ptr<ClientSink> sink) {
  std::erase_if(st.followers, [&](const Follower& f) { return f.key == key; });
  st.followers.push_back(Follower{key, std::move(sink)});
}

// Takes out the watchers of the windows `match` picks, keeping the others in their order.
template <class Match>
std::vector<Reader> take_watchers(SessionState& st, Match match) {
  std::vector<Reader> taken;
  std::vector<Reader> kept;
  for (auto& w : st.watchers) {
    (match(w.key()) ? taken : kept).push_back(std::move(w));
  }
  // Every element of the old list has been moved from by now, so the list has to be replaced even
  // when nothing matched.
  st.watchers = std::move(kept);
  return taken;
}

// Takes the owner out of the owner slot; the stopped windows were that owner's choice.
std::optional<Reader> take_owner(SharedSession& session, SessionState& st) {
  std::optional<Reader> owner;
  // Swapping with an empty optional leaves the slot truly empty; moving out of it would leave it
  // engaged, holding a moved-from reader.
  owner.swap(st.owner);
  // Kept in step with the owner slot for those who read it without the state lock; pty_attach
  // stores the new client after filling the slot.
  session.owner_client_id.store(0);
  // With the list empty, pty_watch accepts those windows again under the next owner.
  st.stopped_windows.clear();
  return owner;
}

// Under the state lock: the windows `match` picks let go of the session. True when its owner was
// among them.
template <class Match>
bool detach_windows(SharedSession& session, SessionState& st, Match match) {
  if (st.previous_holder && match(*st.previous_holder)) st.previous_holder.reset();
  // Departing followers are removed before the broadcast below, so only the remaining windows are
  // sent the new state. The broadcast runs even when nothing matched.
  std::erase_if(st.followers, [&](const Follower& f) { return match(f.key); });
  auto watchers = take_watchers(st, match);
  std::erase_if(st.reading_windows, [&](const ReadingWindow& r) { return match(r.key); });
  for (const auto& w : watchers) end_stream(w);
  bool released = false;
  if (st.owner && match(st.owner->key())) {
    auto owner = take_owner(session, st);
    end_stream(*owner);
    released = true;
  }
  broadcast_state(session, st);
  return released;
}

// With the holder "Desk" the text begins "Desk shows this shell now."; without a name it begins
// "Another Zelto shows this shell now."
std::string borrowed_message(const std::optional<std::string>& holder) {
  constexpr std::string_view rest =
      "shows this shell now. Only the machine it belongs to can take "
      "it back.";
  return holder ? fmt::format("{} {}", *holder, rest) : fmt::format("Another Zelto {}", rest);
}

auto pty_log() {
  return log::target("pty");
}

// Two resizes a short while apart, the first one row off, then back to the size the session has
// by then (an owner's resize in between wins). Neither changes the recorded size or the marks.
void nudge(std::shared_ptr<SessionEntry> entry) {
  // The entry is passed by value, so this reference stays good through the pause even if the
  // session leaves the table meanwhile.
  SharedSession& session = *entry->session;
  auto current_size = [&] {
    std::lock_guard lock(session.mutex);
    return session.state.size;
  };
  // False means the shell is gone or refused the size. The shell mutex is held for one resize only
  // and never together with the state mutex, which current_size has released by then.
  auto resize = [&](TerminalSize size) -> bool {
    std::lock_guard lock(entry->shell_mutex);
    if (!entry->shell) return false;  // ended meanwhile
    if (auto ok = entry->shell->pty.resize(size.rows, size.cols); !ok) {
      pty_log()->debug("terminal_id={}: {}", session.terminal_id, ok.error().text());
      return false;
    }
    return true;
  };
  TerminalSize off = current_size();
  // 24 rows become 23 and then 24 again. A terminal of one row goes up to 2 instead, since going
  // down would give 0 rows, and a size of 0 would wrap around. The casts are there because the
  // arithmetic is done in int.
  off.rows = off.rows < 2 ? static_cast<std::uint16_t>(off.rows + 1)
                          : static_cast<std::uint16_t>(off.rows - 1);
  if (!resize(off)) return;
  // No lock is held while sleeping, which is what lets an owner's resize come in between.
  std::this_thread::sleep_for(kNudgePause);
  (void)resize(current_size());
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Replay

void send_replay(const Reader& reader, const std::vector<ReplaySegment>& segments) {
  // Leaving before the flag is set means that an empty replay never leads to a nudge.
  if (segments.empty()) return;
  // This is the flag pty_replayed trades for a nudge. It is cleared again when the sink refuses a
  // chunk, so a replay that was cut short causes none. Watchers get the flag too, but pty_replayed
  // looks only at the owner's.
  reader.replay_pending->store(true);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    OutputChunk chunk;
    chunk.bytes = segments[i].bytes;
    chunk.stream = reader.stream;
    // For a reader whose count is at 0, three segments go out as 0, 1 and 2, with `last` set on 2,
    // and the count is left at 3. Nothing here is charged to the reader's credit, so the replay
    // does not wait for acknowledgements.
    chunk.seq = reader.next_seq->load();
    chunk.size = segments[i].size;
    chunk.last = i + 1 == segments.size();
    if (!reader.sink->send_output(chunk)) {
      reader.replay_pending->store(false);
      return;
    }
    // The count moves on only after the sink took the chunk, so a refused chunk uses up no number.
    reader.next_seq->store(chunk.seq + 1);
  }
}

// ---------------------------------------------------------------------------------------------------
// Owner, watchers, followers

std::expected<SessionInfo, HostError> pty_attach(HostShared& host, const ClientRef& client,
                                                 const req::PtyAttach& request) {
  const WindowKey key{request.window, client.client_id};
  SessionInfo info;
  {
    // Held until the takeover is complete. forget_window records a departure and settles the
    // sessions under this same lock, so a window that goes is either refused here or found as
    // owner and detached afterwards.
    std::lock_guard table_lock(host.sessions.mutex);
    if (window_closed_locked(host.sessions, key)) return window_closed_meanwhile();
    auto it = host.sessions.sessions.find(request.terminal_id);
    if (it == host.sessions.sessions.end()) return not_found(request.terminal_id);
    SharedSession& session = *it->second->session;
    Reader reader = make_reader(client, request.window, request.stream);

    std::lock_guard lock(session.mutex);
    if (session.ending.load()) return not_found(request.terminal_id);
    SessionState& st = session.state;
    // An owner from the other side yields only to the home side or to itself. If a paired
    // machine's window holds a session whose home is a local window, a second paired machine gets
    // `borrowed`, a local window takes the session over, and the holder may attach again with a
    // new stream.
    const bool asking_home = on_home_side(st.home, client.machine);
    // A window of another machine that holds the session keeps it against everyone but the
    // session's own side.
    if (st.owner && !on_home_side(st.home, st.owner->machine) && st.owner->key() != key &&
        !asking_home) {
      return fail(HostErrorCode::borrowed, borrowed_message(st.owner->client_name));
    }

    auto old_owner = take_owner(session, st);
    // The asking window may have been reading along. Its watcher stream and its place in the
    // reading list go, so no window is owner and watcher at once; pty_watch refuses the opposite
    // case.
    for (const auto& w : take_watchers(st, [&](const WindowKey& k) { return k == key; })) {
      end_stream(w);
    }
    std::erase_if(st.reading_windows, [&](const ReadingWindow& r) { return r.key == key; });
    if (old_owner) {
      end_stream(*old_owner);
      // Remembers the home-side window that loses the session. When window A's shell is taken by a
      // paired machine, A is stored; if that machine attaches again, the old owner is the asker
      // itself and A stays stored.
      if (old_owner->key() != key && on_home_side(st.home, old_owner->machine)) {
        st.previous_holder = old_owner->key();
      }
    }
    // Follows the assignment above on purpose of order: a takeover within the home side, or a
    // return to it, must leave no previous holder.
    if (asking_home) st.previous_holder.reset();
    // The home moves along with local windows, so it is the last local window to attach whose
    // departure ends the session. A paired machine taking over does not change the home, and a
    // session with a machine as its home keeps it.
    if (!client.machine && std::holds_alternative<WindowKey>(st.home)) st.home = key;

    // Has to come before the reader is moved into the owner slot below.
    send_replay(reader, st.kept.build_replay());
    if (!st.program.empty()) {
      client.sink->queue_program_status(build_program_status(session.terminal_id, st.program),
                                        true);
    }
    put_follower(st, key, client.sink);
    st.owner = std::move(reader);
    session.owner_client_id.store(client.client_id);

    // Sent once the follower and the owner are both in place, so the asking window receives the
    // new state as well.
    broadcast_state(session, st);
    info = build_session_info(session, st, client);
  }
  notify_sessions_changed(host);
  return info;
}

std::expected<SessionInfo, HostError> pty_watch(HostShared& host, const ClientRef& client,
                                                const req::PtyWatch& request) {
  const WindowKey key{request.window, client.client_id};
  // Filled under the locks but ended after they are released, by which time the new stream's
  // replay has already been handed over.
  std::vector<Reader> replaced;
  SessionInfo info;
  {
    std::lock_guard table_lock(host.sessions.mutex);
    if (window_closed_locked(host.sessions, key)) return window_closed_meanwhile();
    auto it = host.sessions.sessions.find(request.terminal_id);
    if (it == host.sessions.sessions.end()) return not_found(request.terminal_id);
    SharedSession& session = *it->second->session;
    Reader reader = make_reader(client, request.window, request.stream);

    std::unique_lock lock(session.mutex);
    if (session.ending.load()) return not_found(request.terminal_id);
    SessionState& st = session.state;
    if (st.owner && st.owner->key() == key) {
      return fail(HostErrorCode::attachedElsewhere,
                  fmt::format("The window shows {} itself", request.terminal_id));
    }
    // A window stays on this list until the owner is taken out of its slot, by a new attach or by
    // a departure.
    if (std::ranges::find(st.stopped_windows, key) != st.stopped_windows.end()) {
      return fail(HostErrorCode::readAlongStopped,
                  fmt::format("Reading {} along was stopped", request.terminal_id));
    }

    replaced = take_watchers(st, [&](const WindowKey& k) { return k == key; });
    send_replay(reader, st.kept.build_replay());
    put_follower(st, key, client.sink);
    st.watchers.push_back(std::move(reader));

    const OtherZelto by{client.name, client.machine};
    // A window that watches again under the same client name and machine changes nothing others
    // can see, so no new version is sent. If the name differs, the entry is replaced and the state
    // broadcast.
    const bool listed = std::ranges::any_of(
        st.reading_windows, [&](const ReadingWindow& r) { return r.key == key && r.by == by; });
    if (!listed) {
      std::erase_if(st.reading_windows, [&](const ReadingWindow& r) { return r.key == key; });
      st.reading_windows.push_back(ReadingWindow{key, by});
      broadcast_state(session, st);
    }
    info = build_session_info(session, st, client);
  }
  for (const auto& w : replaced) end_stream(w);
  return info;
}

void pty_unwatch(HostShared& host, const ClientRef& client, const req::PtyUnwatch& request) {
  auto entry = lookup(host, request.terminal_id);
  if (!entry) return;
  const WindowKey key{request.window, client.client_id};
  std::vector<Reader> removed;
  {
    SharedSession& session = *entry->session;
    std::lock_guard lock(session.mutex);
    SessionState& st = session.state;
    // Only the reading ends. The window's follower entry stays, so it goes on receiving the
    // session's state.
    removed = take_watchers(st, [&](const WindowKey& k) { return k == key; });
    std::erase_if(st.reading_windows, [&](const ReadingWindow& r) { return r.key == key; });
    broadcast_state(session, st);
  }
  // The window asked for this, so its stream ends without a notice.
  for (const auto& w : removed) w.credit->close();
}

std::expected<void, HostError> pty_stop_read_along(HostShared& host, const ClientRef& client,
                                                   const req::PtyStopReadAlong& request) {
  auto entry = lookup(host, request.terminal_id);
  if (!entry) return not_found(request.terminal_id);
  const WindowKey key{request.window, client.client_id};
  SharedSession& session = *entry->session;
  std::lock_guard lock(session.mutex);
  SessionState& st = session.state;
  // Requires the asker to be the present owner; a window that has lost the session cannot stop its
  // readers.
  if (!st.owner || st.owner->key() != key) {
    return fail(HostErrorCode::attachedElsewhere,
                fmt::format("The window does not show {}", request.terminal_id));
  }
  // Windows are added without duplicates: with A stopped already and A and B reading, the list
  // becomes A, B. It has to be filled before the reading list is cleared.
  for (const auto& r : st.reading_windows) {
    if (std::ranges::find(st.stopped_windows, r.key) == st.stopped_windows.end()) {
      st.stopped_windows.push_back(r.key);
    }
  }
  st.reading_windows.clear();
  // The views go out before the streams are ended. The stopped windows remain followers and so get
  // this state too.
  broadcast_state(session, st);
  std::vector<Reader> watchers;
  watchers.swap(st.watchers);
  for (const auto& w : watchers) end_stream(w);
  return {};
}

std::expected<SessionView, HostError> pty_follow(HostShared& host, const ClientRef& client,
                                                 const req::PtyFollow& request) {
  const WindowKey key{request.window, client.client_id};
  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard table_lock(host.sessions.mutex);
    if (window_closed_locked(host.sessions, key)) return window_closed_meanwhile();
    auto it = host.sessions.sessions.find(request.terminal_id);
    if (it == host.sessions.sessions.end()) return not_found(request.terminal_id);
    entry = it->second;
  }
  SharedSession& session = *entry->session;
  std::lock_guard lock(session.mutex);
  if (session.ending.load()) return not_found(request.terminal_id);
  // The view is built and the follower added under one hold of the state lock, so no change can
  // fall between the returned view and the first broadcast.
  SessionView view = build_session_view(session, session.state, key);
  put_follower(session.state, key, client.sink);
  return view;
}

std::expected<void, HostError> pty_place(HostShared& host, const ClientRef& client,
                                         const req::PtyPlace& request) {
  auto entry = lookup(host, request.terminal_id);
  if (!entry) return not_found(request.terminal_id);
  const WindowKey key{request.window, client.client_id};
  bool changed = false;
  {
    SharedSession& session = *entry->session;
    std::lock_guard lock(session.mutex);
    SessionState& st = session.state;
    // A window home must be the very window that asks. A machine home accepts every client of that
    // machine, whichever window it names, and a local client never matches it.
    const bool home = std::visit(
        Overloaded{
            [&](const WindowKey& k) { return k == key; },
            [&](const MachineHome& m) { return client.machine && *client.machine == m.machine; },
        },
        st.home);
    if (!home) {
      return fail(HostErrorCode::attachedElsewhere,
                  fmt::format("The session {} belongs to somebody else", request.terminal_id));
    }
    // Compared before storing, so that placing a session where it already is does not notify the
    // session-list subscribers.
    changed = !(st.placement == request.placement);
    st.placement = request.placement;
  }
  if (changed) notify_sessions_changed(host);
  return {};
}

void pty_replayed(HostShared& host, const ClientRef& client, const req::PtyReplayed& request) {
  auto entry = lookup(host, request.terminal_id);
  if (!entry) return;
  SharedSession& session = *entry->session;
  // Call with the state lock held. Comparing the stream as well as the client discards a late
  // report about a stream that has since been replaced.
  auto is_owner = [&] {
    const auto& owner = session.state.owner;
    return owner && owner->client_id == client.client_id && owner->stream == request.stream;
  };
  {
    std::lock_guard lock(session.mutex);
    if (!is_owner()) return;
  }
  // Runs between two separate holds of the state lock. The session can change hands in that gap,
  // which is why ownership is checked a second time below.
  if (request.size) (void)pty_resize(host, client, request.terminal_id, *request.size);
  bool was_pending = false;
  {
    std::lock_guard lock(session.mutex);
    if (!is_owner()) return;
    // Reading and clearing in one step gives one nudge per replay: a second report for the same
    // stream finds false and stops, though its resize has still been applied.
    was_pending = session.state.owner->replay_pending->exchange(false);
  }
  if (!was_pending) return;
  // The pause between the two resizes must not hold up the owner's connection.
  std::thread(nudge, std::move(entry)).detach();
}

// ---------------------------------------------------------------------------------------------------
// Departures

bool departure_matches(const Departure& gone, const WindowKey& key) {
  // A closed window matches itself alone, a gone client matches each window with its id, and a
  // gone machine matches no window. The last one matters only for sessions that have the machine
  // as their home.
  return std::visit(
      Overloaded{
          [&](const departure::WindowClosed& w) { return w.key == key; },
          [&](const departure::ClientGone& c) { return c.client_id == key.client_id; },
          [](const departure::MachineGone&) { return false; },
      },
      gone);
}

bool departure_owns(const Departure& gone, const SessionHome& home) {
  // For a session whose home is the machine "den", a client leaving gives false and only
  // MachineGone for "den" gives true. For a window home the answer is that of departure_matches.
  if (const auto* window = std::get_if<WindowKey>(&home)) return departure_matches(gone, *window);
  const auto* machine = std::get_if<departure::MachineGone>(&gone);
  return machine && machine->machine == std::get<MachineHome>(home).machine;
}

namespace {

// Call with the table lock held and before the sessions are settled. Attach, watch and follow
// check for closed windows under that lock, so a late request cannot bring a departed window back.
void record_departure(SessionTable& table, const Departure& gone) {
  std::visit(
      Overloaded{
          [&](const departure::WindowClosed& w) { table.closed_windows.insert(w.key); },
          [&](const departure::ClientGone& c) {
            table.departed_clients.insert(c.client_id);
            // The departed client covers its windows.
            std::erase_if(table.closed_windows,
                          [&](const WindowKey& k) { return k.client_id == c.client_id; });
          },
          [&](const departure::MachineGone& m) { table.departed_machines.insert(m.machine); },
      },
      gone);
}

// Tells forget_window what to do next: `end` takes the session out of the table, `owner_released`
// leads to a session-list notice. `unchanged` also covers a session that lost only watchers or
// followers.
enum class Verdict : std::uint8_t { unchanged, owner_released, end };

Verdict settle_session_for_departure(SharedSession& session, const Departure& gone) {
  std::lock_guard lock(session.mutex);
  SessionState& st = session.state;
  // Returns before anything is detached, so an ending session still has its owner and readers when
  // finish_session gets it.
  if (departure_owns(gone, st.home)) return Verdict::end;
  const bool released =
      detach_windows(session, st, [&](const WindowKey& k) { return departure_matches(gone, k); });
  return released ? Verdict::owner_released : Verdict::unchanged;
}

// Ends the sessions whose home went, off the departing connection's thread.
void run_window_cleanup(std::shared_ptr<HostShared> host,
                        std::vector<std::shared_ptr<SessionEntry>> entries, Departure gone) {
  for (const auto& entry : entries) {
    {
      // The departed windows get no final view.
      std::lock_guard lock(entry->session->mutex);
      std::erase_if(entry->session->state.followers,
                    [&](const Follower& f) { return departure_matches(gone, f.key); });
    }
    finish_session(*host, *entry, FinalViews::all, ExitReason{exit_reason::KilledByAnotherClient{}},
                   std::nullopt, false);
  }
  std::lock_guard lock(host->cleanups.mutex);
  // Lowered only after every entry has been through finish_session, so a count of zero means that
  // no clean-up is still at work. The shared_ptr to the host keeps the mutex and the condition
  // alive until this thread is done.
  --host->cleanups.running;
  host->cleanups.idle.notify_all();
}

}  // namespace

void forget_window(HostShared& host, const Departure& gone) {
  if (const auto* client = std::get_if<departure::ClientGone>(&gone)) {
    std::lock_guard lock(host.session_list_subscribers.mutex);
    host.session_list_subscribers.subscribers.erase(client->client_id);
  }
  std::vector<std::shared_ptr<SessionEntry>> ending;
  bool released = false;
  {
    std::lock_guard lock(host.sessions.mutex);
    // Recording and settling share one hold of the table lock, so no attach or watch can slip in
    // between them.
    record_departure(host.sessions, gone);
    auto& sessions = host.sessions.sessions;
    for (auto it = sessions.begin(); it != sessions.end();) {
      const Verdict verdict = settle_session_for_departure(*it->second->session, gone);
      released = released || verdict == Verdict::owner_released;
      if (verdict == Verdict::end) {
        // The pointer is moved out before its slot is erased. From then on requests for this id
        // find nothing, even though the shell is still to be ended.
        ending.push_back(std::move(it->second));
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Read now because the vector is moved into the thread below.
  const bool ended = !ending.empty();
  if (ended) {
    {
      std::lock_guard lock(host.cleanups.mutex);
      // Counted before the thread starts; otherwise wait_for_window_cleanups could see zero while
      // a clean-up was about to begin.
      ++host.cleanups.running;
    }
    // shared_from_this needs the host to be owned by a shared_ptr, and throws otherwise. The
    // thread gets its own copy of the departure, so it does not depend on the caller's.
    std::thread(run_window_cleanup, host.shared_from_this(), std::move(ending), gone).detach();
  }
  if (ended || released) notify_sessions_changed(host);
}

void pane_closed(HostShared& host, const ClientRef& client, const req::PaneClosed& request) {
  const WindowKey key{request.window, client.client_id};
  std::unique_lock table_lock(host.sessions.mutex);
  auto it = host.sessions.sessions.find(request.terminal_id);
  if (it == host.sessions.sessions.end()) return;
  // This copy keeps the session alive after its table entry is erased, and with it the mutex that
  // `lock` refers to.
  std::shared_ptr<SessionEntry> entry = it->second;
  SharedSession& session = *entry->session;
  std::unique_lock lock(session.mutex);
  SessionState& st = session.state;
  // A window home ends its session even while another window shows it. With a machine home, a
  // client of that machine ends it only if nobody owns the session or the asking window does;
  // otherwise the window just lets go.
  const bool ends = std::visit(Overloaded{
                                   [&](const WindowKey& home) { return home == key; },
                                   [&](const MachineHome& home) {
                                     return client.machine && *client.machine == home.machine &&
                                            (!st.owner || st.owner->key() == key);
                                   },
                               },
                               st.home);
  if (ends) {
    host.sessions.sessions.erase(it);
    // Both locks are released before finish_session, which is called with neither held. The entry
    // is already out of the table, so new requests cannot find it.
    lock.unlock();
    table_lock.unlock();
    finish_session(host, *entry, FinalViews::all, ExitReason{exit_reason::KilledByAnotherClient{}},
                   key, true);
    return;
  }
  // The table is no longer needed, but the state lock has been held since the decision, so home
  // and owner are still those it was based on.
  table_lock.unlock();
  const bool released = detach_windows(session, st, [&](const WindowKey& k) { return k == key; });
  lock.unlock();
  if (released) notify_sessions_changed(host);
}

void wait_for_window_cleanups(HostShared& host) {
  std::unique_lock lock(host.cleanups.mutex);
  // Returns at once when nothing is running. Clean-ups that start during the wait are counted too
  // and prolong it.
  host.cleanups.idle.wait(lock, [&] { return host.cleanups.running == 0; });
}

}  // namespace zelto::host
