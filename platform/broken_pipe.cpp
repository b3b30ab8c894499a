/*
 * Keeps a write to a readerless pipe from ending the process, for one call on one thread or for
 * good.
 */
#include "platform/broken_pipe.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace zelto::platform {

void without_broken_pipe_signal(const std::function<void()>& body) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  body();
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec now{0, 0};
    // The zero timeout only polls, so the loop ends once nothing is pending; a SIGPIPE left over
    // could strike when the old mask returns.
    while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ignore_broken_pipe_signal() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace zelto::platform
