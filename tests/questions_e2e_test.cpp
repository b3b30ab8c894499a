// The questions programs in a terminal put to the running application, through the whole native
// path: the real executable with the browser window backend and its own host, a page talking to
// the bridge as the front end does, `zelto mcp` and `zelto action run` started with the terminal's
// environment, and `git clone` over HTTP with basic auth run by the command runner, whose password
// prompts reach the page as run questions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "tests/e2e_page.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelto::e2e::slurp;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

using zelto::e2e::bash_options;
using zelto::e2e::Page;
// The pages here wait longer: a clone and its prompts go through git and a web server.
constexpr auto kPageLimit = 20s;

// A program started with pipes whose output lines are gathered as they come.
class Running {
 public:
  // `env` is the child's whole environment, not an addition to the test's own, so whatever the
  // program needs must be in the map. Stdin is a pipe because send() writes requests to it.
  Running(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = args;
    command.env = std::move(env);
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::pipe);
    EXPECT_TRUE(started) << started.error().text();
    process_.emplace(std::move(*started));
    // The reader starts once process_ is filled, since it reads from process_ straight away.
    // Draining stdout all the time also keeps a talkative child from blocking on a full pipe while
    // the test does something else.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        auto n = process_->stdout_pipe.read_some(buffer);
        // The lock is taken after the blocking read, so answer() can look through lines_ while no
        // output is coming.
        std::lock_guard hold(lock_);
        if (!n || *n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
          // A read may end in the middle of a line, so the tail stays in partial_ until its
          // newline comes: the reads `{"id":` and `1}\n` give one line, `{"id":1}`. Text after the
          // last newline does not reach lines_.
          if (buffer[i] == '\n') {
            lines_.push_back(std::move(partial_));
            // A moved-from string has no specified content, so it is cleared before the next line
            // is gathered.
            partial_.clear();
          } else {
            partial_ += buffer[i];
          }
        }
        changed_.notify_all();
      }
      // Wakes a waiter for one last look at lines_ when the output ends. There is no mark for the
      // end, so a wait for an answer that did not come still takes its full limit.
      changed_.notify_all();
    });
  }
  ~Running() {
    // The child is ended before the join: the reader may be blocked on stdout and leaves its loop
    // when that pipe ends. The join must happen here, because the thread uses the members and
    // destroying a joinable std::thread terminates the test program.
    process_->stdin_pipe.close();
    (void)process_->child.kill();
    (void)process_->child.wait();
    reader_.join();
  }
  void send(const std::string& line) { ASSERT_TRUE(process_->stdin_pipe.write_all(line + "\n")); }
  // The line that answers the JSON-RPC request `id`, once it came.
  Json answer(int id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock hold(lock_);
    Json found;
    // Each wake-up parses all lines gathered so far, so answers may arrive in any order and be
    // asked for more than once. Lines that are not JSON are passed over, as parsing is told not to
    // throw, and a message without an id counts as -1. On timeout the result is a null Json.
    changed_.wait_for(hold, limit, [&] {
      for (const auto& line : lines_) {
        auto m = Json::parse(line, nullptr, false);
        if (m.is_object() && m.value("id", -1) == id) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Closing stdin first gives a program that reads until end of input its reason to finish. Gives
  // the exit code, or -1 when waiting failed.
  int wait() {
    process_->stdin_pipe.close();
    auto code = process_->child.wait();
    return code ? *code : -1;
  }

 private:
  std::optional<zelto::platform::PipedProcess> process_;
  // Runs only between the end of the constructor body and the destructor's join, so the members
  // declared after it exist for as long as it uses them.
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Complete output lines without their newline; guarded by lock_ and kept for the life of the
  // object.
  std::vector<std::string> lines_;
  std::string partial_;
};

// dump() without an indent puts the request on one line and escapes newlines inside strings.
// send() relies on this, as it ends a message with a newline.
std::string tool_call(int id, const std::string& tool, const Json& arguments) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}
std::string text_of(const Json& answer) {
  // Also covers answer()'s timeout: a null Json contains nothing, so the caller compares against
  // "no result: null" and the failure shows what came instead.
  if (!answer.contains("result")) return "no result: " + answer.dump();
  return answer["result"]["content"][0]["text"].get<std::string>();
}

class QuestionsEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  QuestionsEndToEnd() : BrowserAppTest("zelto-questions-e2e-", /*kill_group=*/true) {}

  // The main window's page with a bash of `terminal_id` spawned in it.
  std::unique_ptr<Page> main_with_terminal(const std::string& terminal_id) {
    auto urls = windows(1);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
    // function has to return a page.
    EXPECT_TRUE(urls.contains("main"));
    auto page = std::make_unique<Page>(urls["main"], kPageLimit);
    auto spawned = page->call(
        "pty_spawn", {{"options", bash_options(terminal_id)}, {"onData", "__CHANNEL__:1"}});
    EXPECT_EQ(spawned["ok"], true) << spawned.dump();
    return page;
  }
  // What a program started inside that terminal would see. The id must be the one given to
  // pty_spawn, as it ties the program's questions to the window holding the terminal; ZELTO_HOST
  // names the host file under this test's home_.
  std::map<std::string, std::string> terminal_env(const std::string& terminal_id) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", home_.string()},
            {"ZELTO_TERMINAL_ID", terminal_id},
            {"ZELTO_HOST", (home_ / ".zelto" / "host.json").string()}};
  }
};

