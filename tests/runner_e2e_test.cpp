// End to end: `git clone` over HTTP with basic auth, run through the host's command runner. The
// server is git http-backend as CGI behind a small python HTTP server on 127.0.0.1. Git's password
// prompts go to the askpass program the runner names, which asks the host, which hands the question
// to the client that owns the run's prompt session; that client's answers are what git sends.
//
// The runner names the running executable as the askpass program. Here that is this test binary, so
// it enters the executable's own entry when started in askpass mode, before any test runs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "host/host_test_support.h"
#include "host/runner.h"
#include "host/sessions.h"
#include "platform/process.h"
#include "platform/random.h"
#include "src/cli/app_asker.h"
#include "src/entry/entry.h"
#include "src/relayed/relayed.h"
#include "tests/e2e_support.h"

namespace {

[[maybe_unused]] const bool askpass_mode_entered = [] {
  if (std::getenv("ZELTO_RUN_SESSION") == nullptr) return false;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < raw.size()) {
    const auto end = raw.find('\0', at);
    args.push_back(raw.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  zelto::cli::RelayAsker asker;
  const int code = zelto::cli::run_entry(args, asker, std::cin, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(code);
}();

}  // namespace

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string bash_path() {
  return fs::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
}

TEST(RunnerEndToEnd, GitCloneOverHttpAsksTheOwnerOfThePromptsAndUsesItsAnswers) {
  const fs::path root = testing::fresh_dir();
  const fs::path backend = "/usr/lib/git-core/git-http-backend";
  if (!fs::exists(backend) || zelto::e2e::sh("command -v python3 >/dev/null") != 0) {
    GTEST_SKIP() << "needs git http-backend and python3";
  }

  // A bare repository with one commit, served at /cgi/git-http-backend/repo.git.
  ASSERT_TRUE(zelto::e2e::prepare_git_http_repo(root, backend));
  platform::Command server_command;
  server_command.program = "python3";
  server_command.args = {(root / "server.py").string()};
  server_command.env = platform::environment_map();
  server_command.env["GIT_PROJECT_ROOT"] = (root / "repos").string();
  server_command.env["GIT_HTTP_EXPORT_ALL"] = "1";
  server_command.working_dir = root / "www";
  auto server = platform::spawn_piped(server_command, platform::StdinMode::null_device);
  ASSERT_TRUE(server) << server.error().text();
  std::string port;
  char c = 0;
  while (port.find('\n') == std::string::npos) {
    auto got = server->stdout_pipe.read_some(std::span<char>(&c, 1));
    ASSERT_TRUE(got && *got == 1) << "the server did not start";
    port += c;
  }
  port.pop_back();
  struct Stop {
    std::uint32_t group;
    ~Stop() { (void)platform::kill_process_group(group); }
  } stop{server->process_group};

  // The host, and the application client that shows the terminal and owns its prompts.
  auto started = testing::start_host();
  auto owner = testing::TestClient::open(started.endpoint(), true, "app");
  owner.request(req::OwnPrompts{"ps-clone"}, 1);
  ASSERT_TRUE(owner.reply());
  const std::string terminal_id = random::uuid_v4();
  req::PtySpawn spawn;
  spawn.options.terminal_id = terminal_id;
  spawn.options.size = TerminalSize{80, 24};
  spawn.options.profile.shell_type = ShellType::Bash;
  spawn.options.profile.path = bash_path();
  spawn.options.profile.enable_shell_integration = false;
  spawn.options.profile.load_user_rc = false;
  spawn.options.profile.inject_zelto_cli = false;
  spawn.options.integration_version = "1.0.0";
  spawn.window = "main";
  spawn.stream = 1;
  owner.request(spawn, 2);
  auto spawned = owner.reply();
  ASSERT_TRUE(spawned && spawned->reply) << "no session";

  RunSpec spec;
  spec.program = "git";
  spec.args = {"-c",
               "credential.helper=",
               "clone",
               "-q",
               fmt::format("http://127.0.0.1:{}/cgi/git-http-backend/repo.git", port),
               "clone"};
  spec.cwd = root.string();
  spec.timeout_ms = 1000;  // shorter than the answerer's pause below
  spec.prompt_session = "ps-clone";
  spec.prompt_token = "tok-1";
  owner.request(req::Run{terminal_id, spec}, 3);

  std::vector<relayed::question::Prompt> prompts;
  std::optional<RunResult> result;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!result && std::chrono::steady_clock::now() < until) {
    auto m = owner.next(1s);
    if (!m) continue;
    auto* json = std::get_if<HostJson>(&*m);
    if (!json) continue;
    if (auto* e = std::get_if<EventMessage>(json)) {
      auto* asked = std::get_if<ev::Asked>(&e->event);
      if (!asked) continue;
      ASSERT_TRUE(std::holds_alternative<to::PromptSession>(asked->to));
      EXPECT_EQ(std::get<to::PromptSession>(asked->to).session, "ps-clone");
      auto question = relayed::parse_question(asked->question);
      ASSERT_TRUE(question) << asked->question;
      auto* prompt = std::get_if<relayed::question::Prompt>(&*question);
      ASSERT_NE(prompt, nullptr) << asked->question;
      prompts.push_back(*prompt);
      // The user takes longer than the run's idle limit to type.
      std::this_thread::sleep_for(1500ms);
      const std::string answer = prompt->prompt.starts_with("Username") ? "alice" : "s3cret";
      owner.request(
          req::Answer{asked->relay, fmt::format(R"({{"type":"prompt","answer":"{}"}})", answer)},
          10 + prompts.size());
    } else if (auto* r = std::get_if<ReplyMessage>(json); r && r->id == 3) {
      ASSERT_TRUE(r->reply) << r->reply.error().message;
      auto* ran = std::get_if<RunResult>(&*r->reply);
      ASSERT_NE(ran, nullptr);
      result = *ran;
    }
  }
  ASSERT_TRUE(result) << "the run gave no result";
  EXPECT_EQ(result->exit_code, 0) << result->stderr_text;
  ASSERT_EQ(prompts.size(), 2u) << result->stderr_text;
  EXPECT_TRUE(prompts[0].prompt.starts_with("Username for 'http://127.0.0.1:"))
      << prompts[0].prompt;
  EXPECT_TRUE(prompts[1].prompt.starts_with("Password for 'http://alice@127.0.0.1:"))
      << prompts[1].prompt;
  EXPECT_EQ(prompts[0].token, "tok-1");
  std::ifstream cloned(root / "clone" / "greeting.txt");
  std::string text;
  std::getline(cloned, text);
  EXPECT_EQ(text, "hello");
}

}  // namespace
}  // namespace zelto::host
