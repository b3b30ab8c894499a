#pragma once
// Sharing a session among windows and clients: taking it over with a replay of its kept output,
// reading along, following its state, placing it; and settling what a window, a pane, a client or
// a paired machine leaves behind when it goes.
//
// Lock order: the session table, then a session's state, then a reader's credit. Attach, watch,
// pane closing and departures hold the table while they take a session's state; the others take
// the state alone. The session-list subscribers are told after every other lock is released. A
// session entry's shell mutex is taken alone.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "host/host_shared.h"
#include "host/kept_output.h"
#include "host/shared_session.h"
#include "host/wire.h"

namespace zelto::host {

// Hands a replay to one reader as replayed chunks, the last flagged; stops at the first refusal.
// Called under the session's state lock, so the replay arrives before any live chunk.
void send_replay(const Reader& reader, const std::vector<ReplaySegment>& segments);

// The asking window becomes the session's owner: the previous owner's stream ends, the kept
// output is replayed on the new stream and every follower is sent the new state.
std::expected<SessionInfo, HostError> pty_attach(HostShared& host, const ClientRef& client,
                                                 const req::PtyAttach& request);
// The asking window reads along: a replay, then live output under its own credit.
std::expected<SessionInfo, HostError> pty_watch(HostShared& host, const ClientRef& client,
                                                const req::PtyWatch& request);
void pty_unwatch(HostShared& host, const ClientRef& client, const req::PtyUnwatch& request);
// The owner ends every read-along and keeps those windows from watching again.
std::expected<void, HostError> pty_stop_read_along(HostShared& host, const ClientRef& client,
                                                   const req::PtyStopReadAlong& request);
std::expected<SessionView, HostError> pty_follow(HostShared& host, const ClientRef& client,
                                                 const req::PtyFollow& request);
// Only the session's home may place it.
std::expected<void, HostError> pty_place(HostShared& host, const ClientRef& client,
                                         const req::PtyPlace& request);
// The owner has shown its replay: an optional resize, then (once per replay) two resizes a short
// while apart so the program in the terminal redraws.
void pty_replayed(HostShared& host, const ClientRef& client, const req::PtyReplayed& request);

// The pause between the nudge's two resizes: two quick size changes can reach the program as one
// signal with an unchanged size, and then it draws nothing.
inline constexpr std::chrono::milliseconds kNudgePause{30};

// What went away.
namespace departure {
struct WindowClosed {
  WindowKey key;
};
struct ClientGone {
  std::uint64_t client_id = 0;
};
struct MachineGone {
  std::string machine;
};
}  // namespace departure
using Departure =
    std::variant<departure::WindowClosed, departure::ClientGone, departure::MachineGone>;

// Whether the departure covers the window.
bool departure_matches(const Departure& gone, const WindowKey& key);
// Whether the sessions of this home end with the departure.
bool departure_owns(const Departure& gone, const SessionHome& home);

// Records the departure and settles every session: those whose home went end (on a clean-up
// thread of their own), the others lose the departed readers, followers and owner.
void forget_window(HostShared& host, const Departure& gone);

// A pane of the asking window closed: its session ends when the window is its home, otherwise
// the window lets go of it.
void pane_closed(HostShared& host, const ClientRef& client, const req::PaneClosed& request);

// Waits until every window clean-up thread started so far has ended its sessions.
void wait_for_window_cleanups(HostShared& host);

}  // namespace zelto::host
