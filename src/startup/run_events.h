#pragma once
// The run loop's events: an exit request that background mode may hold back, and the exit, at
// which what setup opened is closed in a fixed order on the UI thread.
#include "platform/window/app.h"

namespace zelto::app {

void handle_run_event(window::App& app, window::RunEvent& event);

// The exit sequence alone: pairing, host connections, this host's `host.json` (only while it holds
// our token), the host's sessions, then the database's checkpoint. Steps whose state was never
// registered are skipped.
void run_exit_sequence(window::App& app);

}  // namespace zelto::app
