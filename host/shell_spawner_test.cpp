#include "host/shell_spawner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/random.h"

namespace zelto::host {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using Args = std::vector<std::string>;

const fs::path kFolder = "/data/shell-integration/1.0.0";
const std::string kSession = "0f1e2d3c-4b5a-4968-8776-655443322110";

ShellSettings settings(ShellType type, Args args, bool integration = true, bool rc = true,
                       bool inject = true) {
  ShellSettings s;
  s.program = "/usr/bin/shell";
  s.args = std::move(args);
  s.working_dir_text = "~";
  s.shell_type = type;
  s.integration = integration;
  s.load_user_rc = rc;
  s.inject_cli = inject;
  return s;
}

TEST(ShellSpawnerTest, ProfileSettingsTakeTheirDefaults) {
  ShellProfile bare;
  bare.shell_type = ShellType::ZSH;
  auto none = shell_settings(bare);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            (HostError{HostErrorCode::spawnFailed, "The shell profile names no program"}));

  bare.path = "/bin/zsh";
  auto s = shell_settings(bare).value();
  EXPECT_EQ(s.program, "/bin/zsh");
  EXPECT_TRUE(s.args.empty());
  EXPECT_EQ(s.working_dir_text, "~");
  EXPECT_TRUE(s.integration && s.inject_cli && s.load_user_rc);

  ShellProfile full = bare;
  full.args = Args{"-x"};
  full.working_dir = "/srv";
  full.enable_shell_integration = false;
  full.inject_zelto_cli = false;
  full.load_user_rc = false;
  s = shell_settings(full).value();
  EXPECT_EQ(s.args, Args{"-x"});
  EXPECT_EQ(s.working_dir_text, "/srv");
  EXPECT_FALSE(s.integration || s.inject_cli || s.load_user_rc);
}

