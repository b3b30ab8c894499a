// The agent tool server and the askpass mode of the real executable, over real pipes, beside a real
// host with `hostprobe answer` standing in for the application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_test_support.h"
#include "platform/process.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kZelto = ZELTO_BINARY_DIR "/zelto";
const std::string kHostprobe = ZELTO_BINARY_DIR "/hostprobe";

// A started program whose output is gathered line by line on threads of its own.
class Running {
 public:
  // With `read_output` off the output pipe is closed at once: the program's writes meet a pipe
  // nobody reads.
  Running(const std::string& program, std::vector<std::string> args,
          std::map<std::string, std::string> env, bool read_output = true) {
    // A failed start is recorded as a test failure and leaves `process_` empty. The methods that
    // reach into `process_` do not check for that, so a test asserts `started()` first.
    auto p = zelto::platform::spawn_piped({program, std::move(args), std::move(env), std::nullopt},
                                          zelto::platform::StdinMode::pipe);
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    if (!p) return;
    process_ = std::move(*p);
    if (read_output) {
      // The thread holds `this` and references to members, so the object has to stay where it was
      // built. Its mutex already rules out copying and moving.
      out_thread_ = std::thread([this] { gather(process_->stdout_pipe, out_); });
    } else {
      process_->stdout_pipe.close();
    }
    err_thread_ = std::thread([this] { gather(process_->stderr_pipe, err_); });
  }
  ~Running() {
    if (!process_) return;
    // The child is killed only if `wait` has not already seen it end. Joining comes after that,
    // because the gathering threads stop only at the end of their pipes, and a live child would
    // keep those open. A thread left joinable would end the test program when it is destroyed.
    if (!waited_) (void)process_->child.kill();
    (void)process_->child.wait();
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  bool started() const { return process_.has_value(); }
  std::uint32_t pid() const { return process_->child.pid(); }

  // This can block while the child is slow to read, since a pipe holds only a limited amount. A
  // failed write is a test failure but does not stop the test.
  void send(std::string_view bytes) { EXPECT_TRUE(process_->stdin_pipe.write_all(bytes)); }
  void close_input() { process_->stdin_pipe.close(); }
  int wait() {
    // A server that reads until the end of its input would never exit with this pipe open, so it
    // is closed before waiting.
    close_input();
    auto code = process_->child.wait();
    waited_ = true;
    // The joins make the gathered output complete: after `wait` returns, `all_lines` and
    // `all_errors` hold everything the child wrote.
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
    return code ? *code : -1;
  }

  // The first `count` lines of output, waiting up to `limit` for them (fewer when they did not
  // come).
  std::vector<std::string> lines(std::size_t count, std::chrono::seconds limit = 30s) {
    std::unique_lock hold(lock_);
    // The end of output also wakes the waiter, so a child that died early does not cost the full
    // limit.
    changed_.wait_for(hold, limit, [&] { return out_.lines.size() >= count || out_.ended; });
    // The count is cut to what has arrived, which keeps the end iterator inside the vector after a
    // timeout.
    return {out_.lines.begin(), out_.lines.begin() + std::min(count, out_.lines.size())};
  }
  std::vector<std::string> all_lines() {
    // The result is a copy made under the lock, because the gathering thread may still be
    // appending.
    std::lock_guard hold(lock_);
    return out_.lines;
  }
  std::string all_output() {
    std::lock_guard hold(lock_);
    return out_.text;
  }
  std::string all_errors() {
    std::lock_guard hold(lock_);
    return err_.text;
  }

 private:
  // `text` keeps every byte, `lines` only the finished lines without their line breaks, and
  // `partial` the rest. After the bytes `a`, line break, `b`, `lines` holds just `a` and `partial`
  // holds `b`. An unfinished last line therefore shows up in `text` alone.
  struct Gathered {
    std::string text;
    std::vector<std::string> lines;
    std::string partial;
    bool ended = false;
  };

  void gather(zelto::platform::PipeEnd& pipe, Gathered& into) {
    char buffer[4096];
    for (;;) {
      auto n = pipe.read_some(buffer);
      // The lock is taken only after the read. Holding it through a blocking read would lock out
      // the other gathering thread and every caller asking for lines.
      std::lock_guard hold(lock_);
      // A read error and the end of the pipe are treated alike: both finish the stream and wake
      // the waiters.
      if (!n || *n == 0) {
        into.ended = true;
        changed_.notify_all();
        return;
      }
      for (std::size_t i = 0; i < *n; ++i) {
        into.text += buffer[i];
        if (buffer[i] == '\n') {
          into.lines.push_back(std::move(into.partial));
          // A moved-from string has no promised content, so it is emptied before the next line
          // starts.
          into.partial.clear();
        } else {
          into.partial += buffer[i];
        }
      }
      changed_.notify_all();
    }
  }

  std::optional<zelto::platform::PipedProcess> process_;
  bool waited_ = false;
  std::mutex lock_;
  // Both streams signal through this one condition. A wake-up caused by the error stream just
  // makes `lines` check its own condition again.
  std::condition_variable changed_;
  Gathered out_, err_;
  std::thread out_thread_, err_thread_;
};

// The peak resident size of a running process, in KiB.
long peak_resident_kib(std::uint32_t pid) {
  const std::string status =
      zelto::host::testing::read_proc_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  if (at == std::string::npos) return -1;
  // Skips the 6 characters of `VmHWM:`. `stol` passes over the blanks and stops at the unit, so
  // `VmHWM:  5120 kB` gives 5120. A missing entry gives -1, which the caller has to rule out.
  return std::stol(status.substr(at + 6));
}

// The id is pasted in as raw JSON: `2` makes a number and `null` a null, while a string id would
// need its own quotes.
std::string ping(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
}
// Replies are compared as text, so the member order matters here: `id`, `jsonrpc`, `result`.
std::string pong(const std::string& id) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})";
}
// The message goes in without escaping, so it must not contain quotes or backslashes. The id is
// null, the form for errors that cannot be tied to a request.
std::string error_reply(int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"("},"id":null,"jsonrpc":"2.0"})";
}

class McpEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = zelto::host::testing::fresh_dir();
    fs::create_directories(dir / "home");
    env = {{"PATH", "/usr/bin:/bin"}, {"HOME", (dir / "home").string()}};
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::map<std::string, std::string> env;
};

TEST_F(McpEndToEnd, LinesThroughRealPipes) {
  // Nothing creates this file, so these tests run without a host. Pings and malformed lines are
  // answered all the same.
  env["ZELTO_HOST"] = (dir / "no-host.json").string();
  Running mcp(kZelto, {"mcp"}, env);
  ASSERT_TRUE(mcp.started());
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping")";
  // Pads with blanks before the closing brace, so the result is valid JSON of exactly `size`
  // bytes: the head, then `size - head - 1` blanks, then one brace.
  auto sized = [&](std::size_t size) {
    return head + std::string(size - head.size() - 1, ' ') + "}";
  };
  mcp.send(sized(0x100000) + "\n");
  // One byte more than the line before. 1048576 bytes are still answered and 1048577 are refused,
  // which pins the limit exactly.
  mcp.send(sized(0x100001) + "\n");
  // The carriage return before the line break must not spoil the message.
  mcp.send(ping("2") + "\r\n");
  // C3 opens a two-byte UTF-8 sequence, and 28 is not a valid second byte.
  mcp.send("\xC3\x28\n");
  mcp.send("[]\n");
  // No member of this batch has an id, so nothing at all is sent back, not even an empty array.
  // The expected list goes straight on to the next batch.
  mcp.send(R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"method":"ping"}])"
           "\n");
  mcp.send("[" + ping("3") + ",5]\n");
  // An id that is present but null still gets its reply, unlike a missing one.
  mcp.send(ping("null") + "\n");
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_THAT(mcp.all_lines(),
              ElementsAre(pong("1"), error_reply(-32600, "The message is too long"), pong("2"),
                          error_reply(-32700, "Not UTF-8"), error_reply(-32600, "An empty batch"),
                          "[" + pong("3") + "," + error_reply(-32600, "Not a request") + "]",
                          pong("null")));
  EXPECT_THAT(mcp.all_errors(), IsEmpty());
}

TEST_F(McpEndToEnd, AHundredMebibyteLineIsAnsweredOnceWithoutBeingHeld) {
  env["ZELTO_HOST"] = (dir / "no-host.json").string();
  Running mcp(kZelto, {"mcp"}, env);
  ASSERT_TRUE(mcp.started());
  mcp.send(ping("1") + "\n");
  // Waiting for this reply puts the server's start-up memory into `before`, so the later
  // difference comes from the long line.
  ASSERT_THAT(mcp.lines(1), ElementsAre(pong("1")));
  const long before = peak_resident_kib(mcp.pid());

  const std::string block(1 << 20, 'x');
  // None of the blocks has a line break, so the hundred of them make up a single line.
  for (int i = 0; i < 100; ++i) mcp.send(block);
  mcp.send("\n" + ping("2") + "\n");
  const auto replies = mcp.lines(3);
  // The kernel's figure is a peak that does not fall again, so reading it after the replies still
  // shows a short rise. It has to be read before `wait`, while the process exists.
  const long after = peak_resident_kib(mcp.pid());
  EXPECT_THAT(replies,
              ElementsAre(pong("1"), error_reply(-32600, "The message is too long"), pong("2")));
  // Rules out the -1 of an unreadable figure, which would make the comparison below meaningless.
  ASSERT_GT(before, 0);
  // The line is 100 MiB; what the server may keep of it is one line's limit and a read buffer.
  EXPECT_LT(after - before, 8 * 1024) << "peak resident size " << before << " KiB, then " << after;
  RecordProperty("peak_resident_kib_before", std::to_string(before));
  RecordProperty("peak_resident_kib_after", std::to_string(after));
  std::cout << "peak resident size: " << before << " KiB before the line, " << after
            << " KiB after it\n";
  EXPECT_EQ(mcp.wait(), 0);
}

