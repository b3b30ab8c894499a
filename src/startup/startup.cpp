#include "src/startup/startup.h"

#include <assets/zelto_frontend_assets.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "host/login_environment.h"
#include "platform/exit_signals.h"
#include "platform/log.h"
#include "platform/own_arguments.h"
#include "platform/sized_thread.h"
#include "platform/window/app.h"
#include "src/background/background.h"
#include "src/commands/agent_questions.h"
#include "src/commands/command_list.h"
#include "src/commands/runnable_actions.h"
#include "src/config/paths.h"
#include "src/db/mod.h"
#include "src/run_questions/run_questions.h"
#include "src/single_instance/second_start.h"
#include "src/startup/logging.h"
#include "src/startup/run_events.h"
#include "src/startup/setup.h"
#include "src/system_quit/quit.h"
#include "src/system_quit/session_end.h"
#include "src/windows/icon.h"
#include "src/windows/window_registry.h"
#include "src/windows/window_state.h"
#include "zelto_version.h"

namespace zelto::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace

namespace {

// What the build fixes about the application: its names, version and page.
window::AppConfig build_context() {
  window::AppConfig config;
  config.name = "Zelto";
  config.version = ZELTO_VERSION;
  config.identifier = "quarv.zelto";
  config.assets = assets::zelto_frontend_assets();
  config.icon_pngs = application_icon_pngs();
  // The page may show any local file, but never the endpoint file's token or the pairing key.
  for (bool development : {false, true}) {
    if (auto data = zelto::config::zelto_home_dir(development)) {
      config.route_secrets.push_back(*data / "host.json");
      config.route_secrets.push_back(*data / "pairing-key");
    }
  }
  return config;
}

}  // namespace

void run_app(const cli::Cli& cli) {
  window::prepare_process_environment();
  // Caught from the start; the watch that turns them into an exit begins once the app exists.
  platform::catch_exit_signals();
  // One instance per user: a second start hands its command line over and ends here, before it
  // writes a log line or starts a host.
  auto instance = single_instance::claim_or_hand_over();
  if (instance && !instance->claim) std::exit(0);
  // An instance runs but did not take the command line: a second one beside it would fight it.
  if (!instance && instance.error().kind == single_instance::ClaimError::Kind::not_answered) {
    std::fprintf(stderr, "%s\n", instance.error().message.c_str());
    std::exit(1);
  }
  start_logging();
  if (!instance) {
    log::target("single_instance")
        ->warn("second starts will not reach this instance: {}", instance.error().message);
  }
  auto claim = std::make_shared<std::unique_ptr<single_instance::InstanceClaim>>(
      instance ? std::move(instance->claim) : nullptr);
  host::spawn_login_environment_warmup();

  std::optional<window::AppConfig> context;
  if (!platform::run_on_sized_thread(kContextStackBytes, [&] { context = build_context(); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }

  window::AppConfig config = std::move(*context);
  // A restart (after an update) starts the executable again with the same arguments.
  config.argv = platform::own_arguments();
  config.invoke = [](window::App& app, window::Invoke& invoke) {
    return dispatch_command(command_registry(), app, invoke);
  };
  config.run_event = handle_run_event;
  config.window_event = commands::handle_window_event;
  config.setup = [cli, claim](window::App& app) -> std::expected<void, std::string> {
    // Managed state the commands find by type, registered before any window exists.
    auto quit = system_quit::manage_quit_state(app);
    app.manage(std::make_shared<db::Db>());
    app.manage(std::make_shared<commands::WindowRegistry>());
    app.manage(std::make_shared<commands::RunQuestions>());
    app.manage(std::make_shared<commands::AgentQuestions>());
    app.manage(std::make_shared<commands::RunnableActionsState>());
    auto steps = std::make_shared<commands::WindowDestroyedSteps>();
    // A destroyed window's quit requests end as consent.
    steps->drop_quit_requests = [weak = std::weak_ptr(quit)](const std::string& label) {
      if (auto q = weak.lock()) q->drop_window(label);
    };
    app.manage(steps);
    app.manage(std::make_shared<commands::WindowStateStore>(commands::window_state_file()));
    // Start at login: the launch at login passes the single argument --background.
    app.manage(background::make_start_at_login_service());
    // Second starts queue on the UI thread and are handled once setup is done.
    if (*claim) single_instance::serve_second_starts(app, std::move(*claim));
    // A termination request lets the windows save, then runs the same exit sequence as a quit.
    platform::watch_exit_signals(
        [app](platform::ExitSignal signal) { system_quit::handle_exit_signal(app, signal); });
    return setup_app(app, cli);
  };
  window::run_and_exit(std::move(config));
}

}  // namespace zelto::app