TEST(ShellSpawnerTest, CommandLineByShellTypeAndSettings) {
  const std::string bootstrap = "/data/shell-integration/1.0.0/bash/bootstrap.bash";
  struct Case {
    const char* what;
    ShellSettings settings;
    Args expected;
  };
  const std::vector<Case> cases = {
      {"bash with integration drops login and interactive flags and loads the bootstrap",
       settings(ShellType::Bash, {"-l", "-i", "-c", "x"}),
       {"-c", "x", "--rcfile", bootstrap}},
      {"--login too; other flags that merely resemble them stay",
       settings(ShellType::Bash, {"--login", "-il", "-L"}),
       {"-il", "-L", "--rcfile", bootstrap}},
      {"bash without integration and without user files",
       settings(ShellType::Bash, {"-l", "-i", "-c", "x"}, false, false),
       {"--noprofile", "--norc", "-l", "-i", "-c", "x"}},
      {"a flag already given in another case is not added again",
       settings(ShellType::Bash, {"--NORC"}, false, false),
       {"--noprofile", "--NORC"}},
      {"bash without integration, user files allowed: untouched",
       settings(ShellType::Bash, {"-l"}, false, true),
       {"-l"}},
      {"zsh with integration: untouched (ZDOTDIR does it)",
       settings(ShellType::ZSH, {"-l", "-i"}),
       {"-l", "-i"}},
      {"zsh without user files", settings(ShellType::ZSH, {"-l"}, false, false), {"-f", "-l"}},
      {"zsh -F counts as -f", settings(ShellType::ZSH, {"-F"}, false, false), {"-F"}},
      {"PowerShell with integration",
       settings(ShellType::PowerShell, {"-NoLogo"}),
       {"-NoLogo", "-NoExit", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
        ". '/data/shell-integration/1.0.0/pwsh/bootstrap.ps1'"}},
      {"PowerShell without user files",
       settings(ShellType::PowerShell, {"-noprofile"}, false, false),
       {"-noprofile"}},
      {"PowerShell without integration, user files allowed",
       settings(ShellType::PowerShell, {}, false, true),
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(build_shell_args(c.settings, kFolder), ElementsAreArray(c.expected)) << c.what;
  }
}

TEST(ShellSpawnerTest, PowerShellPathsDoubleEveryKindOfSingleQuote) {
  EXPECT_EQ(powershell_dot_source("/home/o'neil/b.ps1"), ". '/home/o''neil/b.ps1'");
  // U+2018, U+2019, U+201A, U+201B count as quotes; U+201C (a double quote) does not.
  EXPECT_EQ(powershell_dot_source("/a\u2018b\u2019c\u201ad\u201be\u201cf"),
            ". '/a\u2018\u2018b\u2019\u2019c\u201a\u201ad\u201b\u201be\u201cf'");
  auto args = build_shell_args(settings(ShellType::PowerShell, {}), "/x/it's");
  EXPECT_EQ(args.back(), ". '/x/it''s/pwsh/bootstrap.ps1'");
}

ShellEnvironmentInputs inputs() {
  ShellEnvironmentInputs in;
  in.session_id = kSession;
  in.integration_folder = kFolder;
  in.login_path = "/usr/local/bin:/usr/bin";
  in.executable_path = "/opt/zelto/zelto";
  in.host_path = "/host/bin";
  return in;
}

TEST(ShellSpawnerTest, EnvironmentWithIntegration) {
  auto env = build_shell_environment(settings(ShellType::Bash, {}), inputs());
  const EnvironmentMap expected = {
      {"ZELTO", "1"},
      {"TERM", "xterm-256color"},
      {"TERM_PROGRAM", "zelto"},
      {"ZELTO_SESSION_ID", kSession},
      {"ZELTO_INTEGRATION_ROOT", "/data/shell-integration/1.0.0"},
      {"ZELTO_LINE_EDITOR_PIPE_NAME", "zelto-line-editor-0f1e2d3c4b5a49688776655443322110"},
      {"ZELTO_ALLOW_USER_RC", "1"},
      // The bash integration puts the prefix on PATH itself.
      {"PATH", "/usr/local/bin:/usr/bin"},
      {"ZELTO_PATH_PREFIX", "/opt/zelto"},
      {"ZELTO_WORKING_DIR", "~"},
      {"ZELTO_CLI_PATH", "/opt/zelto/zelto"},
  };
  EXPECT_EQ(env, expected);
}

TEST(ShellSpawnerTest, EnvironmentRulesByCase) {
  struct Case {
    const char* what;
    ShellSettings settings;
    ShellEnvironmentInputs in;
    std::map<std::string, std::optional<std::string>> expected;  // none: must be absent
  };
  auto in = inputs();
  auto no_login_path = inputs();
  no_login_path.login_path.reset();
  auto no_path_at_all = no_login_path;
  no_path_at_all.host_path.reset();
  auto with_log = inputs();
  with_log.bootstrap_log_folder = "/data/logs/boot";
  auto no_exe = inputs();
  no_exe.executable_path.reset();
  auto profile = inputs();
  profile.profile_env = std::map<std::string, std::string>{
      {"TERM", "vt100"}, {"ZELTO_CLI_PATH", "/mine"}, {"PATH", "/profile/bin"}};
  auto working = settings(ShellType::Bash, {});
  working.working_dir_text = "~/src";

  const std::vector<Case> cases = {
      {"integration off: no integration variables",
       settings(ShellType::Bash, {}, false),
       in,
       {{"ZELTO_INTEGRATION_ROOT", std::nullopt},
        {"ZELTO_LINE_EDITOR_PIPE_NAME", std::nullopt},
        {"ZELTO_ALLOW_USER_RC", std::nullopt},
        {"ZELTO_SESSION_ID", kSession},
        // Without integration the host prefixes PATH itself, with ":".
        {"PATH", "/opt/zelto:/usr/local/bin:/usr/bin"}}},
      {"user files not allowed",
       settings(ShellType::Bash, {}, true, false),
       in,
       {{"ZELTO_ALLOW_USER_RC", "0"}}},
      {"log folder only when the host has one",
       settings(ShellType::Bash, {}),
       with_log,
       {{"ZELTO_LOG_DIR", "/data/logs/boot"}}},
      {"no log folder", settings(ShellType::Bash, {}), in, {{"ZELTO_LOG_DIR", std::nullopt}}},
      {"zsh with integration gets ZDOTDIR",
       settings(ShellType::ZSH, {}),
       in,
       {{"ZDOTDIR", "/data/shell-integration/1.0.0/zsh"}, {"PATH", "/usr/local/bin:/usr/bin"}}},
      {"zsh without integration: no ZDOTDIR",
       settings(ShellType::ZSH, {}, false),
       in,
       {{"ZDOTDIR", std::nullopt}}},
      {"bash never gets ZDOTDIR", settings(ShellType::Bash, {}), in, {{"ZDOTDIR", std::nullopt}}},
      {"PowerShell is prefixed over the login PATH",
       settings(ShellType::PowerShell, {}),
       in,
       {{"PATH", "/opt/zelto:/usr/local/bin:/usr/bin"}, {"ZELTO_PATH_PREFIX", "/opt/zelto"}}},
      {"PowerShell without a login PATH is prefixed over the host's",
       settings(ShellType::PowerShell, {}),
       no_login_path,
       {{"PATH", "/opt/zelto:/host/bin"}}},
      {"no PATH anywhere: PATH is not set",
       settings(ShellType::PowerShell, {}),
       no_path_at_all,
       {{"PATH", std::nullopt}, {"ZELTO_PATH_PREFIX", "/opt/zelto"}}},
      {"bash with integration and no login PATH: PATH left to the starting environment",
       settings(ShellType::Bash, {}),
       no_login_path,
       {{"PATH", std::nullopt}}},
      {"injection off",
       settings(ShellType::PowerShell, {}, true, true, false),
       in,
       {{"ZELTO_PATH_PREFIX", std::nullopt},
        {"ZELTO_CLI_PATH", std::nullopt},
        {"PATH", "/usr/local/bin:/usr/bin"}}},
      {"executable unknown: nothing injected",
       settings(ShellType::Bash, {}, false),
       no_exe,
       {{"ZELTO_PATH_PREFIX", std::nullopt},
        {"ZELTO_CLI_PATH", std::nullopt},
        {"PATH", "/usr/local/bin:/usr/bin"}}},
      {"the profile's env wins over built-ins, but not over ZELTO_CLI_PATH",
       settings(ShellType::PowerShell, {}),
       profile,
       {{"TERM", "vt100"}, {"PATH", "/profile/bin"}, {"ZELTO_CLI_PATH", "/opt/zelto/zelto"}}},
      {"the working folder text as given, before expansion",
       working,
       in,
       {{"ZELTO_WORKING_DIR", "~/src"}}},
  };
  for (const auto& c : cases) {
    auto env = build_shell_environment(c.settings, c.in);
    for (const auto& [name, value] : c.expected) {
      if (value) {
        EXPECT_EQ(env[name], *value) << c.what << ": " << name;
      } else {
        EXPECT_THAT(env, Not(Contains(Key(name)))) << c.what << ": " << name;
      }
    }
  }
}

TEST(ShellSpawnerTest, WorkingFolder) {
  const std::optional<fs::path> home = fs::path("/home/u");
  struct Case {
    std::string text;
    std::optional<fs::path> profile;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"~", home, "/home/u"},
      {"~/src", home, "/home/u/src"},
      {"~//x", home, "/home/u//x"},
      {"~bob/src", home, "~bob/src"},
      {"~src", home, "~src"},
      {"/srv/data", home, "/srv/data"},
      {"relative/x", home, "relative/x"},
      {"~", std::nullopt, "~"},
      {"~/src", std::nullopt, "~/src"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_working_folder(c.text, c.profile), c.expected) << c.text;
  }
}