TEST_F(QuestionsEndToEnd, AgentToolsAndActionRunReachTheTerminalsWindow) {
  auto page = main_with_terminal("e2e-q");
  auto set = page->call("set_runnable_actions",
                        {{"dispatched", {"send_text", "copy"}}, {"inactive", {"open_git"}}});
  ASSERT_EQ(set["ok"], true) << set.dump();

  Running mcp({"mcp"}, terminal_env("e2e-q"));
  mcp.send(tool_call(1, "list_actions", Json::object()));
  auto listed = Json::parse(text_of(mcp.answer(1)), nullptr, false);
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : listed) rows.emplace_back(row["name"], row["status"]);
  // The page listed send_text before copy, but the answer has the dispatched names sorted and the
  // inactive one after them. A sort over all names would have put open_git before send_text.
  EXPECT_EQ(rows,
            (std::vector<std::pair<std::string, std::string>>{
                {"copy", "dispatched"}, {"send_text", "dispatched"}, {"open_git", "inactive"}}));

  // The arguments reach the page joined to the name by colons: send_text with a and b arrives as
  // `send_text:a:b`.
  mcp.send(tool_call(2, "run_action", {{"name", "send_text"}, {"args", {"a", "b"}}}));
  EXPECT_EQ(text_of(mcp.answer(2)), "The action ran.");
  ASSERT_TRUE(page->wait_events("cli-action", 1));
  EXPECT_EQ(page->payloads("cli-action")[0], "send_text:a:b");

  mcp.send(tool_call(3, "run_action", {{"name", "open_git"}}));
  EXPECT_EQ(text_of(mcp.answer(3)), "The action belongs to a feature that is off.");

  // This tool is answered by the page, not by the application alone. The test therefore has to
  // take the event and send its answer before it waits for the reply to request 4; the other way
  // round it would wait for a reply nobody had caused.
  mcp.send(tool_call(4, "get_state", Json::object()));
  ASSERT_TRUE(page->wait_events("agent-question", 1));
  auto asked = page->payloads("agent-question")[0];
  EXPECT_EQ(asked["terminalId"], "e2e-q");
  EXPECT_EQ(asked["request"], (Json{{"tool", "get_state"}, {"arguments", Json::object()}}));
  auto answered = page->call("agent_question_answer",
                             {{"requestId", asked["requestId"]}, {"answer", {{"own", true}}}});
  EXPECT_EQ(answered["value"], true) << answered.dump();
  EXPECT_EQ(Json::parse(text_of(mcp.answer(4))), (Json{{"own", true}}));
  EXPECT_EQ(page->payloads("cli-action").size(), 1u);  // open_git was not handed on

  // This question is left open on purpose. The application must give up on it within answer()'s 30
  // seconds, otherwise the text would be "no result: null".
  mcp.send(tool_call(5, "get_state", Json::object()));
  ASSERT_TRUE(page->wait_events("agent-question", 2));
  auto unanswered = text_of(mcp.answer(5));
  EXPECT_TRUE(unanswered.starts_with("Zelto's window did not answer in time. ")) << unanswered;
  auto late =
      page->call("agent_question_answer",
                 {{"requestId", page->payloads("agent-question")[1]["requestId"]}, {"answer", 1}});
  // The value tells whether the answer met an open question: true for the one above, false here
  // because the wait had already ended.
  EXPECT_EQ(late["value"], false) << late.dump();

  ASSERT_EQ(page->call("set_runnable_actions",
                       {{"dispatched", {"new_tab"}}, {"inactive", Json::array()}})["ok"],
            true);
  Running action({"action", "run", "new_tab", "x"}, terminal_env("e2e-q"));
  EXPECT_EQ(action.wait(), 0);
  // Event counts run over the whole life of the page: send_text was the first cli-action, so this
  // one is the second and has index 1.
  ASSERT_TRUE(page->wait_events("cli-action", 2));
  EXPECT_EQ(page->payloads("cli-action")[1], "new_tab:x");
}

