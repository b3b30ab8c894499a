#include "host/shell_spawner.h"

#include "host/json_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "host/sessions.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/process_environment.h"
#include "platform/random.h"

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

// ---------------------------------------------------------------------------------------------------
// Spawning

namespace zelto::host {

namespace {

std::unexpected<HostError> spawn_failed(std::string message) {
  return std::unexpected(HostError{HostErrorCode::spawnFailed, std::move(message)});
}

// Terminals are opened one at a time, as the system's console layer asks.
std::mutex& pty_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

SpawnResult spawn_shell(HostShared& host, const SpawnOptions& options,
                        const std::filesystem::path& integration_folder,
                        const SpawnRequester& requester,
                        const std::filesystem::path& endpoint_file) {
  {
    std::lock_guard lock(host.sessions.mutex);
    if (host.sessions.sessions.contains(options.terminal_id)) return SpawnAlreadyRunning{};
  }
  auto settings = shell_settings(options.profile);
  if (!settings) return std::unexpected(settings.error());

  auto args = build_shell_args(*settings, integration_folder);

  ShellEnvironmentInputs env_inputs;
  env_inputs.session_id = random::uuid_v4();
  env_inputs.integration_folder = integration_folder;
  env_inputs.bootstrap_log_folder = host.shell_bootstrap_log_dir;
  env_inputs.login_path = login_path();
  env_inputs.executable_path = platform::executable_path();
  env_inputs.host_path = platform::env_value("PATH");
  env_inputs.profile_env = options.profile.env;
  auto shell_env = build_shell_environment(*settings, env_inputs);

  LineEditorMode line_editor =
      prepare_line_editor(settings->shell_type, shell_env, line_editor_root());
  auto working = resolve_working_folder(settings->working_dir_text, platform::profile_folder());

  log::target("shell_spawner")
      ->debug("{}", shell_spawn_log_text(settings->shell_type, settings->program, args));

  ShellCommandInputs command_inputs;
  command_inputs.program = settings->program;
  command_inputs.args = args;
  command_inputs.starting_environment = starting_environment(LoginEnvironmentRoots::system());
  command_inputs.removed_names = inherited_zelto_names(EnvironmentList(
      command_inputs.starting_environment.begin(), command_inputs.starting_environment.end()));
  command_inputs.shell_environment = std::move(shell_env);
  if (const auto* file = std::get_if<LineEditorFile>(&line_editor)) {
    command_inputs.line_editor_file = file->path;
  }
  command_inputs.endpoint_file = endpoint_file;
  command_inputs.terminal_id = options.terminal_id;
  command_inputs.working_folder = working;
  const PtyCommand command = build_shell_command(command_inputs);

  // From here on everything made is released on failure, the line-editor folder included.
  auto drop_line_editor = [&] {
    if (const auto* file = std::get_if<LineEditorFile>(&line_editor)) {
      std::error_code ignored;
      std::filesystem::remove_all(file->path.parent_path(), ignored);
    }
  };

  std::optional<PseudoTerminal> pty;
  {
    std::lock_guard lock(pty_creation_mutex());
    auto opened = PseudoTerminal::open(options.size.rows, options.size.cols);
    if (!opened) {
      drop_line_editor();
      return spawn_failed(fmt::format("No PTY: {}", opened.error().text()));
    }
    pty.emplace(std::move(*opened));
  }
  auto child = pty->start_program(command);
  if (!child) {
    drop_line_editor();
    return spawn_failed(fmt::format("The shell could not be started: {}", child.error().text()));
  }
  const auto pid = child->process_id();
  auto output = pty->output_reader();
  auto input_writer = pty->input_writer();
  if (!input_writer) {
    (void)child->killer().kill();
    (void)child->wait();
    drop_line_editor();
    return spawn_failed(fmt::format("The PTY takes no input: {}", input_writer.error().text()));
  }

  auto queue = std::make_shared<InputQueue>();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  std::optional<JobObject> job;
  if (pid) {
    if (auto made = create_job_object(*pid, true); made) {
      job.emplace(std::move(*made));
      host.watchdog.session_started(*pid);
    } else {
      log::target("pty")->warn("shell_pid={} could not join a job object: {}", *pid,
                               made.error().text());
    }
  }

  SessionHome home;
  if (requester.owner) {
    home = requester.owner->key();
  } else if (requester.client.machine) {
    home = MachineHome{*requester.client.machine};
  }
  auto session =
      std::make_shared<SharedSession>(options.terminal_id, options.profile, options.size,
                                      std::move(home), requester.owner, next_state_version());

  ShellProcess process{exited, std::move(job),     child->killer(),
                       pid,    InputSender(queue), std::move(*pty)};
  StartedShell started{std::move(process),
                       std::move(*child),
                       std::move(output),
                       std::move(*input_writer),
                       queue,
                       line_editor,
                       session};
  switch (register_session(host, requester, std::move(started))) {
    case SpawnOutcome::started:
      return SpawnStarted{pid};
    case SpawnOutcome::window_closed:
      return std::unexpected(
          HostError{HostErrorCode::windowClosed, "The window closed while the shell was starting"});
    case SpawnOutcome::already_running:
      break;
  }
  return SpawnAlreadyRunning{};
}

}  // namespace zelto::host
