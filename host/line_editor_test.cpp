// Line-editor actions: the payload rules, the pipe message against a Unix-socket server standing in
// for PowerShell, and a real bash whose stand-in integration reads the file on the key sequence.
#include "host/line_editor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "host/host_test_support.h"
#include "host/sessions.h"
#include "host/shell_spawner.h"
#include "platform/random.h"
#include "platform/unix_socket.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;

TEST(LineEditorPayload, FileLineTable) {
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"setLine", R"({"text":"ls","cursorIndex":2,"autoExecute":true})", "setLine;2;1;ls\n"},
      {"setLine", R"({"text":"ls","autoExecute":true})", "setLine;-1;1;ls\n"},
      {"setLine", std::nullopt, "setLine;-1;0;\n"},
      {"setLine", "not json", "setLine;-1;0;\n"},
      {"setLine", R"(["text"])", "setLine;-1;0;\n"},
      {"a", R"({"text":"x\ny\\z\r;w"})", "a;-1;0;x\\ny\\\\z\\r;w\n"},
      {"a", R"({"cursorIndex":-5})", "a;-5;0;\n"},
      {"a", R"({"cursorIndex":2.0})", "a;-1;0;\n"},
      {"a", R"({"cursorIndex":1e3})", "a;-1;0;\n"},
      {"a", R"({"cursorIndex":9223372036854775807})", "a;9223372036854775807;0;\n"},
      {"a", R"({"cursorIndex":9223372036854775808})", "a;-1;0;\n"},
      {"a", R"({"cursorIndex":"3","text":7,"autoExecute":1})", "a;-1;0;\n"},
  };
  for (const auto& [action, payload, line] : cases) {
    EXPECT_EQ(file_line(action, read_file_payload(payload)), line) << payload.value_or("(none)");
  }
}

TEST(LineEditorPayload, PipeMessageSortsMembersAndKeepsActionFirst) {
  EXPECT_EQ(pipe_message("setLine", R"({"b":1,"a":{"z":2.5,"y":"\u0001é"}})"),
            R"({"action":"setLine","payload":{"a":{"y":"\u0001é","z":2.5},"b":1}})");
  EXPECT_EQ(pipe_message("x", std::nullopt), R"({"action":"x","payload":null})");
  EXPECT_EQ(pipe_message("x", "{bad"), R"({"action":"x","payload":null})");
}

TEST(LineEditorPipe, OneLinePerConnectionToTheSocketDotNetUses) {
  const std::string name = "zelto-line-editor-" + random::uuid_v4_simple();
  const auto path = line_editor_pipe_path(name);
  EXPECT_EQ(path.filename().string(), "CoreFxPipe_" + name);
  auto listener = platform::UnixListener::bind(path);
  ASSERT_TRUE(listener) << listener.error().message;
  std::string received;
  std::thread server([&] {
    auto peer = listener->accept();
    if (!peer) return;
    char buf[256];
    for (;;) {
      auto n = peer->socket.read_some(buf);
      if (!n || *n == 0) break;
      received.append(buf, *n);
    }
  });
  ASSERT_TRUE(send_line_editor_pipe(name, "setLine", R"({"text":"ls"})"));
  server.join();
  listener->close();
  EXPECT_EQ(received, "{\"action\":\"setLine\",\"payload\":{\"text\":\"ls\"}}\n");

  // Nobody listens any more: the failure names the socket.
  auto refused = send_line_editor_pipe(name, "setLine", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HostErrorCode::io);
  EXPECT_TRUE(refused.error().message.starts_with("Line editor pipe " + path.string() + ": "))
      << refused.error().message;
}

// ---- A real bash in a started host

struct Seen {
  TestClient client;
  std::string terminal_id;
  std::string output;
  std::map<std::uint64_t, Reply> replies;
  void pump(std::chrono::milliseconds limit) {
    auto m = client.next(limit);
    if (!m) return;
    if (auto* chunk = std::get_if<OutputChunk>(&*m)) {
      output += chunk->bytes;
      client.post(req::PtyAck{terminal_id, chunk->stream, chunk->seq});
    } else if (auto* json = std::get_if<HostJson>(&*m)) {
      if (auto* r = std::get_if<ReplyMessage>(json)) replies.emplace(r->id, r->reply);
    }
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pump(100ms);
    }
    return true;
  }
  Reply call(const Request& r, std::uint64_t id) {
    client.request(r, id);
    EXPECT_TRUE(until([&] { return replies.contains(id); })) << "no reply to " << id;
    return replies.contains(id) ? replies.at(id) : Reply{std::unexpected(HostError{})};
  }
};