TEST_F(QuestionsEndToEnd, GitsPromptsOfACommandRunAreAnsweredByTheRunsWindowOnly) {
  const fs::path backend = "/usr/lib/git-core/git-http-backend";
  if (!fs::exists(backend) || zelto::e2e::sh("command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "needs git http-backend and python3";
  const fs::path root = home_ / "git";
  ASSERT_TRUE(zelto::e2e::prepare_git_http_repo(root, backend));
  zelto::platform::Command server_command;
  server_command.program = "python3";
  server_command.args = {(root / "server.py").string()};
  server_command.env = zelto::platform::environment_map();
  server_command.env["GIT_PROJECT_ROOT"] = (root / "repos").string();
  server_command.env["GIT_HTTP_EXPORT_ALL"] = "1";
  server_command.working_dir = root / "www";
  auto server =
      zelto::platform::spawn_piped(server_command, zelto::platform::StdinMode::null_device);
  ASSERT_TRUE(server) << server.error().text();
  // A failed ASSERT leaves the test by returning, so the server is ended by a destructor.
  // Signalling the group also reaches children the server started in it.
  struct Stop {
    std::uint32_t group;
    ~Stop() { (void)zelto::platform::kill_process_group(group); }
  } stop{server->process_group};
  std::string port;
  char c = 0;
  // The server's first output line is its port, and waiting for it also waits for the start.
  // Reading single bytes stops exactly at the newline: `40123\n` becomes `40123` after the
  // pop_back.
  while (port.find('\n') == std::string::npos) {
    auto got = server->stdout_pipe.read_some(std::span<char>(&c, 1));
    ASSERT_TRUE(got && *got == 1) << "the server did not start";
    port += c;
  }
  port.pop_back();

  auto page = main_with_terminal("e2e-git");
  ASSERT_EQ(page->call("new_window")["ok"], true);
  auto urls = windows(2);
  // The new window's label is not known beforehand, so it is found as the one left when "main" is
  // taken out.
  urls.erase("main");
  ASSERT_EQ(urls.size(), 1u);
  Page other(urls.begin()->second, kPageLimit);

  auto run = [&](const std::string& session, const std::vector<std::string>& answers,
                 const std::string& into) {
    // send() does not wait for the reply, which comes only when the run has ended. The test must
    // be free to answer git's prompts before that; wait_reply() collects the result later.
    return page->send(
        "command_runner_execute",
        {{"terminalId", "e2e-git"},
         {"program", "git"},
         {"args",
          {"-c", "credential.helper=", "clone", "-q",
           fmt::format("http://127.0.0.1:{}/cgi/git-http-backend/repo.git", port), into}},
         {"cwd", root.string()},
         {"timeoutMs", 20000},
         {"promptSession", session},
         {"answers", answers}});
  };

  const auto cloning = run("ps-git", {"prompt"}, "clone");
  std::vector<std::string> texts;
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(page->wait_events("run-question", n)) << "question " << n;
    auto question = page->payloads("run-question")[n - 1];
    EXPECT_EQ(question["sessionId"], "ps-git");
    EXPECT_EQ(question["kind"], "prompt");
    const std::string text = question["payload"]["text"];
    texts.push_back(text);
    const std::string answer = text.starts_with("Username") ? "alice" : "s3cret";
    // The other window offers the correct answer first. Its false can then only mean that it is
    // the wrong window, and the true that follows for the run's own window shows that the question
    // stayed open.
    if (n == 1) {
      auto foreign = other.call("run_question_answer",
                                {{"requestId", question["requestId"]}, {"answer", answer}});
      EXPECT_EQ(foreign["value"], false) << foreign.dump();
    }
    auto mine = page->call("run_question_answer",
                           {{"requestId", question["requestId"]}, {"answer", answer}});
    EXPECT_EQ(mine["value"], true) << mine.dump();
  }
  auto cloned = page->wait_reply(cloning);
  ASSERT_EQ(cloned["ok"], true) << cloned.dump();
  EXPECT_EQ(cloned["value"]["exitCode"], 0) << cloned.dump();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("Username for 'http://127.0.0.1:")) << texts[0];
  // The name alice in the second prompt shows that git had taken the first answer before it asked
  // for the password.
  EXPECT_TRUE(texts[1].starts_with("Password for 'http://alice@127.0.0.1:")) << texts[1];
  EXPECT_EQ(slurp(root / "clone" / "greeting.txt"), "hello\n");
  // Both questions were answered, and an answered question sends no closing event.
  EXPECT_TRUE(page->payloads("run-question-closed").empty());

  // A run that ends while its question is open closes it for the window: the program asks in the
  // background and ends once the page has the question.
  const fs::path flag = root / "asked";
  // The shell starts the askpass program in the background and polls every 50 ms for the flag
  // file. Its redirections keep the askpass program off the run's output pipes, so the run can end
  // with code 0 while the question is still open.
  const auto ending =
      page->send("command_runner_execute",
                 {{"terminalId", "e2e-git"},
                  {"program", "sh"},
                  {"args",
                   {"-c", fmt::format("\"$GIT_ASKPASS\" 'Password: ' </dev/null >/dev/null 2>&1 & "
                                      "while [ ! -e '{}' ]; do sleep 0.05; done",
                                      flag.string())}},
                  {"cwd", root.string()},
                  {"promptSession", "ps-git-2"},
                  {"answers", {"prompt"}}});
  ASSERT_TRUE(page->wait_events("run-question", 3));
  // Creating the file is enough, as the loop tests only for its existence. It must not happen
  // before the third question has arrived, or the shell could end before anything was asked.
  std::ofstream(flag) << "";
  auto ended = page->wait_reply(ending);
  ASSERT_EQ(ended["ok"], true) << ended.dump();
  EXPECT_EQ(ended["value"]["exitCode"], 0) << ended.dump();
  ASSERT_TRUE(page->wait_events("run-question-closed", 1));
  EXPECT_EQ(page->payloads("run-question-closed")[0]["requestId"],
            page->payloads("run-question")[2]["requestId"]);
  EXPECT_EQ(page->payloads("run-question")[2]["payload"]["text"], "Password: ");

  // A session whose window takes only credentials is never asked for a prompt.
  const auto silent = run("ps-git-3", {"credential"}, "clone-3");
  // The limit is longer than the run's own 20000 ms, so a run cut off by its timeout would still
  // be seen to reply. `ok` only says that the command was run; git's failure is in exitCode.
  auto quiet = page->wait_reply(silent, 40s);
  ASSERT_EQ(quiet["ok"], true) << quiet.dump();
  EXPECT_NE(quiet["value"]["exitCode"], 0);
  // Two questions from the first clone and one from the shell make three, so this run added none.
  EXPECT_EQ(page->payloads("run-question").size(), 3u);
  EXPECT_TRUE(other.payloads("run-question").empty());
}

}  // namespace

