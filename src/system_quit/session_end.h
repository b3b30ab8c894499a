#pragma once
// The end of the session: the windows save their state (the "save" pass of the quit
// negotiation) before the process ends, whether logind announces a shutdown or a logout sends
// SIGTERM. Neither reads nor sets `quitting`, and neither has a confirm phase.
#include <functional>

#include "platform/exit_signals.h"
#include "platform/window/app.h"

namespace zelto::system_quit {

// The process-wide session-end callback, set at most once: a later attempt keeps the first one
// and returns false.
bool set_session_end_callback(std::function<void()> callback);

// Logs "quit: the session ends, saving" and runs the "save" pass; returns when it is over.
void on_session_end(const window::App& app);

// Starts the detached session-end thread: it sets the callback and waits for logind's
// PrepareForShutdown; without a bus or logind it logs "quit: the end of the session goes
// unnoticed: {}" and ends.
void start_session_end_watch(const window::App& app);

// A termination signal: the first SIGTERM runs the "save" pass and then exits with code 0;
// SIGINT, a second SIGTERM, and a SIGTERM after a shutdown's pass exit at once.
void handle_exit_signal(const window::App& app, platform::ExitSignal signal);

}  // namespace zelto::system_quit
