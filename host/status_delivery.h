#pragma once
// Program statuses beyond the output thread: the periodic refresh that notices a terminal where
// nothing runs any more, the statuses of other sessions that a status snapshot replays, and the
// current statuses a client asks for.
#include <cstdint>
#include <vector>

#include "host/clients.h"
#include "host/host_shared.h"

namespace zelto::host {

// One pass of the refresh: sessions with the running flag set whose shell has no descendant get
// the flag cleared and their unfinished records dropped, and the changed status is delivered to
// the owner and the followers that see it.
void refresh_program_statuses_once(HostShared& host);

// Queues to `client`, replayed, the status of every session it does not own that has records.
void replay_session_statuses(HostShared& host, const ClientRef& client);

// The current status of every session with records that `client` may see: every session when it
// sees shared statuses, else the sessions it owns; in the session table's order.
std::vector<ProgramStatus> current_statuses(HostShared& host, const ClientRef& client);

// The status snapshot a client gets when it starts to follow, or when sharing changes what it
// sees: whether it sees shared statuses (told to a paired machine), then the replayed statuses.
void send_status_snapshot(HostShared& host, const ClientRef& client);

}  // namespace zelto::host