// Stands in for the bash integration: the key sequence replaces the line with the file's text.
constexpr std::string_view kBootstrap = R"(PS1='READY$ '
__zelto_line_editor() {
  local line rest
  IFS= read -r line < "$ZELTO_LINE_EDITOR_FILE"
  rest=${line#*;}; local cursor=${rest%%;*}; rest=${rest#*;}; rest=${rest#*;}
  READLINE_LINE=$rest
  if [ "$cursor" -ge 0 ]; then READLINE_POINT=$cursor; else READLINE_POINT=${#rest}; fi
}
bind -x '"\e[5005~": __zelto_line_editor'
)";

struct LineEditorSession : ::testing::Test {
  testing::StartedHost started = testing::start_host();
  HostShared& host() { return *started.host.shared; }

  Seen open_bash(const std::string& id, bool integration) {
    const auto folder = host().data_dir / "shell-integration" / "1.0.0" / "bash";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "bootstrap.bash") << kBootstrap;
    Seen s;
    s.client = TestClient::open(started.endpoint(), true, "test");
    s.terminal_id = id;
    req::PtySpawn r;
    r.options.terminal_id = id;
    r.options.size = TerminalSize{80, 24};
    r.options.profile.shell_type = ShellType::Bash;
    r.options.profile.path = std::filesystem::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
    r.options.profile.enable_shell_integration = integration;
    r.options.profile.load_user_rc = false;
    r.options.profile.inject_zelto_cli = false;
    r.options.integration_version = "1.0.0";
    r.window = "main";
    r.stream = 1;
    auto spawned = s.call(r, 1);
    EXPECT_TRUE(spawned && std::holds_alternative<resp::Spawned>(*spawned))
        << (spawned ? "" : spawned.error().message);
    return s;
  }
  std::optional<std::filesystem::path> line_editor_file(const std::string& id) {
    auto entry = find_session(host().sessions, id);
    if (!entry) return std::nullopt;
    if (auto* f = std::get_if<LineEditorFile>(&(*entry)->line_editor)) return f->path;
    return std::nullopt;
  }
};

TEST_F(LineEditorSession, SetLineWithAutoExecuteRunsItInBash) {
  const auto id = random::uuid_v4();
  Seen owner = open_bash(id, true);
  const auto file = line_editor_file(id);
  ASSERT_TRUE(file);
  const auto folder = file->parent_path();
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  ASSERT_TRUE(owner.until([&] { return owner.output.find("READY$ ") != std::string::npos; }))
      << owner.output;

  // Refusals: another client, a bad name.
  Seen other;
  other.client = TestClient::open(started.endpoint(), true, "other");
  auto elsewhere = other.call(req::PtyLineEditorAction{id, "setLine", std::nullopt}, 1);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code, HostErrorCode::attachedElsewhere);
  std::uint64_t next_id = 10;
  for (const std::string bad : {"", "set line", "set.line"}) {
    auto refused = owner.call(req::PtyLineEditorAction{id, bad, std::nullopt}, next_id++);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, HostErrorCode::invalidRequest);
    EXPECT_EQ(refused.error().message, "Not a line editor action: \"" + bad + "\"");
  }

  auto acted =
      owner.call(req::PtyLineEditorAction{id, "setLine",
                                          R"js({"text":"echo hi-$((6*7))","autoExecute":true})js"},
                 3);
  ASSERT_TRUE(acted) << acted.error().message;
  EXPECT_TRUE(owner.until([&] { return owner.output.find("hi-42") != std::string::npos; }))
      << owner.output;
  std::ifstream in(*file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "setLine;-1;1;echo hi-$((6*7))");
  EXPECT_FALSE(std::filesystem::exists(file->string() + ".tmp"));
  EXPECT_FALSE(std::filesystem::exists(folder / "line-editor.tmp"));

  EXPECT_TRUE(owner.call(req::PtyKill{id}, 4));
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(LineEditorSession, IntegrationOffTakesNoActionsBeforeTheNameIsChecked) {
  const auto id = random::uuid_v4();
  Seen owner = open_bash(id, false);
  auto refused = owner.call(req::PtyLineEditorAction{id, "bad name", std::nullopt}, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HostErrorCode::lineEditorUnavailable);
  EXPECT_EQ(refused.error().message, "The shell of " + id + " takes no line editor actions");
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 3));
}

}  // namespace
}  // namespace zelto::host
