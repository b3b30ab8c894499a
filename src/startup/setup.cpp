#include "src/startup/setup.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "host/session_watchdog.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "src/background/background.h"
#include "src/commands/clipboard_image.h"
#include "src/commands/pairing.h"
#include "src/commands/question_answerers.h"
#include "src/commands/session.h"
#include "src/commands/updater.h"
#include "src/host_client/events.h"
#include "src/host_client/webview.h"
#include "src/keep_awake/keep_awake.h"
#include "src/sign_ins/setup.h"
#include "src/single_instance/second_start.h"
#include "src/startup/logging.h"
#include "src/system_quit/session_end.h"
#include "src/windows/window.h"
#include "src/windows/window_registry.h"

namespace zelto::app {

void prune_shell_bootstrap_logs(const std::filesystem::path& folder,
                                std::filesystem::file_time_type now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    auto changed = entry.last_write_time(e);
    if (e || changed > now) continue;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - changed);
    if (age > kShellBootstrapLogMaxAge) std::filesystem::remove(entry.path(), e);
  }
}

void prune_shell_bootstrap_logs(const std::filesystem::path& folder) {
  prune_shell_bootstrap_logs(folder, std::filesystem::file_time_type::clock::now());
}

std::optional<std::filesystem::path> make_shell_bootstrap_log_dir(
    spdlog::level::level_enum max_level) {
  if (max_level > spdlog::level::debug) return std::nullopt;
  auto logs = log_folder();
  if (!logs) return std::nullopt;
  auto folder = *logs / "shell-bootstrap";
  if (!platform::create_private_folder(folder)) return std::nullopt;
  return folder;
}

namespace {

// The host's start with the error texts the host client shows.
std::expected<host::LocalHost, std::string> start_this_machines_host(
    const std::optional<std::filesystem::path>& bootstrap_logs) {
  auto endpoint = host::local_endpoint_file();
  if (!endpoint) return std::unexpected(endpoint.error());
  auto started = host::start_local_host(*endpoint, bootstrap_logs);
  if (!started) return std::unexpected(started.error().message);
  // Beside the host: what ends the shells' sessions should this process die without its exit.
  auto executable = platform::executable_path();
  auto watchdog = executable ? host::start_session_watchdog(started->shared->watchdog, *executable)
                             : std::unexpected(std::string("the executable's path is not known"));
  if (!watchdog) {
    log::target("host")->warn("the session watchdog could not be started: {}", watchdog.error());
  }
  return std::move(*started);
}

}  // namespace

std::expected<void, std::string> setup_app(window::App& app, const cli::Cli& cli) {
  // The windows get every record from here on.
  log::add_sink(app.log_sink());

  // 1. Shell start-up logs, only when somebody may read debug output.
  auto bootstrap = make_shell_bootstrap_log_dir(max_level(log::default_level()));
  if (bootstrap)
    std::thread([folder = *bootstrap] { prune_shell_bootstrap_logs(folder); }).detach();
  app.manage(std::make_shared<ShellBootstrapLogDir>(ShellBootstrapLogDir{bootstrap}));

  // 2-3. This machine's host; the application goes on without it.
  auto started = start_this_machines_host(bootstrap);
  std::expected<void, std::string> host_start;
  if (!started) host_start = std::unexpected(started.error());
  app.manage(std::make_shared<LocalHostStart>(LocalHostStart{std::move(started)}));

  // 4. The host client's state; it logs a host that could not be opened. A destroyed window's
  // terminals, streams and watches are released through it and the hosts are told.
  hosts::EventRelayHooks relay_hooks;
  relay_hooks.last_focused_window = [app]() -> std::optional<std::string> {
    if (auto* registry = app.try_state<commands::WindowRegistry>())
      return registry->last_focused_window_label();
    return std::nullopt;
  };
  relay_hooks.window_labels = [app] {
    std::vector<std::string> labels;
    for (const auto& [label, window] : app.windows()) labels.push_back(label);
    return labels;
  };
  relay_hooks.answer_local_question = commands::make_local_question_answerer(app);
  auto hosts =
      hosts::make_host_state(app, std::move(host_start), hosts::make_event_relay(relay_hooks));
  app.manage(hosts);
  if (auto* steps = app.try_state<commands::WindowDestroyedSteps>()) {
    std::weak_ptr<hosts::HostState> weak = hosts;
    auto with_hosts = [weak](void (hosts::HostState::*step)(std::string_view)) {
      return [weak, step](const std::string& label) {
        if (auto h = weak.lock()) ((*h).*step)(label);
      };
    };
    steps->drop_terminals_shown = with_hosts(&hosts::HostState::drop_shown_elsewhere_of_window);
    steps->drop_terminal_routes = with_hosts(&hosts::HostState::drop_routes_of_window);
    steps->drop_watch_routes = with_hosts(&hosts::HostState::drop_watches_of_window);
    steps->tell_hosts_window_closed = with_hosts(&hosts::HostState::tell_hosts_window_closed);
    steps->end_path_watches = [weak](const std::string& label) {
      if (auto h = weak.lock()) commands::end_path_watches_of_window(*h, label);
    };
  }

  // 4b. Pairing, after the host state: a service only when this machine's host runs here.
  {
    std::shared_ptr<host::HostShared> local_shared;
    if (auto* local = app.try_state<LocalHostStart>(); local && local->outcome)
      local_shared = local->outcome->shared;
    commands::manage_pairing_state(app, std::move(local_shared));
  }

  // 5. Keep-awake: its thread owns the sleep lock; the front end's switch only sends.
  keep_awake::manage_keep_awake(app);

  // 6. Background mode, not yet set: neither on nor off until the front end says.
  app.manage(std::make_shared<background::BackgroundState>());

  // 7. The updater's record, before any window can ask for its status.
  commands::manage_updater(app, app.config().version);

  // 8. The sign-ins, loaded before the first window can ask for them.
  sign_ins::setup_sign_ins(app);

  // 9. The end of the session (a shutdown announced by logind) lets the windows save.
  system_quit::start_session_end_watch(app);

  // 10. Pasted images of earlier runs go, on a thread of their own.
  std::thread([] { commands::prune_pasted_images(commands::pasted_images_folder()); }).detach();

  // 11-12. The first window, hidden with --background until a second start or the tray shows it.
  auto main = commands::build_main_window(app, std::string(commands::kMainWindowLabel));
  if (!main) return std::unexpected(main.error());
  if (!cli.background) commands::reveal_window(*main);

  // 13. A pending `action run` of this start goes to the window as a second start's would.
  if (auto action = single_instance::cli_action_request(cli)) {
    single_instance::emit_cli_action(app, *action);
  }
  return {};
}

}  // namespace zelto::app