TEST_F(McpEndToEnd, AClosedStandardOutputEndsTheServerWithoutASignal) {
  env["ZELTO_HOST"] = (dir / "no-host.json").string();
  Running mcp(kZelto, {"mcp"}, env, /*read_output=*/false);
  ASSERT_TRUE(mcp.started());
  // Both pings go in one write: after failing to answer the first, the server may be gone, and a
  // second write could then fail.
  mcp.send(ping("1") + "\n" + ping("2") + "\n");
  // A death by SIGPIPE would be 141.
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_THAT(mcp.all_errors(), IsEmpty());
}

// A real host in this process and a scripted application beside it.
class McpWithHost : public McpEndToEnd {
 protected:
  void SetUp() override {
    McpEndToEnd::SetUp();
    // The base set-up has to come first: it assigns `env` as a whole and would wipe out an entry
    // added earlier.
    host.emplace(zelto::host::testing::start_host());
    env["ZELTO_HOST"] = host->endpoint().string();
  }
  void TearDown() override {
    // Taken down in reverse order: the answerer is a client of the host, and the folder goes last,
    // when neither is in use.
    answerer.reset();
    host.reset();
    McpEndToEnd::TearDown();
  }

  Running& start_answerer(std::vector<std::string> args) {
    std::vector<std::string> all = {"answer", "--endpoint", host->endpoint().string()};
    all.insert(all.end(), args.begin(), args.end());
    answerer.emplace(kHostprobe, all, env);
    // Waits for the ready line, so that a tool call made afterwards finds someone to answer it.
    // The returned reference is good until the answerer is replaced or reset.
    EXPECT_THAT(answerer->lines(1), ElementsAre(R"({"ready":true})"));
    return *answerer;
  }

  // The questions the answerer was asked so far.
  std::vector<nlohmann::json> questions() {
    std::vector<nlohmann::json> asked;
    for (const auto& line : answerer->all_lines()) {
      const auto message = nlohmann::json::parse(line);
      // Lines without an `event`, such as the ready line, are passed over. The question itself is
      // JSON inside a JSON string and so is parsed a second time.
      if (message.contains("event")) {
        asked.push_back(nlohmann::json::parse(message["event"]["question"].get<std::string>()));
      }
    }
    return asked;
  }

  std::optional<zelto::host::testing::StartedHost> host;
  std::optional<Running> answerer;
};

TEST_F(McpWithHost, AToolCallWithoutIdAsksNothing) {
  start_answerer({"--answer", R"(listActions={"type":"actions","actions":[]})"});
  Running mcp(kZelto, {"mcp"}, env);
  mcp.send(
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"run_action","arguments":{"name":"copy"}}})"
      "\n");
  // The reply to this second call shows that the server has already dealt with the first one, so
  // the check of the questions below does not come too early.
  mcp.send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_actions"}})"
           "\n");
  EXPECT_THAT(
      mcp.lines(1),
      ElementsAre(
          R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"[]","type":"text"}],"isError":false}})"));
  EXPECT_EQ(mcp.wait(), 0);
  // Only `listActions` was asked: the call without an id was dropped before it reached the
  // application, not merely left unanswered.
  EXPECT_THAT(questions(), ElementsAre(nlohmann::json::parse(R"({"type":"listActions"})")));
}

