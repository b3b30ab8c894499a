#include "platform/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zelto::platform {
namespace {

// A handler runs on whatever thread the signal picks (libraries start threads of their own before
// main), so it only writes a byte for the watcher to read.
int pipe_fds[2] = {-1, -1};

void on_signal(int number) {
  const int saved = errno;
  const char byte = number == SIGINT ? 2 : 1;
  [[maybe_unused]] auto n = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

void catch_exit_signals() {
  if (pipe_fds[0] >= 0) return;
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void watch_exit_signals(std::function<void(ExitSignal)> on_request) {
  if (pipe_fds[0] < 0) return;
  std::thread([on_request = std::move(on_request)] {
    for (;;) {
      char byte = 0;
      auto n = ::read(pipe_fds[0], &byte, 1);
      if (n == 1) {
        on_request(byte == 2 ? ExitSignal::interrupt : ExitSignal::terminate);
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  }).detach();
}

void ignore_terminal_signals() {
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
}

}  // namespace zelto::platform
