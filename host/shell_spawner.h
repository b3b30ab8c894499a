#pragma once
// What the spawner computes before a shell starts: the settings read from the profile, the command
// line, the environment that carries the shell-integration settings, the line-editor channel and
// the working folder. These are pure functions of their inputs (the line-editor folder aside, which
// is created on disk), so that every rule can be checked without starting a shell.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/login_environment.h"
#include "host/shell_process.h"
#include "host/shell_profile.h"
#include "host/wire_responses.h"

namespace zelto::host {

// "PowerShell", "ZSH" or "Bash".
std::string_view shell_type_name(ShellType type);

// The profile's values with their defaults applied.
struct ShellSettings {
  std::string program;
  std::vector<std::string> args;
  std::string working_dir_text;  // as the profile gave it, "~" when absent
  ShellType shell_type = ShellType::Bash;
  bool integration = true;
  bool inject_cli = true;
  bool load_user_rc = true;
};

// Fails with `spawnFailed` "The shell profile names no program" when the profile has no path.
std::expected<ShellSettings, HostError> shell_settings(const ShellProfile& profile);

// The shell's arguments after the program: the profile's own, adjusted for integration.
std::vector<std::string> build_shell_args(const ShellSettings& settings,
                                          const std::filesystem::path& integration_folder);

// PowerShell's command that dot-sources a script: ". '" + path with every apostrophe-like quote
// doubled + "'".
std::string powershell_dot_source(const std::filesystem::path& script);

// What the environment map is built from besides the settings.
struct ShellEnvironmentInputs {
  std::string session_id;
  std::filesystem::path integration_folder;
  std::optional<std::filesystem::path> bootstrap_log_folder;
  std::optional<std::string> login_path;
  // The running executable; its folder is what the command-line tool injection puts on PATH.
  std::optional<std::filesystem::path> executable_path;
  // The host process's own PATH, the base of a prefixed PATH when the map has none.
  std::optional<std::string> host_path;
  std::optional<std::map<std::string, std::string>> profile_env;
};

// The variables the shell gets on top of its starting environment. Exact names; later inserts
// replace earlier ones, the profile's `env` replacing every built-in but ZELTO_CLI_PATH.
EnvironmentMap build_shell_environment(const ShellSettings& settings,
                                       const ShellEnvironmentInputs& inputs);

// "zelto-line-editor-" and the session id without hyphens.
std::string line_editor_pipe_name(std::string_view session_id);

// A session id as the host makes them: 36 characters, lowercase hexadecimal digits and hyphens at
// the places of a UUID.
bool is_session_id(std::string_view text);

struct LineEditorPipe {
  std::string name;
  friend bool operator==(const LineEditorPipe&, const LineEditorPipe&) = default;
};
struct LineEditorFile {
  std::filesystem::path path;  // its parent folder is the session's line-editor folder
  friend bool operator==(const LineEditorFile&, const LineEditorFile&) = default;
};
using LineEditorMode = std::variant<std::monostate, LineEditorPipe, LineEditorFile>;

// The folder under which per-session line-editor folders are made: $XDG_RUNTIME_DIR, else $TMPDIR,
// else /tmp.
std::filesystem::path line_editor_root();

// The line-editor channel the finished environment map asks for: none with integration off and for
// zsh; a pipe for PowerShell; for bash a file in a folder "zelto-" + session id below `root`, which
// is created owner-only. A session id that is not well formed (a profile may set one) or a folder
// that cannot be made safely gives none, with a warning; the shell still starts.
LineEditorMode prepare_line_editor(ShellType type, const EnvironmentMap& env,
                                   const std::filesystem::path& root);

// The folder the shell starts in: "~" alone or followed by "/" becomes the profile folder followed
// by the rest; anything else (also "~user") stays as written. Unknown profile folder: the text as
// is.
std::filesystem::path resolve_working_folder(
    std::string_view text, const std::optional<std::filesystem::path>& profile_folder);

// What the pseudo-terminal layer starts.
struct ShellCommandInputs {
  std::string program;
  std::vector<std::string> args;
  EnvironmentMap starting_environment;
  std::vector<std::string> removed_names;  // from inherited_zelto_names
  EnvironmentMap shell_environment;        // from build_shell_environment
  std::optional<std::filesystem::path> line_editor_file;
  std::filesystem::path endpoint_file;
  std::string terminal_id;
  std::filesystem::path working_folder;
};

// The starting environment less the removed names, with the shell's variables set over it, then
// ZELTO_LINE_EDITOR_FILE (file mode only), ZELTO_HOST and ZELTO_TERMINAL_ID, which always win.
PtyCommand build_shell_command(const ShellCommandInputs& inputs);

// "shell spawn type={} path={} args={}" with the arguments in debug form (["-c", "x"]).
std::string shell_spawn_log_text(ShellType type, std::string_view program,
                                 const std::vector<std::string>& args);

}  // namespace zelto::host