TEST(ShellSpawnerTest, CommandLetsTheHostsOwnVariablesWin) {
  ShellCommandInputs in;
  in.program = "/bin/bash";
  in.args = {"-c", "x"};
  in.starting_environment = {{"HOME", "/home/u"},
                             {"ZELTO_TERMINAL_ID", "from-the-host's-parent"},
                             {"ZELTO_CONFIG_PATH", "/stale"},
                             {"zelto_log_level", "trace"},
                             {"TERM", "linux"},
                             {"Term", "kept"}};
  in.removed_names = {"ZELTO_TERMINAL_ID", "ZELTO_CONFIG_PATH", "zelto_log_level"};
  in.shell_environment = {{"TERM", "vt100"},
                          {"ZELTO_TERMINAL_ID", "from-the-profile"},
                          {"ZELTO_HOST", "from-the-profile"}};
  in.line_editor_file = "/run/user/0/zelto-x/line-editor";
  in.endpoint_file = "/data/host.json";
  in.terminal_id = "term-1";
  in.working_folder = "/home/u";
  auto command = build_shell_command(in);
  EXPECT_EQ(command.program, "/bin/bash");
  EXPECT_EQ(command.args, (Args{"-c", "x"}));
  const EnvironmentMap expected = {{"HOME", "/home/u"},
                                   {"TERM", "vt100"},
                                   {"Term", "kept"},
                                   {"ZELTO_TERMINAL_ID", "term-1"},
                                   {"ZELTO_HOST", "/data/host.json"},
                                   {"ZELTO_LINE_EDITOR_FILE", "/run/user/0/zelto-x/line-editor"}};
  EXPECT_EQ(command.env, expected);
  EXPECT_EQ(command.working_dir, fs::path("/home/u"));

  in.line_editor_file.reset();
  EXPECT_THAT(build_shell_command(in).env, Not(Contains(Key("ZELTO_LINE_EDITOR_FILE"))));
}

