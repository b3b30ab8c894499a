// The command runner with real programs: captured output, the idle limit, descendants that keep the
// pipes open, and the environment a run gets.
#include "host/runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "host/host_test_support.h"
#include "host/sessions.h"
#include "platform/process.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;

struct RunnerTest : ::testing::Test {
  std::shared_ptr<HostShared> host =
      make_host_shared(testing::fresh_dir(), "/tmp/zelto-runner-host.json", std::nullopt, {});
  ClientRef local{std::string("test"), 7, nullptr, std::nullopt, true};

  // Runs `script` under bash; gives up (and fails) when no result comes within 20 s.
  std::expected<RunResult, HostError> run(RunSpec spec) {
    auto f = std::async(std::launch::async,
                        [this, spec] { return run_command(*host, local, "t-1", spec); });
    if (f.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the run gave no result";
      std::abort();  // the run thread holds the fixture
    }
    return f.get();
  }
  static RunSpec bash(std::string script) {
    RunSpec s;
    s.program = "bash";
    s.args = {"-c", std::move(script)};
    s.cwd = "/tmp";
    s.prompt_session = "ps-1";
    return s;
  }
};

bool alive(std::uint32_t pid) {
  auto stat = platform::read_process_stat(pid);
  return stat && !stat->gone();
}

TEST_F(RunnerTest, ExitCodeOutputsAndStdinModes) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> stdin_text;
    std::string out, err;
    int code;
  };
  const std::vector<Case> cases = {
      {"exit code and both pipes", "echo out; echo err >&2; exit 3", std::nullopt, "out\n", "err\n",
       3},
      {"stdin text", "cat; echo -n .", std::string("hello"), "hello.", "", 0},
      {"empty stdin closed at once", "cat; echo -n end", std::string(""), "end", "", 0},
      {"no stdin: the null device", "cat; readlink /proc/self/fd/0", std::nullopt, "/dev/null\n",
       "", 0},
      {"signal death", "kill -9 $$", std::nullopt, "", "", 137},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = bash(c.script);
    spec.stdin_text = c.stdin_text;
    auto r = run(spec);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->stderr_text, c.err);
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_FALSE(r->truncated);
  }
}

TEST_F(RunnerTest, IdleProgramIsEndedWith124AndTheTextAndItsGroupIsKilled) {
  // The background sleep is in the run's group: the end of the run must take it too.
  auto spec = bash("sleep 30 & echo $!; exec sleep 5");
  spec.timeout_ms = 300;
  auto r = run(spec);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 124);
  // Something was printed, so the limit starts after it; stderr was empty.
  EXPECT_EQ(r->stderr_text, "Command showed no output for 300ms and was ended");
  const auto bg = static_cast<std::uint32_t>(std::stoul(r->stdout_text));
  EXPECT_TRUE([&] {
    for (int i = 0; i < 100 && alive(bg); ++i) std::this_thread::sleep_for(20ms);
    return !alive(bg);
  }());

  // With something on stderr, that is the text.
  spec = bash("echo why >&2; sleep 5");
  spec.timeout_ms = 300;
  r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 124);
  EXPECT_EQ(r->stderr_text, "why\n");
}

TEST_F(RunnerTest, OutputEveryHalfLimitOrAWaitingPromptKeepsTheRunAlive) {
  auto spec = bash("for i in 1 2 3 4 5 6; do echo $i; sleep 0.2; done");
  spec.timeout_ms = 400;
  auto r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "1\n2\n3\n4\n5\n6\n");

  // A question of the run's prompt session waits: silence does not end it. Another session's
  // question does not count.
  {
    std::lock_guard lock(host->clients.mutex);
    host->clients.pending_asks[1] = PendingAsk{std::string("other"), 1, 2, 1};
    host->clients.pending_asks[2] = PendingAsk{std::string("ps-1"), 1, 2, 2};
  }
  spec = bash("sleep 1.2; echo done");
  spec.timeout_ms = 300;
  r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "done\n");

  {
    std::lock_guard lock(host->clients.mutex);
    host->clients.pending_asks.erase(2);
  }
  r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 124);

  // timeoutMs 0: no limit at all.
  spec = bash("sleep 0.5; echo -n late");
  spec.timeout_ms = 0;
  r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_text, "late");
}

TEST_F(RunnerTest, StandardErrorKeepsItsTailBehindTheMarker) {
  // 300,000 bytes: a two-byte character at every even offset, so the kept tail starts inside one.
  auto spec =
      bash("head -c 150000 /dev/zero | tr '\\0' 'x' | sed 's/x/\\xc3\\xa9/g' >&2; echo -n ok");
  auto r = run(spec);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->stdout_text, "ok");
  ASSERT_TRUE(r->stderr_text.starts_with("[...]\n"));
  const std::string tail = r->stderr_text.substr(6);
  // The last 262,144 bytes begin on a character boundary here (300,000 − 262,144 is even).
  EXPECT_EQ(tail.size(), 262144u);
  EXPECT_EQ(tail.substr(0, 4), "\xc3\xa9\xc3\xa9");

  // Odd cut: the leading continuation byte is skipped, no U+FFFD.
  spec = bash("head -c 150000 /dev/zero | tr '\\0' 'x' | sed 's/x/\\xc3\\xa9/g' >&2; printf a >&2");
  r = run(spec);
  ASSERT_TRUE(r);
  const std::string odd = r->stderr_text.substr(6);
  EXPECT_EQ(odd.size(), 262143u);
  EXPECT_EQ(odd.find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_TRUE(odd.starts_with("\xc3\xa9"));
  EXPECT_TRUE(
      odd.ends_with("\xc3\xa9"
                    "a"));
}

