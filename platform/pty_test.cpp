#include "platform/pty.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace zelto::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

Command bash(std::string script) {
  Command c;
  c.program = "bash";
  c.args = {"--noprofile", "--norc", "-c", std::move(script)};
  c.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
  return c;
}

// Reads until the end of the stream; fails the test rather than hanging when it never comes.
std::string read_to_end(Pty& pty) {
  auto done = std::async(std::launch::async, [&pty] {
    std::string out;
    char buf[4096];
    while (true) {
      auto n = pty.read(buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    return out;
  });
  if (done.wait_for(20s) != std::future_status::ready) {
    pty.close();
    ADD_FAILURE() << "the output never ended";
  }
  return done.get();
}

// Reads until `marker` has been seen.
std::string read_until(Pty& pty, std::string_view marker) {
  std::string out;
  char buf[4096];
  while (out.find(marker) == std::string::npos) {
    auto n = pty.read(buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

struct Started {
  std::shared_ptr<Pty> pty;
  ChildProcess child;
};

Started start(const Command& command, PtySize size = {24, 80}) {
  auto pty = Pty::open(size);
  EXPECT_TRUE(pty) << pty.error().text();
  auto child = (*pty)->start(command);
  EXPECT_TRUE(child) << child.error().text();
  return {*pty, std::move(*child)};
}

TEST(PtyTest, ChildSeesTheSizeItWasOpenedWithAndLaterResizes) {
  auto [pty, child] = start(bash("stty size; read line; stty size"), {33, 101});
  EXPECT_THAT(read_until(*pty, "33 101"), HasSubstr("33 101"));
  ASSERT_TRUE(pty->resize({50, 132}));
  EXPECT_EQ(pty->size().value(), (PtySize{50, 132}));
  ASSERT_TRUE(pty->write_all("go\n"));
  EXPECT_THAT(read_to_end(*pty), HasSubstr("50 132"));
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(PtyTest, TheTerminalIsTheControllingTerminalOfANewSessionInUtf8Mode) {
  auto [pty, child] =
      start(bash("echo \"tty=$(tty)\"; ps -o sid=,pgid=,pid=,tty= -p $$ | tr -s ' ' ' '; echo; "
                 "stty -a | tr ' ' '\\n' | grep -x -e iutf8 -e -iutf8"));
  std::string out = read_to_end(*pty);
  EXPECT_THAT(out, HasSubstr("tty=" + pty->slave_path()));
  std::string pid = std::to_string(child.pid());
  // Session id, process group and pid are all the shell's own (it leads a new session), and ps
  // names the terminal as its controlling terminal.
  EXPECT_THAT(out, HasSubstr(pid + " " + pid + " " + pid + " " + pty->slave_path().substr(5)));
  EXPECT_THAT(out, HasSubstr("\niutf8"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("-iutf8")));
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(PtyTest, ExitCodesComeBackAndASignalDeathIs128PlusTheSignal) {
  struct Case {
    std::string script;
    int code;
  };
  for (const auto& c : std::vector<Case>{{"exit 0", 0},
                                         {"exit 3", 3},
                                         {"exit 255", 255},
                                         {"kill -TERM $$", 128 + SIGTERM},
                                         {"kill -SEGV $$", 128 + SIGSEGV}}) {
    auto [pty, child] = start(bash(c.script));
    read_to_end(*pty);
    EXPECT_EQ(child.wait().value(), c.code) << c.script;
    // Waiting again gives the same code.
    EXPECT_EQ(child.wait().value(), c.code) << c.script;
  }
}

TEST(PtyTest, OutputWrittenJustBeforeExitIsReadBeforeTheEndOfStream) {
  auto [pty, child] = start(bash("printf 'last words'; exit 7"));
  EXPECT_THAT(read_to_end(*pty), HasSubstr("last words"));
  EXPECT_EQ(child.wait().value(), 7);
}

TEST(PtyTest, ReadNowTakesWhatIsThereAndNeverWaits) {
  auto [pty, child] = start(bash("printf ready; read line; printf 'after %s' \"$line\""));
  read_until(*pty, "ready");
  // The program waits for a line: nothing is there, and the call comes back at once.
  char buf[256];
  auto idle = std::async(std::launch::async, [&pty, &buf] { return pty->read_now(buf); });
  ASSERT_EQ(idle.wait_for(10s), std::future_status::ready) << "read_now waited";
  EXPECT_EQ(idle.get().value(), 0u);

  ASSERT_TRUE(pty->write_all("go\n"));
  EXPECT_EQ(child.wait().value(), 0);
  // Everything the program wrote before it ended is there to be taken; then 0, and a blocking
  // read reports the end of the stream rather than waiting.
  std::string out;
  for (;;) {
    auto n = pty->read_now(buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_THAT(out, HasSubstr("after go"));
  EXPECT_EQ(read_to_end(*pty), "");
}

TEST(PtyTest, KillEndsTheProgramFromAnotherThreadWhileItIsWaitedFor) {
  auto [pty, child] = start(bash("echo started; sleep 30"));
  read_until(*pty, "started");
  auto killer = child.killer();
  auto waited = std::async(std::launch::async, [&child] { return child.wait(); });
  ASSERT_TRUE(killer.kill());
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waited.get().value(), 128 + SIGKILL);
  // Killing what has already ended and been reaped is not an error and hits nobody else.
  EXPECT_TRUE(killer.kill());
}

TEST(PtyTest, ChildInheritsOnlyItsStandardDescriptors) {
  // A descriptor that would leak to children without the close-from step.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto [pty, child] = start(bash("ls -1 /proc/self/fd"));
  std::string out = read_to_end(*pty);
  ::close(leaky);
  std::istringstream lines(out);
  std::set<std::string> fds;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) fds.insert(line);
  }
  // 3 is the folder ls itself reads.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << out;
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(PtyTest, ChildStartsWithDefaultSignalsAndAnEmptyMaskWhateverTheHostHas) {
  // The host ignores SIGPIPE and blocks signals in its threads; none of that may reach a shell.
  struct sigaction old_pipe {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto [pty, child] =
      start(bash("yes | head -1; echo \"status=${PIPESTATUS[*]}\"; grep -E '^Sig(Blk|Ign)' "
                 "/proc/self/status"));
  std::string out = read_to_end(*pty);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  // yes dies of SIGPIPE (141) instead of reporting a write error, and head succeeds.
  EXPECT_THAT(out, HasSubstr("status=141 0"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Broken pipe")));
  EXPECT_THAT(out, HasSubstr("SigBlk:\t0000000000000000"));
  EXPECT_THAT(out, HasSubstr("SigIgn:\t0000000000000000"));
  EXPECT_EQ(child.wait().value(), 0);
}

TEST(PtyTest, CloseWakesABlockedReadAndFailsLaterWrites) {
  auto [pty, child] = start(bash("sleep 30"));
  std::promise<void> reading;
  auto read = std::async(std::launch::async, [&pty, &reading] {
    char buf[64];
    reading.set_value();
    return pty->read(buf);
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(50ms);  // let the read block
  pty->close();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get().value(), 0u);
  EXPECT_FALSE(pty->write_all("x"));
  EXPECT_EQ(pty->read(std::span<char>()).value(), 0u);
  // The released master hangs the terminal up, which ends the session's shell.
  ASSERT_TRUE(child.kill());
  EXPECT_GE(child.wait().value(), 128);
}

TEST(PtyTest, CloseWakesAWriteBlockedOnAFullInputQueue) {
  // A program that never reads: the terminal's input queue fills and the write waits.
  auto [pty, child] = start(bash("stty -icanon; echo ready; sleep 30"));
  // In canonical mode a full line buffer drops input instead of holding the writer back.
  read_until(*pty, "ready");
  auto write =
      std::async(std::launch::async, [&pty] { return pty->write_all(std::string(1 << 20, 'x')); });
  ASSERT_EQ(write.wait_for(300ms), std::future_status::timeout);
  pty->close();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(write.get());
  child.kill();
  child.wait();
}

TEST(PtyTest, InteractiveShellReadsWhatIsTyped) {
  Command c;
  c.program = "bash";
  c.args = {"--noprofile", "--norc", "-i"};
  c.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}, {"PS1", "$ "}};
  auto [pty, child] = start(c);
  ASSERT_TRUE(pty->write_all("echo $((6*7)); exit 5\n"));
  EXPECT_THAT(read_to_end(*pty), HasSubstr("42"));
  EXPECT_EQ(child.wait().value(), 5);
}

TEST(PtyTest, CommandGivesTheWholeEnvironmentTheFolderAndThePathSearch) {
  std::string home = ::testing::TempDir();
  struct Case {
    std::optional<std::filesystem::path> working_dir;
    std::string expected_folder;
  };
  for (const auto& c :
       std::vector<Case>{{"/usr", "/usr"}, {"/no/such/folder", "/tmp"}, {std::nullopt, "/tmp"}}) {
    Command command;
    command.program = "sh";  // found through the command's own PATH
    command.args = {"-c", "pwd; echo \"[$ONLY] [$HOSTVAR]\""};
    command.env = {{"PATH", "/nonexistent:/usr/bin"}, {"ONLY", "mine"}, {"HOME", "/tmp"}};
    command.working_dir = c.working_dir;
    ::setenv("HOSTVAR", "leaked", 1);
    auto [pty, child] = start(command);
    ::unsetenv("HOSTVAR");
    std::string out = read_to_end(*pty);
    EXPECT_THAT(out, HasSubstr(c.expected_folder + "\r\n")) << out;
    EXPECT_THAT(out, HasSubstr("[mine] []"));
    EXPECT_EQ(child.wait().value(), 0);
  }
}

TEST(PtyTest, AProgramThatCannotBeFoundFailsToStart) {
  auto pty = Pty::open({24, 80});
  ASSERT_TRUE(pty);
  Command c;
  c.program = "no-such-program-anywhere";
  c.env = {{"PATH", "/usr/bin:/bin"}};
  auto child = (*pty)->start(c);
  ASSERT_FALSE(child);
  EXPECT_THAT(child.error().text(), HasSubstr("the program could not be started: No such file"));
}

}  // namespace
}  // namespace zelto::platform
