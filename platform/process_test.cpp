/*
 * Runs real shells and small programs to check how processes are started, observed, killed and
 * reaped. Tests of whole sessions start bash on a terminal, while the others use pipes and process
 * groups. Scripts print the ids of their background jobs, and the tests read these back and look
 * them up in /proc. Reading an id first also proves that the job exists before anything is killed.
 */
#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "platform/platform_test_support.h"
#include "platform/pty.h"

namespace zelto::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::map<std::string, std::string> kEnv = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};

// The two options keep startup files from changing what the script does or prints.
Command bash(std::string script) {
  return Command{"bash", {"--noprofile", "--norc", "-c", std::move(script)}, kEnv, std::nullopt};
}

// A zombie counts as dead, because a killed grandchild may still wait for its new parent to reap
// it.
bool alive(std::uint32_t pid) {
  auto stat = read_process_stat(pid);
  return stat && !stat->gone();
}

// Reads terminal output until every `key=<number>` of `keys` has appeared; gives the numbers.
std::vector<std::uint32_t> read_pids(Pty& pty, const std::vector<std::string>& keys) {
  std::string out;
  char buf[1024];
  std::vector<std::uint32_t> pids;
  while (true) {
    // The whole output is searched again after each read, since one read may end in the middle of
    // a line.
    pids.clear();
    for (const auto& key : keys) {
      std::smatch m;
      // The terminal's line end is part of the pattern, so a number cut short is not taken: "a=12"
      // from an unfinished "a=1234" does not match.
      std::regex re(key + "=([0-9]+)\r\n");
      if (std::regex_search(out, m, re)) pids.push_back(std::stoul(m[1]));
    }
    if (pids.size() == keys.size()) return pids;
    auto n = pty.read(buf);
    // A read error and the end of output both stop the loop. The caller gets the ids found so far
    // and has to check their count.
    if (!n || *n == 0) {
      ADD_FAILURE() << "output ended before " << keys.size() << " ids: " << out;
      return pids;
    }
    out.append(buf, *n);
  }
}

struct Shell {
  std::shared_ptr<Pty> pty;
  ChildProcess child;
};

Shell start_shell(const std::string& script) {
  auto pty = Pty::open({24, 80});
  EXPECT_TRUE(pty);
  auto child = (*pty)->start(bash(script));
  EXPECT_TRUE(child) << child.error().text();
  return {*pty, std::move(*child)};
}

TEST(ProcessJobTest, KillingTheSessionEndsBackgroundJobsAndGrandchildren) {
  // Job control puts the background jobs in process groups of their own; one of them ignores the
  // polite signals, and a grandchild runs under a second shell.
  auto shell = start_shell(
      "set -m; sleep 30 & echo \"a=$!\"; (trap '' HUP TERM; sleep 31) & echo \"b=$!\"; "
      "bash -c 'sleep 32 & echo \"c=$!\"; wait' & wait");
  auto pids = read_pids(*shell.pty, {"a", "b", "c"});
  ASSERT_EQ(pids.size(), 3u);
  const auto session = shell.child.pid();
  // Checked before the kill, so that finding the jobs dead afterwards means something.
  for (auto pid : pids) {
    ASSERT_TRUE(alive(pid)) << pid;
    EXPECT_EQ(read_process_stat(pid)->session, session);
  }
  // The main shell and the three printed ids make 4; the second bash, which started the last
  // sleep, comes on top.
  EXPECT_GE(session_members(session).size(), 4u);

  EXPECT_EQ(kill_session(session), 0u);

  EXPECT_TRUE(session_members(session).empty());
  for (auto pid : pids) EXPECT_FALSE(alive(pid)) << pid;
  // The shell stays a zombie until this wait, yet the session counted as empty above because
  // zombies are left out. The code is 128 + 9 = 137.
  EXPECT_EQ(shell.child.wait().value(), 128 + SIGKILL);
}

