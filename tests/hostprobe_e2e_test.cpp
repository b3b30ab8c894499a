// The hostprobe tool against a host it runs itself: later acceptance checks lean on its output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/random.h"

namespace {

using ::testing::HasSubstr;

const std::filesystem::path kProbe = std::filesystem::path(ZELTO_BINARY_DIR) / "hostprobe";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Single quotes keep the shell from splitting or expanding the path. This holds for paths that
// have no single quote of their own.
std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

struct ProbeHost {
  std::filesystem::path home;
  std::string pid;
  std::string port;

  ProbeHost() {
    home =
        std::filesystem::temp_directory_path() / ("zelto-probe-" + zelto::random::uuid_v4_simple());
    std::filesystem::create_directories(home);
    // The shell puts `serve` in the background and writes its process id (`$!`) to the pid file,
    // so `system` returns while the host is still starting. The zero status checked next speaks
    // for the shell only.
    const auto cmd = quoted(kProbe) + " serve --home " + quoted(home) + " > " +
                     quoted(home / "port") + " 2>/dev/null & echo $! > " + quoted(home / "pid");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Up to 500 waits of 10 ms, about 5 seconds. When no port arrives, `port` stays empty and the
    // constructor still finishes, so a test must check it before use.
    for (int i = 0; i < 500 && port.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto text = slurp(home / "port");
      // The closing line break marks the number as complete: a file holding `4711` is read again,
      // while `4711` with its line break gives port 4711.
      if (!text.empty() && text.back() == '\n') port = text.substr(0, text.size() - 1);
    }
    // No waiting here: the shell wrote this file before `system` returned.
    pid = slurp(home / "pid");
  }
  ~ProbeHost() {
    if (!pid.empty()) (void)std::system(("kill " + pid).c_str());
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // Runs `send` with `input` on its standard input; its exit code and standard output.
  std::pair<int, std::string> send(const std::string& input, const std::string& flags = "") {
    const auto in = home / "in.txt";
    const auto out = home / "out.txt";
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the shell opens it.
    std::ofstream(in) << input;
    const auto cmd = quoted(kProbe) + " send --endpoint " + quoted(home / ".zelto" / "host.json") +
                     " " + flags + " < " + quoted(in) + " > " + quoted(out) + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    return {WEXITSTATUS(status), slurp(out)};
  }
};

TEST(HostProbe, ServesAHostForAHomeFolderAndPrintsItsReplies) {
  ASSERT_TRUE(std::filesystem::exists(kProbe)) << kProbe;
  ProbeHost host;
  ASSERT_FALSE(host.port.empty());
  // The comma after the number stops a longer port from matching, as 8080 would for 808.
  EXPECT_THAT(slurp(host.home / ".zelto" / "host.json"), HasSubstr("\"port\":" + host.port + ","));

  // The blank second line gets no reply and uses up no id: the three requests are answered as 1, 2
  // and 3.
  auto [code, out] = host.send(
      "{\"type\":\"listSessions\"}\n\n{\"type\":\"flyToTheMoon\"}\n{\"type\":\"ptyKill\","
      "\"terminal_id\":\"x\"}\n");
  // Two of the replies are `Err`, yet the exit code is 0: a refused request does not count as a
  // failure of the tool.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(
      out,
      "{\"type\":\"reply\",\"id\":1,\"reply\":{\"Ok\":{\"type\":\"sessions\",\"sessions\":[]}}}\n"
      "{\"type\":\"reply\",\"id\":2,\"reply\":{\"Err\":{\"code\":\"unknownRequest\","
      "\"message\":\"A request this host does not know\"}}}\n"
      "{\"type\":\"reply\",\"id\":3,\"reply\":{\"Err\":{\"code\":\"sessionNotFound\","
      "\"message\":\"No session runs under x\"}}}\n");
}

TEST(HostProbe, PostsGetNoRepliesAndAnAwaitedEventThatNeverComesFails) {
  ProbeHost host;
  ASSERT_FALSE(host.port.empty());
  auto [posted, nothing] = host.send("{\"type\":\"followStatus\"}\n", "--post");
  EXPECT_EQ(posted, 0);
  EXPECT_EQ(nothing, "");
  auto [waited, none] =
      host.send("{\"type\":\"followStatus\"}\n", "--post --wait-events 1 --timeout 1");
  // Without the awaited event the tool ends with 1 once its timeout has passed, where the plain
  // post above ended with 0.
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(none, "");
}

}  // namespace
