#include "host/shell_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "host/process_group.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

PtyCommand bash(std::string script) {
  return PtyCommand{"bash",
                    {"--noprofile", "--norc", "-c", std::move(script)},
                    {{"PATH", "/usr/bin:/bin"}},
                    std::nullopt};
}

bool alive(std::uint32_t pid) {
  auto stat = platform::read_process_stat(pid);
  return stat && !stat->gone();
}

std::string read_until(PtyOutputReader reader, std::string_view marker) {
  std::string out;
  char buf[512];
  while (out.find(marker) == std::string::npos) {
    auto n = reader.read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

TEST(ShellProcessTest, ClosingAShellsJobLeavesNoBackgroundJobAlive) {
  auto pty = PseudoTerminal::open(24, 80);
  ASSERT_TRUE(pty) << pty.error().text();
  auto child = pty->start_program(bash("set -m; sleep 30 & echo \"bg=$!\"; sleep 30"));
  ASSERT_TRUE(child) << child.error().text();
  std::smatch m;
  std::string out = read_until(pty->output_reader(), "\r\n");
  ASSERT_TRUE(std::regex_search(out, m, std::regex("bg=([0-9]+)"))) << out;
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(m[1]));
  ASSERT_TRUE(alive(sleeper));

  auto waited = std::async(std::launch::async, [&child] { return child->wait(); });
  {
    auto job = create_job_object(*child->process_id(), true);
    ASSERT_TRUE(job) << job.error().text();
    EXPECT_TRUE(job->kills_on_close());
  }
  EXPECT_FALSE(alive(sleeper));
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get().value(), 128 + SIGKILL);
}

TEST(ShellProcessTest, DroppingTheTerminalEndsTheOutputAndTheWriterIsTakenOnce) {
  auto pty = PseudoTerminal::open(24, 80);
  ASSERT_TRUE(pty);
  auto child = pty->start_program(bash("echo up; sleep 30"));
  ASSERT_TRUE(child);
  auto reader = pty->output_reader();
  read_until(reader, "up");
  ASSERT_TRUE(pty->input_writer());
  EXPECT_FALSE(pty->input_writer());
  auto ended = std::async(std::launch::async, [reader]() mutable {
    char buf[64];
    return reader.read(buf);
  });
  std::this_thread::sleep_for(20ms);
  { auto dropped = std::move(*pty); }
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ended.get().value(), 0u);
  // The hang-up ends the shell; the killer is there in case it does not.
  child->killer().kill();
  EXPECT_GE(child->wait().value(), 128);
}

TEST(ShellProcessTest, AJobNeedsAProcessThatLeadsItsSessionOrGroup) {
  // A child started with pipes leads its process group but not a session; once reaped it is
  // nothing.
  auto proc = platform::spawn_piped(bash("sleep 30"), platform::StdinMode::null_device);
  ASSERT_TRUE(proc);
  auto as_session = create_job_object(proc->child.pid(), true);
  ASSERT_FALSE(as_session);
  EXPECT_EQ(as_session.error().text(),
            "the process does not lead a session of its own: Operation not permitted");
  EXPECT_TRUE(create_job_object(proc->child.pid(), false));
  proc->child.kill();
  proc->child.wait();
  EXPECT_FALSE(create_job_object(proc->child.pid(), false));
}

TEST(ShellProcessTest, TheHostsOwnSessionOrGroupIsNeverAJob) {
  auto own_session = platform::current_session_id();
  auto own_group = platform::current_process_group();
  if (platform::read_process_stat(own_session)) {
    EXPECT_FALSE(create_job_object(own_session, true));
  }
  if (platform::read_process_stat(own_group)) {
    EXPECT_FALSE(create_job_object(own_group, false));
  }
}

TEST(ShellProcessTest, KillAndReapEndsACommandWithWhatItStarted) {
  auto job = spawn_in_job(bash("sleep 30 & echo $!; wait"), platform::StdinMode::null_device);
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_TRUE(job->in_job);
  std::string line;
  char c;
  while (job->process.stdout_pipe.read_some({&c, 1}).value_or(0) == 1 && c != '\n') line += c;
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(line));
  ASSERT_TRUE(alive(sleeper));
  kill_and_reap(*job);
  for (int i = 0; i < 400 && alive(sleeper); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(alive(sleeper));
  EXPECT_EQ(job->process.child.wait().value(), 128 + SIGKILL);
}

TEST(ShellProcessTest, ACommandsJobDoesNotKillOnClose) {
  auto job = spawn_in_job(bash("read x; echo \"got $x\""), platform::StdinMode::pipe);
  ASSERT_TRUE(job);
  job->job.reset();
  ASSERT_TRUE(job->process.stdin_pipe.write_all("it\n"));
  std::string out;
  char buf[64];
  while (auto n = job->process.stdout_pipe.read_some(buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, "got it\n");
  EXPECT_EQ(job->process.child.wait().value(), 0);
}

}  // namespace
}  // namespace zelto::host
