#pragma once
// A thread with a stack of a chosen size, for work that needs more than the default.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace zelto::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to finish. Fails with
// the system's reason when the thread cannot be made.
std::expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes,
                                                     std::function<void()> work);

}  // namespace zelto::platform
