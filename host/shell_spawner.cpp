#include "host/shell_spawner.h"

#include <algorithm>

#include "host/json_record.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/process_environment.h"

namespace zelto::host {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Flags that keep the user's start-up files out, in the order they stand on a command line.
std::vector<std::string_view> no_user_rc_flags(ShellType type) {
  switch (type) {
    case ShellType::PowerShell:
      return {"-NoProfile"};
    case ShellType::ZSH:
      return {"-f"};
    case ShellType::Bash:
      return {"--noprofile", "--norc"};
  }
  return {};
}

}  // namespace

std::string_view shell_type_name(ShellType type) {
  switch (type) {
    case ShellType::PowerShell:
      return "PowerShell";
    case ShellType::ZSH:
      return "ZSH";
    case ShellType::Bash:
      return "Bash";
  }
  return "Bash";
}

std::expected<ShellSettings, HostError> shell_settings(const ShellProfile& profile) {
  if (!profile.path) {
    return std::unexpected(
        HostError{HostErrorCode::spawnFailed, "The shell profile names no program"});
  }
  ShellSettings s;
  s.program = *profile.path;
  s.args = profile.args.value_or(std::vector<std::string>{});
  s.working_dir_text = profile.working_dir.value_or("~");
  s.shell_type = profile.shell_type;
  s.integration = profile.enable_shell_integration.value_or(true);
  s.inject_cli = profile.inject_zelto_cli.value_or(true);
  s.load_user_rc = profile.load_user_rc.value_or(true);
  return s;
}

std::string powershell_dot_source(const std::filesystem::path& script) {
  const std::string text = script.string();
  std::string doubled;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // PowerShell reads the apostrophe and U+2018 to U+201B (E2 80 98..9B in UTF-8) as single
    // quotes.
    if (text[i] == '\'') {
      doubled += "''";
    } else if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
               static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      const std::string quote = text.substr(i, 3);
      doubled += quote + quote;
      i += 2;
    } else {
      doubled += text[i];
    }
  }
  return ". '" + doubled + "'";
}

std::vector<std::string> build_shell_args(const ShellSettings& settings,
                                          const std::filesystem::path& integration_folder) {
  std::vector<std::string> args = settings.args;
  if (settings.integration) {
    switch (settings.shell_type) {
      case ShellType::Bash:
        // The integration makes the shell interactive itself; a login shell would skip --rcfile.
        std::erase_if(
            args, [](const std::string& a) { return a == "-l" || a == "--login" || a == "-i"; });
        args.push_back("--rcfile");
        args.push_back((integration_folder / "bash" / "bootstrap.bash").string());
        break;
      case ShellType::PowerShell:
        for (const char* a : {"-NoExit", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}) {
          args.push_back(a);
        }
        args.push_back(powershell_dot_source(integration_folder / "pwsh" / "bootstrap.ps1"));
        break;
      case ShellType::ZSH:
        break;  // found through ZDOTDIR
    }
    return args;
  }
  if (!settings.load_user_rc) {
    auto flags = no_user_rc_flags(settings.shell_type);
    for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
      bool present = std::any_of(args.begin(), args.end(), [&](const std::string& a) {
        return equals_ignoring_ascii_case(a, *it);
      });
      if (!present) args.insert(args.begin(), std::string(*it));
    }
  }
  return args;
}

std::string line_editor_pipe_name(std::string_view session_id) {
  std::string out = "zelto-line-editor-";
  for (char c : session_id) {
    if (c != '-') out += c;
  }
  return out;
}

