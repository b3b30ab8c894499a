#pragma once
// Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole process.
// Writers of pipes to child programs run their writes with the signal held off on their own thread,
// so such a write fails with an error instead.
#include <functional>

namespace zelto::platform {

// Runs `body` with SIGPIPE blocked on the calling thread; a SIGPIPE the body raised is discarded
// before the thread's signal mask is put back.
void without_broken_pipe_signal(const std::function<void()>& body);

// For the whole process from now on (a helper whose standard output its reader may close at any
// time): a write to a pipe without a reader fails with EPIPE instead of ending the process.
void ignore_broken_pipe_signal();

}  // namespace zelto::platform