TEST_F(RunnerTest, StandardOutputHeadLimits) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::uint64_t> limit;
    std::string out;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"cut inside a character ends before it", "printf 'abcd\\xc3\\xa9'", 5, "abcd", true},
      {"exactly the limit is not cut", "printf 'abcd\\xc3\\xa9'", 6, "abcd\xc3\xa9", false},
      {"limit 0", "echo x", 0, "", true},
      {"limit 0, nothing printed", "true", 0, "", false},
      {"a cut character after an earlier error is replaced, not dropped",
       "printf 'a\\xffb\\xc3\\xa9'", 4,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd",
       true},
      {"invalid bytes become U+FFFD", "printf 'a\\xffb'", std::nullopt,
       "a\xef\xbf\xbd"
       "b",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = bash(c.script);
    spec.max_output_bytes = c.limit;
    auto r = run(spec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->truncated, c.truncated);
  }

  // A limit above 2 MiB keeps 2 MiB.
  auto spec = bash("head -c 3000000 /dev/zero | tr '\\0' y");
  spec.max_output_bytes = 10'000'000;
  auto r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text.size(), 2097152u);
  EXPECT_TRUE(r->truncated);
}

TEST_F(RunnerTest, ADescendantHoldingThePipesDoesNotHoldTheResult) {
  auto spec = bash("sleep 30 & echo -n hi");
  const auto start = std::chrono::steady_clock::now();
  auto r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "hi");
  EXPECT_EQ(r->exit_code, 0);
  // Bounded by the reader waits, far below the descendant's 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunnerCapture, KeptBytesStayBoundedWhateverIsPrinted) {
  PipeCapture head(PipeCapture::Mode::head, 1000);
  PipeCapture tail(PipeCapture::Mode::tail, 1000);
  const std::string chunk(kRunReadChunk, 'y');
  std::size_t most = 0;
  for (int i = 0; i < 5000; ++i) {
    head.add(chunk);
    tail.add(chunk);
    most = std::max(most, tail.kept_bytes());
    ASSERT_LE(head.kept_bytes(), 1000u);
  }
  EXPECT_LE(most, 2 * 1000 + kRunReadChunk);
  EXPECT_EQ(tail.total(), 5000u * kRunReadChunk);
  head.finish();
  tail.finish();
  EXPECT_EQ(runner_output_text(tail).text.size(), 1000u);
  EXPECT_TRUE(runner_output_text(head).cut);
}

TEST_F(RunnerTest, YesRunsInBoundedMemoryUntilItsLimit) {
  // `yes` prints without pause, so it only ends by its own limit: `timeout` sends it SIGTERM.
  auto spec = bash("timeout 2 yes; true");
  auto r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text.size(), 2097152u);
  EXPECT_TRUE(r->truncated);
}

TEST_F(RunnerTest, StartFailuresNameTheProgram) {
  RunSpec missing = bash("true");
  missing.program = "/nonexistent/zelto-no-such-program";
  auto r = run(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, HostErrorCode::io);
  EXPECT_TRUE(r.error().message.starts_with("/nonexistent/zelto-no-such-program: "))
      << r.error().message;

  RunSpec bad_folder = bash("true");
  bad_folder.cwd = "~";  // used as given: no folder of that name here
  r = run(bad_folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, HostErrorCode::io);
  EXPECT_EQ(r.error().message, "bash: No such file or directory");

  // A path that exists but is no folder, or a folder that cannot be entered, gives its own reason.
  const auto dir = testing::fresh_dir();
  std::ofstream(dir / "plain") << "x";
  std::filesystem::create_directory(dir / "shut");
  std::filesystem::permissions(dir / "shut", std::filesystem::perms::none);
  struct Case {
    const char* name;
    std::filesystem::path cwd;
    const char* message;
  };
  std::vector<Case> cases = {
      {"a file", dir / "plain", "bash: Not a directory"},
      {"below a file", dir / "plain" / "sub", "bash: Not a directory"},
  };
  // The superuser enters any folder.
  if (::geteuid() != 0)
    cases.push_back({"no search right", dir / "shut", "bash: Permission denied"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSpec spec = bash("true");
    spec.cwd = c.cwd.string();
    r = run(spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, HostErrorCode::io);
    EXPECT_EQ(r.error().message, c.message);
  }
  std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_all);
}