TEST(ShellSpawnerTest, LogLineShowsTheArgumentsInDebugForm) {
  EXPECT_EQ(
      shell_spawn_log_text(ShellType::ZSH, "/bin/zsh", {"-c", "echo \"hi\"\\n", "a\tb"}),
      "shell spawn type=ZSH path=/bin/zsh args=[\"-c\", \"echo \\\"hi\\\"\\\\n\", \"a\\tb\"]");
  EXPECT_EQ(shell_spawn_log_text(ShellType::PowerShell, "pwsh", {}),
            "shell spawn type=PowerShell path=pwsh args=[]");
}

TEST(ShellSpawnerTest, SessionIdsAreRecognised) {
  EXPECT_TRUE(is_session_id(kSession));
  EXPECT_TRUE(is_session_id(random::uuid_v4()));
  for (const char* bad :
       {"", "../../etc", "0F1E2D3C-4B5A-4968-8776-655443322110", "0f1e2d3c4b5a49688776655443322110",
        "0f1e2d3c-4b5a-4968-8776-65544332211/", "0f1e2d3c-4b5a-4968-8776-6554433221100"}) {
    EXPECT_FALSE(is_session_id(bad)) << bad;
  }
}

class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("line_editor_" + random::uuid_v4_simple());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LineEditorTest, ChannelByShellTypeAndIntegration) {
  auto with = build_shell_environment(settings(ShellType::Bash, {}), inputs());
  auto without = build_shell_environment(settings(ShellType::Bash, {}, false), inputs());
  EXPECT_EQ(prepare_line_editor(ShellType::PowerShell, with, root_),
            LineEditorMode(LineEditorPipe{"zelto-line-editor-0f1e2d3c4b5a49688776655443322110"}));
  EXPECT_EQ(prepare_line_editor(ShellType::ZSH, with, root_), LineEditorMode());
  EXPECT_EQ(prepare_line_editor(ShellType::Bash, without, root_), LineEditorMode());
  EXPECT_EQ(prepare_line_editor(ShellType::PowerShell, without, root_), LineEditorMode());

  const auto folder = root_ / ("zelto-" + kSession);
  EXPECT_EQ(prepare_line_editor(ShellType::Bash, with, root_),
            LineEditorMode(LineEditorFile{folder / "line-editor"}));
  auto status = fs::symlink_status(folder);
  EXPECT_EQ(status.type(), fs::file_type::directory);
  EXPECT_EQ(status.permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(folder / "line-editor"));
}

