#pragma once
// Opening an address in the user's own program for it (the default browser for an https address).
#include <expected>
#include <string>

namespace zelto::platform {

// Starts `xdg-open ADDRESS` (found on PATH, given as an argument vector, never through a shell)
// with standard input from /dev/null and no other descriptor of ours, and does not wait for it: a
// thread of its own reaps it. Fails with a sentence for the user when the
// program cannot be started. Nothing is logged: the address may carry a secret.
std::expected<void, std::string> open_url(const std::string& address);

}  // namespace zelto::platform