TEST(ProcessJobTest, KillingOneSessionLeavesAnotherAlone) {
  auto first = start_shell("sleep 30 & echo \"p=$!\"; wait");
  auto second = start_shell("sleep 30 & echo \"p=$!\"; wait");
  auto other = read_pids(*second.pty, {"p"});
  // Only the waiting matters here: the first session has its job running before it is killed.
  read_pids(*first.pty, {"p"});
  ASSERT_EQ(other.size(), 1u);

  EXPECT_EQ(kill_session(first.child.pid()), 0u);
  EXPECT_TRUE(alive(second.child.pid()));
  EXPECT_TRUE(alive(other[0]));

  EXPECT_EQ(kill_session(second.child.pid()), 0u);
  EXPECT_FALSE(alive(other[0]));
  first.child.wait();
  second.child.wait();
}

TEST(ProcessJobTest, ProcessStatReadsNamesWithBlanksAndParentheses) {
  // The kernel's name is the file name of the program; this one holds ") (" to trip a naive split.
  test_support::TempFolder folder("process-name");
  auto odd = folder / "a) (b";
  // The kernel takes the name from the link that is executed, not from the file it points to.
  std::filesystem::create_symlink("/bin/sleep", odd);
  auto proc =
      spawn_piped(Command{odd.string(), {"30"}, kEnv, std::nullopt}, StdinMode::null_device);
  ASSERT_TRUE(proc) << proc.error().text();
  // The name appears once the program has been executed.
  std::optional<ProcessStat> stat;
  // Sleeps at most 200 times 5 ms, one second in all; after that the last reading is judged below.
  for (int i = 0; i < 200; ++i) {
    stat = read_process_stat(proc->child.pid());
    if (stat && stat->name == "a) (b") break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->name, "a) (b");
  EXPECT_FALSE(stat->gone());
  EXPECT_EQ(stat->parent_pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(stat->process_group, proc->child.pid());
  EXPECT_GT(stat->start_ticks, 0u);
  proc->child.kill();
  proc->child.wait();
  // Once reaped, the process has no stat entry at all, unlike a zombie.
  EXPECT_FALSE(read_process_stat(proc->child.pid()));
}

// Ends at end of file or on an error. End of file comes only when every process holding the
// writing end has closed it, so a background job that inherited it would keep this waiting.
std::string read_all(PipeEnd& pipe) {
  std::string out;
  char buf[256];
  while (true) {
    auto n = pipe.read_some(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(ProcessJobTest, PipedProgramGetsItsInputAndGivesBothOutputsApart) {
  auto proc = spawn_piped(bash("cat; echo oops >&2; exit 4"), StdinMode::pipe);
  ASSERT_TRUE(proc) << proc.error().text();
  ASSERT_TRUE(proc->stdin_pipe.write_all("fed in\n"));
  // Without this close, cat would never see the end of its input and the reads below would block.
  proc->stdin_pipe.close();
  EXPECT_EQ(read_all(proc->stdout_pipe), "fed in\n");
  EXPECT_EQ(read_all(proc->stderr_pipe), "oops\n");
  EXPECT_EQ(proc->child.wait().value(), 4);
}

TEST(ProcessJobTest, PipedProgramWithoutInputReadsTheNullDevice) {
  auto proc = spawn_piped(bash("cat; echo \"done $?\""), StdinMode::null_device);
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->stdin_pipe.is_open());
  // cat meets end of file at once and succeeds, hence the status 0 in the text.
  EXPECT_EQ(read_all(proc->stdout_pipe), "done 0\n");
  EXPECT_EQ(proc->child.wait().value(), 0);
}

TEST(ProcessJobTest, KillingTheProcessGroupEndsWhatTheProgramStarted) {
  auto proc = spawn_piped(bash("sleep 30 & echo $!; wait"), StdinMode::null_device);
  ASSERT_TRUE(proc);
  std::string line;
  char c;
  while (proc->stdout_pipe.read_some({&c, 1}).value_or(0) == 1 && c != '\n') line += c;
  // The output was read byte by byte up to the newline, because the sleeping job keeps the pipe
  // open and reading to the end would block.
  const auto sleeper = static_cast<std::uint32_t>(std::stoul(line));
  // A shell running a script has no job control by default, so its background job stays in the
  // shell's own group.
  EXPECT_EQ(read_process_stat(sleeper)->process_group, proc->process_group);
  EXPECT_EQ(proc->process_group, proc->child.pid());

  ASSERT_TRUE(kill_process_group(proc->process_group));
  EXPECT_EQ(proc->child.wait().value(), 128 + SIGKILL);
  // The sleeper is not this process's child and cannot be waited for, so its end is polled for up
  // to 400 times 5 ms, two seconds.
  for (int i = 0; i < 400 && alive(sleeper); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(alive(sleeper));
  // The group is empty now; killing it again is not an error.
  EXPECT_TRUE(kill_process_group(proc->process_group));
}

TEST(ProcessJobTest, AFedProgramReadsThePipeInAGroupOfItsOwn) {
  test_support::TempFolder folder("process-fed");
  const auto out = folder / "got";
  // Its output goes nowhere, so what it read comes back through a file.
  auto fed =
      spawn_fed(bash("cat > '" + out.string() + "'; echo lost; echo lost >&2"), "not started");
  ASSERT_TRUE(fed) << fed.error().text();
  // spawn_fed hands back only an id; adopting it makes the exit code available and reaps the
  // child.
  auto child = ChildProcess::adopt(static_cast<int>(fed->pid));
  ASSERT_TRUE(child);
  EXPECT_EQ(read_process_stat(fed->pid)->process_group, fed->pid);
  ASSERT_TRUE(fed->input.write_all("fed in\n"));
  fed->input.close();
  // The wait comes before the file is opened, so cat has finished writing it.
  EXPECT_EQ(child->wait().value(), 0);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fed in\n");

  auto missing = spawn_fed(Command{"/nonexistent/program", {}, kEnv, std::nullopt}, "not started");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("not started: "));
}

TEST(ProcessJobTest, TryWaitTellsARunningProgramFromAnEndedOne) {
  auto proc = spawn_piped(bash("read x; exit 9"), StdinMode::pipe);
  ASSERT_TRUE(proc);
  // The shell is blocked in `read` while the pipe's writing end is open here, so it cannot have
  // ended yet.
  EXPECT_EQ(proc->child.try_wait().value(), std::nullopt);
  // End of file makes `read` fail, and the script goes on to its exit.
  proc->stdin_pipe.close();
  std::optional<int> code;
  for (int i = 0; i < 2000 && !code; ++i) {
    code = proc->child.try_wait().value();
    if (!code) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(code, 9);
  // try_wait has already reaped the child, so this has to come from the remembered code.
  EXPECT_EQ(proc->child.wait().value(), 9);
}

TEST(ProcessJobTest, ProgramsAreFoundOnTheCommandsOwnPath) {
  test_support::TempFolder folder("process-path");
  auto tool = folder / "mytool";
  std::filesystem::create_symlink("/bin/true", tool);
  auto plain = folder / "notexec";
  { std::ofstream(plain) << "x"; }
  // The search has to pass a missing folder and the empty entry between the two colons before it
  // reaches the third, which holds the tool.
  const std::map<std::string, std::string> env = {
      {"PATH", "/nonexistent::" + folder.path().string()}};
  EXPECT_EQ(resolve_program("mytool", env), tool);
  // Not executable: the search goes on and, finding nothing, leaves the text as it is.
  EXPECT_EQ(resolve_program("notexec", env), "notexec");
  EXPECT_EQ(resolve_program("mytool", {}), "mytool");
  // A slash in the text bypasses PATH, even though a folder there holds a tool of that name.
  EXPECT_EQ(resolve_program("./mytool", env), "./mytool");
}

}  // namespace
}  // namespace zelto::platform