TEST_F(RunnerTest, ALimitPastTheClocksRangeMeansNoLimit) {
  for (const std::uint64_t limit :
       {std::uint64_t{10'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(limit);
    auto spec = bash("sleep 0.3; echo -n done");
    spec.timeout_ms = limit;
    auto r = run(spec);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->stdout_text, "done");
  }
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(idle_deadline(now, 5000), now + 5s);
  EXPECT_EQ(idle_deadline(now, std::numeric_limits<std::uint64_t>::max()),
            std::chrono::steady_clock::time_point::max());
}

TEST(RunnerEnvironment, PromptVariablesByWhoAsked) {
  RunEnvironmentInputs in;
  in.inherited = {{"PATH", "/usr/bin"},    {"ZELTO_TERMINAL_ID", "x"}, {"zelto_other", "y"},
                  {"SSH_ASKPASS", "/old"}, {"WSLENV", "A/p"},          {"KEEP", "1"}};
  in.login_path = "/login/bin";
  in.endpoint_file = "/data/host.json";
  in.executable = "/opt/zelto/zelto";
  in.git_credential_env.vars = {{"ZELTO_GIT_CREDENTIAL", "/opt/zelto/zelto"},
                                {"GIT_CONFIG_COUNT", "1"}};
  in.git_credential_env.wslenv = {"ZELTO_GIT_CREDENTIAL", "GIT_CONFIG_COUNT"};
  in.terminal_id = "t-9";
  RunSpec spec;
  spec.prompt_session = "ps";
  spec.prompt_token = "tok";

  auto local = run_environment(in, spec);
  EXPECT_EQ(local.count("ZELTO_TERMINAL_ID"), 0u);
  EXPECT_EQ(local.count("zelto_other"), 0u);
  EXPECT_EQ(local["KEEP"], "1");
  EXPECT_EQ(local["PATH"], "/login/bin");
  EXPECT_EQ(local["GIT_OPTIONAL_LOCKS"], "0");
  EXPECT_EQ(local["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(local["ZELTO_HOST"], "/data/host.json");
  EXPECT_EQ(local["GIT_ASKPASS"], "/opt/zelto/zelto");
  EXPECT_EQ(local["SSH_ASKPASS"], "/opt/zelto/zelto");
  EXPECT_EQ(local["SSH_ASKPASS_REQUIRE"], "force");
  EXPECT_EQ(local["ZELTO_RUN_SESSION"], "ps");
  EXPECT_EQ(local["ZELTO_RUN_TOKEN"], "tok");
  EXPECT_EQ(local["ZELTO_GIT_CREDENTIAL"], "/opt/zelto/zelto");
  EXPECT_EQ(local.count("ZELTO_RUN_TERMINAL"), 0u);
  EXPECT_EQ(local["WSLENV"],
            "A/p:GIT_TERMINAL_PROMPT:GIT_OPTIONAL_LOCKS:ZELTO_HOST:GIT_ASKPASS/p:SSH_ASKPASS/p:"
            "SSH_ASKPASS_REQUIRE:ZELTO_RUN_SESSION:ZELTO_RUN_TOKEN:ZELTO_GIT_CREDENTIAL:"
            "GIT_CONFIG_COUNT");

  in.paired = true;
  auto paired = run_environment(in, spec);
  EXPECT_EQ(paired["GIT_ASKPASS"], "");
  EXPECT_EQ(paired.count("SSH_ASKPASS"), 0u);
  EXPECT_EQ(paired["SSH_ASKPASS_REQUIRE"], "never");
  EXPECT_EQ(paired["GCM_INTERACTIVE"], "never");
  EXPECT_EQ(paired["ZELTO_RUN_TERMINAL"], "t-9");
  EXPECT_EQ(paired.count("ZELTO_RUN_SESSION"), 0u);
  EXPECT_EQ(paired.count("ZELTO_RUN_TOKEN"), 0u);

  // The executable unknown: no prompt variables, no git credentials, the host's WSLENV empty.
  in.paired = false;
  in.executable.reset();
  in.inherited = {{"WSLENV", ""}};
  auto bare = run_environment(in, spec);
  EXPECT_EQ(bare.count("GIT_ASKPASS"), 0u);
  EXPECT_EQ(bare.count("ZELTO_RUN_SESSION"), 0u);
  EXPECT_EQ(bare.count("ZELTO_GIT_CREDENTIAL"), 0u);
  EXPECT_EQ(bare["WSLENV"], "GIT_TERMINAL_PROMPT:GIT_OPTIONAL_LOCKS:ZELTO_HOST");
}

}  // namespace
}  // namespace zelto::host

namespace zelto::host {
namespace {

TEST_F(RunnerTest, StdinThatTheProgramNeverReadsEndsNothingButTheWrite) {
  // A megabyte does not fit in the pipe: the writer meets a closed pipe, which must not end the
  // host.
  auto spec = bash("exec 0<&-; sleep 0.2; echo -n fine");
  spec.stdin_text = std::string(1 << 20, 'x');
  auto r = run(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "fine");
  std::this_thread::sleep_for(300ms);  // the writer has met the closed pipe by now
}

}  // namespace
}  // namespace zelto::host
