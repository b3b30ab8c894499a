#include "host/shell_start.h"

#include <fmt/format.h>

#include <mutex>

#include "host/sessions.h"
#include "host/shell_spawner.h"
#include "platform/log.h"
#include "platform/process_environment.h"
#include "platform/random.h"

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