namespace {

// A bare repository with one commit behind git http-backend, served with basic auth (alice,
// s3cret) by a python server on 127.0.0.1.
struct GitServer {
  // A constructor cannot use gtest's fatal assertions. When the server does not start, port stays
  // empty and the test has to check that before using url().
  explicit GitServer(const fs::path& root) {
    EXPECT_TRUE(zelto::e2e::prepare_git_http_repo(root));
    zelto::platform::Command command;
    command.program = "python3";
    command.args = {(root / "server.py").string()};
    command.env = zelto::platform::environment_map();
    command.env["GIT_PROJECT_ROOT"] = (root / "repos").string();
    command.env["GIT_HTTP_EXPORT_ALL"] = "1";
    command.working_dir = root / "www";
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    EXPECT_TRUE(started) << started.error().text();
    if (!started) return;
    group = started->process_group;
    char c = 0;
    while (port.find('\n') == std::string::npos) {
      auto got = started->stdout_pipe.read_some(std::span<char>(&c, 1));
      if (!got || *got != 1) break;
      port += c;
    }
    if (!port.empty()) port.pop_back();
    // Moved into the member so that the server's pipes stay open after the constructor returns.
    process.emplace(std::move(*started));
  }
  ~GitServer() {
    // Without a started process, group is still 0 and names no server, so nothing is signalled.
    if (process) (void)zelto::platform::kill_process_group(group);
  }
  // Names no user, so git has to ask for the username as well as the password.
  std::string url() const {
    return fmt::format("http://127.0.0.1:{}/cgi/git-http-backend/repo.git", port);
  }
  std::optional<zelto::platform::PipedProcess> process;
  std::uint32_t group = 0;
  std::string port;
};

}  // namespace

