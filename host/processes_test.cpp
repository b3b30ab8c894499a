/*
 * Tests the process walk, the kill with its wait and the request handlers at three levels:
 * hand-built tables, a real shell with two sleeping children, and a started host reached through a
 * client. The tables pin down order and reused ids exactly, which live processes cannot do
 * reliably. The fixture's tests start and clean up a shell each, so they share no processes.
 */
#include "host/processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/host_test_support.h"
#include "platform/process.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using platform::ProcessInfo;

// Sets what the walk reads (id, parent, start time) plus a plain sleeping state. The parent is
// optional, as a process can be without one.
ProcessInfo entry(std::uint32_t pid, std::optional<std::uint32_t> parent, std::uint64_t start) {
  ProcessInfo p;
  p.pid = pid;
  p.parent_pid = parent;
  p.start_ticks = start;
  p.state = 'S';
  return p;
}

// Traced from 10, which started at 100: its children are 20 (110), then 25 and 30 (both 120, so by
// id). 50 started at 90 and is dropped, and 60 goes with it although it started after 50. Taking
// 20 from the queue then adds 40 at the end.
TEST(ProcessesWalk, BreadthFirstChildrenByStartTimeThenIdAndNoReusedParentIds) {
  const ProcessTable table{
      entry(10, 1, 100),  entry(30, 10, 120),  // later start than 20, listed first
      entry(20, 10, 110), entry(25, 10, 120),  // same start as 30: the lower id first
      entry(40, 20, 130),                      // grandchild: after all children
      entry(50, 10, 90),                       // claims the shell as parent but started before it
      entry(60, 50, 95),
  };
  EXPECT_EQ(descendants(table, 10), (std::vector<std::uint32_t>{20, 25, 30, 40}));
  EXPECT_TRUE(descendants(table, 40).empty());
  // A root missing from the table still finds its children, without the start-time guard.
  EXPECT_EQ(descendants(table, 99), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(descendants(ProcessTable{entry(7, 3, 5)}, 3), (std::vector<std::uint32_t>{7}));
}

TEST(ProcessesWalk, StatesMapToStatuses) {
  const std::vector<std::pair<char, ProcessStatus>> cases{
      {'R', ProcessStatus::Running}, {'S', ProcessStatus::Sleeping}, {'D', ProcessStatus::Sleeping},
      {'I', ProcessStatus::Idle},    {'T', ProcessStatus::Stopped},  {'t', ProcessStatus::Stopped},
      {'Z', ProcessStatus::Zombie},  {'X', ProcessStatus::Dead},     {'W', ProcessStatus::Other},
      {'P', ProcessStatus::Other},   {'?', ProcessStatus::Other}};
  // The letter is printed on failure, as the statuses alone would not tell which case broke.
  for (auto [state, status] : cases) EXPECT_EQ(process_status_of(state), status) << state;
}

// Having an entry is not enough: one that counts as gone is treated as ended, which matters for a
// killed child its parent has not reaped yet.
bool alive(std::uint32_t pid) {
  auto stat = platform::read_process_stat(pid);
  return stat && !stat->gone();
}

// A real shell with two sleeping children, the second one stopped.
struct ShellWithChildren : ::testing::Test {
  void SetUp() override {
    // `$!` is the id of the latest background process, so the stop signal goes to the second
    // sleep. "ready" is printed only after both were started and the signal was sent, and `wait`
    // keeps the shell alive as their parent.
    platform::Command command{"/bin/sh",
                              {"-c", "sleep 30 & sleep 30 & kill -STOP $!; echo ready; wait"},
                              platform::environment_map(),
                              std::filesystem::temp_directory_path()};
    auto started = platform::spawn_piped(command, platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    shell = std::move(*started);
    char buf[16];
    // Blocks until the shell prints, so no test looks at the tree before both children exist. Any
    // output will do; the text itself is not compared.
    auto n = shell->stdout_pipe.read_some(buf);
    ASSERT_TRUE(n && *n > 0);
    pid = shell->child.pid();
  }
  void TearDown() override {
    // Empty when the spawn failed in SetUp. Otherwise the whole group is killed before the wait:
    // the shell is itself waiting for its sleeps, and killing it alone would leave them running.
    if (shell) {
      (void)platform::kill_process_group(shell->process_group);
      (void)shell->child.wait();
    }
  }
  std::optional<platform::PipedProcess> shell;
  std::uint32_t pid = 0;
};

TEST_F(ShellWithChildren, TreeListsChildrenInStartOrderWithDetails) {
  auto tree = process_tree_of(pid);
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(tree->root_process_id, pid);
  EXPECT_EQ(tree->root_process.name, "sh");
  EXPECT_EQ(tree->root_process.current_working_directory,
            std::filesystem::temp_directory_path().string());
  EXPECT_GT(tree->root_process.memory_bytes, 0u);
  ASSERT_EQ(tree->descendants.size(), 2u);
  const auto& first = tree->descendants[0];
  const auto& second = tree->descendants[1];
  EXPECT_EQ(first.name, "sleep");
  EXPECT_EQ(first.parent_process_id, pid);
  EXPECT_LT(first.process_id, second.process_id);  // started first (ids rise here)
  EXPECT_EQ(first.status, ProcessStatus::Sleeping);
  EXPECT_EQ(second.status, ProcessStatus::Stopped);
}

TEST_F(ShellWithChildren, TerminateRefusesProcessesOutsideTheTreeAndTheShellItself) {
  // Three kinds of outsider: the shell itself, process 1, and an id far above the shell's. Where
  // process 1 cannot be read, the shell's id stands in and is simply tried twice.
  for (std::uint32_t foreign : {pid, platform::read_process_brief(1) ? 1u : pid,
                                static_cast<std::uint32_t>(shell->child.pid() + 1000000)}) {
    auto r = terminate_process_under(pid, foreign);
    ASSERT_FALSE(r) << foreign;
    EXPECT_EQ(r.error().code, HostErrorCode::notInTerminalTree);
    EXPECT_EQ(r.error().message,
              "Process " + std::to_string(foreign) + " does not run under this terminal's shell");
  }
}

TEST_F(ShellWithChildren, TerminatingOneChildLeavesTheOtherAndTheShell) {
  auto tree = process_tree_of(pid);
  ASSERT_TRUE(tree);
  // The first child is the sleep that was not stopped.
  const auto target = tree->descendants[0].process_id;
  // Success means the wait for survivors found none: the child ended within it.
  ASSERT_TRUE(terminate_process_under(pid, target));
  EXPECT_FALSE(alive(target));
  auto after = process_tree_of(pid);
  ASSERT_TRUE(after);
  // The shell reaps the killed child; a zombie may linger for a moment.
  std::size_t living = 0;
  // The one left is the stopped sleep: being stopped counts as living, so only zombies are passed
  // over.
  for (const auto& d : after->descendants) {
    if (d.status != ProcessStatus::Zombie) ++living;
  }
  EXPECT_EQ(living, 1u);
}

TEST_F(ShellWithChildren, ForegroundJobEndsEverythingButTheShellAtOnce) {
  ASSERT_TRUE(terminate_foreground_job_of("t1", pid));
  auto after = process_tree_of(pid);
  ASSERT_TRUE(after);
  // Holds for an empty list too, so it does not matter whether the shell has already reaped its
  // children. The stopped sleep must have ended like the other.
  for (const auto& d : after->descendants) EXPECT_EQ(d.status, ProcessStatus::Zombie);
  // Nothing left to end succeeds at once.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(terminate_foreground_job_of("t1", pid));
}

TEST_F(ShellWithChildren, ASurvivorIsWaitedForAboutOneSecond) {
  auto tree = process_tree_of(pid);
  ASSERT_TRUE(tree);
  const auto& d = tree->descendants[0];
  // The details in the tree carry a run time but no start ticks, so these are read separately to
  // build a target.
  auto brief = platform::read_process_brief(d.process_id);
  ASSERT_TRUE(brief);
  // The kill is withheld so that the process outlives it, as one that ignores it would.
  std::vector<ProcessTarget> seen;
  auto start = std::chrono::steady_clock::now();
  auto survivors = terminate_targets({{d.process_id, brief->start_ticks}},
                                     [&](const ProcessTarget& t) { seen.push_back(t); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(survivors.size(), 1u);
  // One call for one target, although the wait checked it many times: the kill is not repeated on
  // each pass.
  EXPECT_EQ(seen.size(), 1u);
  // The deadline is one second after the kills; the lower bound leaves 50 ms of slack below it.
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 15s);  // a ceiling only: the wait does not go on past its second for good
  // A target whose start time differs is another process: not running, never killed.
  seen.clear();
  // One tick off is enough to drop the target before the kill is called, and the empty list then
  // returns without any wait.
  EXPECT_TRUE(
      terminate_targets({{d.process_id, brief->start_ticks + 1}}, [&](const ProcessTarget& t) {
        seen.push_back(t);
      }).empty());
  EXPECT_TRUE(seen.empty());
}

TEST(Processes, MissingShellProcessIsReported) {
  // Fits in 32 bits but lies far above the highest process id Linux hands out (4194304), so no
  // running process can hold it by chance.
  auto r = process_tree_of(4000000000u);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, HostErrorCode::processNotFound);
  EXPECT_EQ(r.error().message, "No process runs under the id 4000000000");
}

// The handlers through a started host, with a real session's shell.
TEST(ProcessRequests, TreeAndTerminationOfARealSession) {
  auto started = testing::start_host();
  const auto id = random::uuid_v4();
  auto client = testing::TestClient::open(started.endpoint(), true, "test");
  req::PtySpawn spawn;
  spawn.options.terminal_id = id;
  spawn.options.size = TerminalSize{80, 24};
  spawn.options.profile.shell_type = ShellType::Bash;
  spawn.options.profile.path = std::filesystem::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
  // Two commands, because bash may replace itself with a single one, leaving the shell's id on the
  // sleep and no child to find. The second also keeps the shell alive once the first is killed.
  spawn.options.profile.args = {"-c", "sleep 30; sleep 30"};
  spawn.options.profile.enable_shell_integration = false;
  spawn.options.profile.load_user_rc = false;
  spawn.options.profile.inject_zelto_cli = false;
  spawn.options.integration_version = "1.0.0";
  spawn.window = "main";
  spawn.stream = 1;
  client.request(spawn, 1);
  auto spawned = client.reply(10s);
  ASSERT_TRUE(spawned && spawned->reply);
  const auto shell = std::get<resp::Spawned>(*spawned->reply).shell_process_id.value();

  std::optional<ProcessTreeSnapshot> tree;
  // The reply to the spawn may come before the shell has started its sleep, so the tree is asked
  // for up to 50 times with 20 ms between tries, about one second of pauses in all.
  for (int i = 0; i < 50 && (!tree || tree->descendants.empty()); ++i) {
    client.request(req::ProcessTree{id}, 2);
    auto got = client.reply();
    ASSERT_TRUE(got && got->reply) << (got ? got->reply.error().message : "none");
    tree = std::get<resp::ProcessTree>(*got->reply).snapshot;
    if (tree->descendants.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(tree->root_process_id, shell);
  ASSERT_EQ(tree->descendants.size(), 1u);
  EXPECT_EQ(tree->descendants[0].name, "sleep");

  // The shell's own id is refused through the host just as in the direct call.
  client.request(req::TerminateProcess{id, shell}, 3);
  auto own = client.reply();
  ASSERT_TRUE(own);
  EXPECT_EQ(testing::error_of(*own).code, HostErrorCode::notInTerminalTree);

  // An unknown terminal is reported as having no session, before there is any shell to look under.
  client.request(req::TerminateForegroundJob{"no-such-terminal"}, 4);
  auto missing = client.reply();
  ASSERT_TRUE(missing);
  EXPECT_EQ(testing::error_of(*missing).message, "No session runs under no-such-terminal");

  client.request(req::TerminateForegroundJob{id}, 5);
  auto ended = client.reply();
  ASSERT_TRUE(ended && ended->reply) << (ended ? ended->reply.error().message : "none");
  // The shell goes on with its second sleep: it was not a target.
  EXPECT_TRUE(platform::read_process_brief(shell).has_value());
}

}  // namespace
}  // namespace zelto::host
