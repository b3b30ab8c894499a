#include "host/session_watchdog.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "host/shell_process.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;

std::size_t alive_in(std::uint32_t session) {
  return platform::session_members(session).size();
}

struct Shell {
  PseudoTerminal pty;
  ShellChild child;
  std::uint32_t session;
};

// A shell leading a session of its own, with a job in the background; both ignore the hang-up.
Shell start_shell() {
  auto pty = PseudoTerminal::open(24, 80);
  EXPECT_TRUE(pty);
  auto child = pty->start_program(PtyCommand{
      "sh", {"-c", "trap '' HUP; sleep 300 & exec sleep 301"}, {{"PATH", "/usr/bin:/bin"}}, {}});
  EXPECT_TRUE(child);
  const auto session = *child->process_id();
  for (int i = 0; i < 500 && alive_in(session) < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(alive_in(session), 2u);
  return Shell{std::move(*pty), std::move(*child), session};
}

TEST(SessionWatchdog, EndsTheSessionsItWasToldOfOnlyWhenThePipeClosesWithoutAnExit) {
  struct Case {
    std::string name;
    bool right_start;  // the line names the leader's start time (or another process's)
    bool orderly;      // the application says it exits
    bool killed;
  };
  const Case cases[] = {
      {"the application is gone", true, false, true},
      {"an orderly exit", true, true, false},
      {"an id another process took over", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell = start_shell();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto ended = std::async(std::launch::async,
                            [in = fds[0]] { return run_session_watchdog(platform::PipeEnd(in)); });
    std::optional<SessionWatchdog> watchdog(std::in_place);
    if (c.right_start) {
      // Told before the pipe is there: kept and sent when it is.
      watchdog->session_started(shell.session);
      watchdog->attach(platform::PipeEnd(fds[1]));
    } else {
      platform::PipeEnd pipe(fds[1]);
      const auto start = platform::read_process_stat(shell.session)->start_ticks;
      ASSERT_TRUE(pipe.write_all(fmt::format("session {} {}\n", shell.session, start + 1)));
      watchdog->attach(std::move(pipe));
    }
    if (c.orderly) {
      watchdog->stand_down();
      // Nothing reaches it after the exit.
      watchdog->session_started(shell.session);
    } else {
      watchdog.reset();  // closes the pipe, as the application's death does
    }
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0);
    EXPECT_EQ(alive_in(shell.session), c.killed ? 0u : 2u);
    platform::kill_session(shell.session);
    (void)shell.child.wait();
  }
}

}  // namespace
}  // namespace zelto::host