TEST_F(QuestionsEndToEnd, GitInACommandRunAsksTheWindowForACredentialThroughOurHelper) {
  if (!fs::exists("/usr/lib/git-core/git-http-backend") ||
      zelto::e2e::sh("command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "needs git http-backend and python3";
  const fs::path root = home_ / "git";
  GitServer server(root);
  ASSERT_FALSE(server.port.empty()) << "the server did not start";

  auto page = main_with_terminal("e2e-cred");
  auto run = [&](const std::string& session, const std::string& into) {
    return page->send("command_runner_execute",
                      {{"terminalId", "e2e-cred"},
                       {"program", "git"},
                       {"args", {"clone", "-q", server.url(), into}},
                       {"cwd", root.string()},
                       {"timeoutMs", 30000},
                       {"promptSession", session},
                       {"answers", {"credential", "credential_rejected"}}});
  };
  // Scheme, host and port only: the questions name the server without the repository's path or the
  // user.
  const std::string origin = "http://127.0.0.1:" + server.port;

  // The window is asked through git's credential helper, never through the askpass prompt.
  const auto cloning = run("ps-cred", "clone");
  ASSERT_TRUE(page->wait_events("run-question", 1));
  auto asked = page->payloads("run-question")[0];
  EXPECT_EQ(asked["sessionId"], "ps-cred");
  EXPECT_EQ(asked["kind"], "credential");
  // The username is null because the URL has none; the later clone from `bob@` is asked with "bob"
  // filled in.
  EXPECT_EQ(asked["payload"], (Json{{"origin", origin}, {"username", nullptr}}));
  auto answered = page->call(
      "run_question_answer",
      {{"requestId", asked["requestId"]},
       {"answer",
        {{"kind", "typed"}, {"username", "alice"}, {"password", "s3cret"}, {"remember", true}}}});
  EXPECT_EQ(answered["value"], true) << answered.dump();
  auto cloned = page->wait_reply(cloning);
  ASSERT_EQ(cloned["ok"], true) << cloned.dump();
  EXPECT_EQ(cloned["value"]["exitCode"], 0) << cloned.dump();
  EXPECT_EQ(slurp(root / "clone" / "greeting.txt"), "hello\n");
  // Over plain HTTP nothing is kept.
  auto listed = page->call("sign_ins_list");
  // Empty although the answer said `remember`: true.
  EXPECT_EQ(listed["value"], Json::array()) << listed.dump();

  // git reported that it worked, so a later run of this session or another is served at once.
  auto again = page->wait_reply(run("ps-cred-2", "clone-2"), 40s);
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["value"]["exitCode"], 0) << again.dump();
  // Still one question after two clones, although the second ran under a new session: the sign-in
  // typed for the first was used again.
  EXPECT_EQ(page->events("run-question").size(), 1u);

  // A wrong password (for another user, so the one typed before does not serve) is reported back
  // to the window.
  const auto failing = page->send(
      "command_runner_execute",
      {{"terminalId", "e2e-cred"},
       {"program", "git"},
       {"args",
        {"clone", "-q",
         fmt::format("http://bob@127.0.0.1:{}/cgi/git-http-backend/repo.git", server.port),
         "clone-3"}},
       {"cwd", root.string()},
       {"timeoutMs", 30000},
       {"promptSession", "ps-cred-3"},
       {"answers", {"credential", "credential_rejected"}}});
  ASSERT_TRUE(page->wait_events("run-question", 2));
  asked = page->payloads("run-question")[1];
  EXPECT_EQ(asked["kind"], "credential");
  EXPECT_EQ(asked["payload"], (Json{{"origin", origin}, {"username", "bob"}}));
  page->call(
      "run_question_answer",
      {{"requestId", asked["requestId"]},
       {"answer",
        {{"kind", "typed"}, {"username", "alice"}, {"password", "wrong"}, {"remember", false}}}});
  ASSERT_TRUE(page->wait_events("run-question", 3));
  asked = page->payloads("run-question")[2];
  EXPECT_EQ(asked["kind"], "credential_rejected");
  EXPECT_EQ(asked["payload"], (Json{{"origin", origin}}));
  // The rejected question is answered too, with null, and only then is the run's end awaited. The
  // clone fails, which again shows in exitCode and not in `ok`.
  page->call("run_question_answer", {{"requestId", asked["requestId"]}, {"answer", nullptr}});
  auto failed = page->wait_reply(failing, 40s);
  ASSERT_EQ(failed["ok"], true) << failed.dump();
  EXPECT_NE(failed["value"]["exitCode"], 0);
}
