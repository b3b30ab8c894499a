#pragma once
// The environment a shell or command should see: the one the user would get after a fresh login,
// not the possibly stale copy the application was started with.
//
// The machine's variables come from /etc/environment (NAME=value lines, no expansion), the user's
// from ~/.config/environment.d/*.conf (files in name order, $NAME and ${NAME} expanded against what
// was set before). Both are read anew for every child; nothing is cached. Names are case-sensitive
// and PATH pieces are separated by ":".
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::host {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;
using EnvironmentMap = std::map<std::string, std::string>;

// Where the login environment is read from; tests point these at fixtures.
struct LoginEnvironmentRoots {
  std::filesystem::path machine_file = "/etc/environment";
  // The user's environment.d folder; none when the user's folders are unknown.
  std::optional<std::filesystem::path> user_folder;

  // The system's files: /etc/environment and $XDG_CONFIG_HOME/environment.d, else
  // ~/.config/environment.d.
  static LoginEnvironmentRoots system();
};

// What is computed for one child. Made anew for each shell and each command.
struct LoginEnvironment {
  std::optional<std::string> path;  // the login PATH
};

// The assignments of an /etc/environment file in file order; a missing file gives none.
EnvironmentList read_machine_environment(const std::filesystem::path& file);

// The assignments of the *.conf files of an environment.d folder, files in name order, each value
// expanded against `base` with the assignments before it laid over it.
EnvironmentList read_user_environment(const std::filesystem::path& folder,
                                      const EnvironmentMap& base);

// Expands $NAME, ${NAME}, ${NAME:-default} and ${NAME:+alternate} against `vars`; an unset name
// expands to nothing.
std::string expand_environment_references(std::string_view text, const EnvironmentMap& vars);

// The starting environment of a child: `host` (this process's environment when not given) with the
// machine's and then the user's assignments laid over it.
EnvironmentMap starting_environment(const LoginEnvironmentRoots& roots, EnvironmentMap host);
EnvironmentMap starting_environment(const LoginEnvironmentRoots& roots);

// The login PATH: the PATH a fresh login gets from the machine's and user's files, then the pieces
// of the host's own PATH (`host_path`) that it lacks; empty and blank pieces and repeats dropped,
// every other piece kept exactly as written. None when no piece is left.
std::optional<std::string> login_path(const LoginEnvironmentRoots& roots,
                                      const std::optional<std::string>& host_path);
// The same with this process's PATH and the system's files.
std::optional<std::string> login_path();

// Splits each source at ":" and keeps the first spelling of every piece, in order.
std::optional<std::string> merge_path_sources(
    const std::vector<std::optional<std::string>>& sources);

LoginEnvironment login_environment_new(const LoginEnvironmentRoots& roots);
LoginEnvironment login_environment_new();

// The locale the host would set when the environment has none: none here, so the host never sets
// LANG itself. Computed and logged once per process.
std::optional<std::string> fallback_lang();

// Starts, once per process, a thread that computes the fallback locale at start-up.
void spawn_login_environment_warmup();

// The names of variables that must not reach a child: those that, with their ASCII letters in upper
// case, are "ZELTO" or begin with "ZELTO_". Each as written, in block order.
std::vector<std::string> inherited_zelto_names(const EnvironmentList& block);
// The same for this process's environment.
std::vector<std::string> inherited_zelto_names();

}  // namespace zelto::host