// The threads of a running process, from its status file.
long threads_of(std::uint32_t pid) {
  const std::string status =
      zelto::host::testing::read_proc_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("Threads:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 8));
}

TEST_F(McpWithHost, AFloodOfSlowToolCallsIsServedByAFewThreadsAndEachIsAnswered) {
  start_answerer({"--delay", "50", "--answer", R"(listActions={"type":"actions","actions":[]})"});
  Running mcp(kZelto, {"mcp"}, env);
  ASSERT_TRUE(mcp.started());
  constexpr int kCalls = 1000;
  std::string calls;
  for (int i = 1; i <= kCalls; ++i) {
    calls += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"list_actions"}})"
             "\n";
  }
  // The calls are sent from a thread of their own because the write can block while the server is
  // busy, and the thread count has to be sampled meanwhile. `calls` must outlive the thread, and
  // the join has to come before `wait` closes the input.
  std::thread sender([&] { mcp.send(calls); });
  long most_threads = 0;
  // Stops as soon as all replies are in, or after 3000 rounds of 5 ms, at least 15 seconds.
  for (int i = 0; i < 3000 && mcp.all_lines().size() < static_cast<std::size_t>(kCalls); ++i) {
    most_threads = std::max(most_threads, threads_of(mcp.pid()));
    std::this_thread::sleep_for(5ms);
  }
  sender.join();
  const long peak = peak_resident_kib(mcp.pid());
  EXPECT_EQ(mcp.wait(), 0);
  const auto replies = mcp.all_lines();
  std::set<int> ids;
  for (const auto& r : replies) ids.insert(nlohmann::json::parse(r)["id"].get<int>());
  std::cout << "figures: " << kCalls << " slow tool calls: " << ids.size() << " answered, at most "
            << most_threads << " threads, peak resident size " << peak << " KiB\n";
  // 1000 different ids in 1000 lines mean one reply for each call. A duplicate would break one of
  // the two counts. The order of the replies is left open.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
  // The reading thread and a few tool threads.
  EXPECT_LE(most_threads, 12);
}

TEST_F(McpWithHost, GitReadsTheAnsweredCredentialsThroughTheAskpassMode) {
  start_answerer(
      {"--own-prompts", "run-1", "--answer", R"(prompt={"type":"prompt","answer":"alice"})"});
  auto git_env = env;
  // Git runs the program in `GIT_ASKPASS` with the prompt as its argument and reads the answer
  // from its output. The other two Git settings keep the system configuration out and forbid
  // falling back to the terminal.
  git_env.insert({{"GIT_ASKPASS", kZelto},
                  {"GIT_CONFIG_NOSYSTEM", "1"},
                  {"GIT_TERMINAL_PROMPT", "0"},
                  {"ZELTO_RUN_SESSION", "run-1"},
                  {"ZELTO_RUN_TOKEN", "token-1"}});
  Running git("/usr/bin/git", {"credential", "fill"}, git_env);
  // The empty line ends the description of the credential that Git is asked to complete.
  git.send("protocol=https\nhost=example.test\n\n");
  EXPECT_EQ(git.wait(), 0) << git.all_errors();
  // The script has one answer for every prompt, so `alice` comes back as both the user name and
  // the password.
  EXPECT_EQ(git.all_output(),
            "protocol=https\nhost=example.test\nusername=alice\npassword=alice\n");
  const auto asked = questions();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(
      asked[0],
      nlohmann::json::parse(
          R"({"type":"prompt","token":"token-1","prompt":"Username for 'https://example.test': "})"));
  EXPECT_EQ(asked[1]["token"], "token-1");
  EXPECT_THAT(asked[1]["prompt"].get<std::string>(),
              HasSubstr("Password for 'https://alice@example.test'"));
}

TEST_F(McpWithHost, ARefusedPromptIsACancelledOne) {
  start_answerer(
      {"--own-prompts", "run-1", "--answer", R"(prompt={"type":"prompt","answer":null})"});
  auto askpass_env = env;
  askpass_env.insert({{"ZELTO_RUN_SESSION", "run-1"}, {"ZELTO_RUN_TOKEN", "wrong"}});
  // The prompt is split over two arguments on purpose. The last check of this test expects them
  // joined with one blank.
  Running askpass(kZelto, {"Username for", "'https://example.test': "}, askpass_env);
  EXPECT_EQ(askpass.wait(), 1);
  EXPECT_THAT(askpass.all_output(), IsEmpty());
  EXPECT_THAT(askpass.all_errors(), IsEmpty());

  auto git_env = askpass_env;
  git_env.insert(
      {{"GIT_ASKPASS", kZelto}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TERMINAL_PROMPT", "0"}});
  Running git("/usr/bin/git", {"credential", "fill"}, git_env);
  git.send("protocol=https\nhost=example.test\n\n");
  // The askpass program failed and the terminal is forbidden, so Git has no other source for the
  // user name and gives up.
  EXPECT_NE(git.wait(), 0);
  EXPECT_THAT(git.all_errors(), HasSubstr("could not read Username"));
  EXPECT_THAT(git.all_output(), IsEmpty());
  const auto asked = questions();
  // One question comes from the direct run and one from Git, which stops at the refused user name
  // and never asks for a password.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["prompt"], "Username for 'https://example.test': ");
}

}  // namespace
