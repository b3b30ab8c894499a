#pragma once
// The end of the session as logind announces it: a shutdown or reboot first sends
// PrepareForShutdown(true) to everyone, and holds back for a while (logind's InhibitDelayMaxSec)
// for those with a delay lock. A logout ends the session's programs with SIGTERM instead.
#include <expected>
#include <functional>
#include <string>

namespace zelto::desktop {

// The body of the session-end thread. Takes logind's delay lock ("shutdown", "Zelto", "Saving the
// windows", "delay") on a system-bus connection of its own and waits for PrepareForShutdown:
// true runs `on_shutdown` (which returns when the windows are saved) and then lets the lock go;
// false (the shutdown was called off) takes a new lock. Returns an error text when there is no
// bus or no logind, or when the bus goes away.
std::expected<void, std::string> watch_session_end(const std::function<void()>& on_shutdown);

}  // namespace zelto::desktop