TEST_F(LineEditorTest, AProfileSessionIdThatWouldLeaveTheRootGetsNoLineEditor) {
  auto env = build_shell_environment(settings(ShellType::Bash, {}), inputs());
  env["ZELTO_SESSION_ID"] = "../../victim";
  EXPECT_EQ(prepare_line_editor(ShellType::Bash, env, root_), LineEditorMode());
  EXPECT_FALSE(fs::exists(root_.parent_path().parent_path() / "victim"));
  // A well-formed id of the profile's own is used as it is.
  const std::string other = "11111111-2222-4333-8444-555555555555";
  env["ZELTO_SESSION_ID"] = other;
  EXPECT_EQ(prepare_line_editor(ShellType::Bash, env, root_),
            LineEditorMode(LineEditorFile{root_ / ("zelto-" + other) / "line-editor"}));
}

TEST_F(LineEditorTest, ALinkPlantedWhereTheFolderGoesIsRefused) {
  auto env = build_shell_environment(settings(ShellType::Bash, {}), inputs());
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / ("zelto-" + kSession));
  EXPECT_EQ(prepare_line_editor(ShellType::Bash, env, root_), LineEditorMode());
}

// The builders put together, started in a real terminal: the shells load what the integration
// folder holds and see the variables the host gives them.
class ShellSpawnerShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("spawner_" + random::uuid_v4_simple()) / "1.0.0";
    fs::create_directories(folder_ / "bash");
    fs::create_directories(folder_ / "zsh");
    std::ofstream(folder_ / "bash" / "bootstrap.bash")
        << "echo \"bash-boot $ZELTO_SESSION_ID $TERM $ZELTO_TERMINAL_ID $ZELTO_WORKING_DIR "
           "[$ZELTO_CONFIG_PATH] $PWD\"; exit 0\n";
    std::ofstream(folder_ / "zsh" / ".zshrc")
        << "echo \"zsh-boot $ZELTO_SESSION_ID $TERM_PROGRAM $ZDOTDIR\"; exit 0\n";
  }
  void TearDown() override { fs::remove_all(folder_.parent_path()); }

  std::string run(ShellType type, const std::string& program) {
    ShellProfile profile;
    profile.shell_type = type;
    profile.path = program;
    profile.working_dir = "~/";
    auto s = shell_settings(profile).value();
    ShellEnvironmentInputs in = inputs();
    in.integration_folder = folder_;
    in.login_path = "/usr/bin:/bin";
    auto env = build_shell_environment(s, in);
    ShellCommandInputs c;
    c.program = s.program;
    c.args = build_shell_args(s, folder_);
    c.starting_environment = {{"HOME", "/tmp"}, {"ZELTO_CONFIG_PATH", "/stale"}};
    c.removed_names =
        inherited_zelto_names({c.starting_environment.begin(), c.starting_environment.end()});
    c.shell_environment = env;
    c.endpoint_file = "/data/host.json";
    c.terminal_id = "t-7";
    c.working_folder = resolve_working_folder(s.working_dir_text, fs::path("/tmp"));
    auto pty = PseudoTerminal::open(24, 80);
    EXPECT_TRUE(pty);
    auto child = pty->start_program(build_shell_command(c));
    EXPECT_TRUE(child) << child.error().text();
    auto reader = pty->output_reader();
    auto out = std::async(std::launch::async, [reader]() mutable {
      std::string text;
      char buf[512];
      while (auto n = reader.read(buf)) {
        if (*n == 0) break;
        text.append(buf, *n);
      }
      return text;
    });
    if (out.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      pty->close();
      ADD_FAILURE() << "the shell did not end";
    }
    EXPECT_EQ(child->wait().value(), 0);
    return out.get();
  }
  fs::path folder_;
};

TEST_F(ShellSpawnerShellTest, BashLoadsTheBootstrapAndSeesTheHostsVariables) {
  EXPECT_THAT(run(ShellType::Bash, "bash"),
              HasSubstr("bash-boot " + kSession + " xterm-256color t-7 ~/ [] /tmp"));
}

TEST_F(ShellSpawnerShellTest, ZshFindsItsStartUpFilesThroughZdotdir) {
  EXPECT_THAT(run(ShellType::ZSH, "zsh"),
              HasSubstr("zsh-boot " + kSession + " zelto " + (folder_ / "zsh").string()));
}

}  // namespace
}  // namespace zelto::host