EnvironmentMap build_shell_environment(const ShellSettings& settings,
                                       const ShellEnvironmentInputs& inputs) {
  EnvironmentMap env;
  env["ZELTO"] = "1";
  env["TERM"] = "xterm-256color";
  env["TERM_PROGRAM"] = "zelto";
  env["ZELTO_SESSION_ID"] = inputs.session_id;
  if (settings.integration) {
    env["ZELTO_INTEGRATION_ROOT"] = inputs.integration_folder.string();
    env["ZELTO_LINE_EDITOR_PIPE_NAME"] = line_editor_pipe_name(inputs.session_id);
    if (inputs.bootstrap_log_folder) env["ZELTO_LOG_DIR"] = inputs.bootstrap_log_folder->string();
    env["ZELTO_ALLOW_USER_RC"] = settings.load_user_rc ? "1" : "0";
  }
  if (inputs.login_path) env["PATH"] = *inputs.login_path;

  const bool inject =
      settings.inject_cli && inputs.executable_path && inputs.executable_path->has_parent_path();
  if (inject) {
    const std::string prefix = inputs.executable_path->parent_path().string();
    env["ZELTO_PATH_PREFIX"] = prefix;
    // Bash and zsh with integration put the prefix in front themselves; every other shell gets it
    // here. PATH pieces are separated by ":" for every shell on this system, PowerShell's included.
    const bool scripts_prefix =
        settings.integration && settings.shell_type != ShellType::PowerShell;
    if (!scripts_prefix) {
      std::optional<std::string> base;
      if (auto it = env.find("PATH"); it != env.end()) {
        base = it->second;
      } else {
        base = inputs.host_path;
      }
      if (base) env["PATH"] = prefix + ":" + *base;
    }
  }
  if (settings.shell_type == ShellType::ZSH && settings.integration) {
    env["ZDOTDIR"] = (inputs.integration_folder / "zsh").string();
  }
  env["ZELTO_WORKING_DIR"] = settings.working_dir_text;
  if (inputs.profile_env) {
    for (const auto& [name, value] : *inputs.profile_env) env[name] = value;
  }
  if (inject) env["ZELTO_CLI_PATH"] = inputs.executable_path->string();
  return env;
}

bool is_session_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::filesystem::path line_editor_root() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    auto value = platform::env_value(name);
    if (value && !value->empty() && std::filesystem::path(*value).is_absolute()) return *value;
  }
  return "/tmp";
}

LineEditorMode prepare_line_editor(ShellType type, const EnvironmentMap& env,
                                   const std::filesystem::path& root) {
  if (!env.contains("ZELTO_INTEGRATION_ROOT")) return std::monostate{};
  switch (type) {
    case ShellType::PowerShell: {
      auto it = env.find("ZELTO_LINE_EDITOR_PIPE_NAME");
      if (it == env.end()) return std::monostate{};
      return LineEditorPipe{it->second};
    }
    case ShellType::ZSH:
      return std::monostate{};
    case ShellType::Bash:
      break;
  }
  auto it = env.find("ZELTO_SESSION_ID");
  if (it == env.end()) return std::monostate{};
  // The folder is removed with everything in it when the session ends, so its name must stay a
  // plain name below the root whatever a profile put in the session id.
  if (!is_session_id(it->second)) {
    log::target("pty")->warn("failed to create line editor dir: not a session id: {}", it->second);
    return std::monostate{};
  }
  const auto folder = root / ("zelto-" + it->second);
  if (auto made = platform::create_private_folder(folder); !made) {
    log::target("pty")->warn("failed to create line editor dir: {}: {}", folder.string(),
                             made.error().message());
    return std::monostate{};
  }
  return LineEditorFile{folder / "line-editor"};
}

std::filesystem::path resolve_working_folder(
    std::string_view text, const std::optional<std::filesystem::path>& profile_folder) {
  const bool home_relative = text == "~" || text.starts_with("~/");
  if (!home_relative || !profile_folder) return std::filesystem::path(text);
  return std::filesystem::path(profile_folder->string() + std::string(text.substr(1)));
}

PtyCommand build_shell_command(const ShellCommandInputs& inputs) {
  PtyCommand command;
  command.program = inputs.program;
  command.args = inputs.args;
  command.env = inputs.starting_environment;
  for (const auto& name : inputs.removed_names) command.env.erase(name);
  for (const auto& [name, value] : inputs.shell_environment) command.env[name] = value;
  if (inputs.line_editor_file)
    command.env["ZELTO_LINE_EDITOR_FILE"] = inputs.line_editor_file->string();
  command.env["ZELTO_HOST"] = inputs.endpoint_file.string();
  command.env["ZELTO_TERMINAL_ID"] = inputs.terminal_id;
  command.working_dir = inputs.working_folder;
  return command;
}

std::string shell_spawn_log_text(ShellType type, std::string_view program,
                                 const std::vector<std::string>& args) {
  std::string list = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) list += ", ";
    list += json::debug_quoted(args[i]);
  }
  list += "]";
  return "shell spawn type=" + std::string(shell_type_name(type)) +
         " path=" + std::string(program) + " args=" + list;
}

}  // namespace zelto::host
