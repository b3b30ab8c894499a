#pragma once
// Termination requests from outside the process (SIGTERM, SIGINT on Linux), delivered to a callback
// on a thread of their own instead of ending the process on the spot, so the application can run
// its exit sequence.
#include <functional>

namespace zelto::platform {

// From now on a termination signal no longer ends the process: it is noted, and handed to the
// callback of watch_exit_signals (at once, or when the watch starts). Programs started later get
// the default handling back.
void catch_exit_signals();

enum class ExitSignal { terminate, interrupt };  // SIGTERM, SIGINT

// Starts the (detached) thread that calls `on_request` for each caught termination signal, in the
// order they came. Call once, after catch_exit_signals.
void watch_exit_signals(std::function<void(ExitSignal)> on_request);

// From now on the hang-up and the interrupt of the terminal this process was started from no
// longer end it: for a helper that is to outlive that terminal.
void ignore_terminal_signals();

}  // namespace zelto::platform
