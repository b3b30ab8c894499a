#include "src/startup/run_events.h"

#include "host/sessions.h"
#include "platform/log.h"
#include "src/background/background.h"
#include "src/commands/pairing.h"
#include "src/db/mod.h"
#include "src/host_client/host_state.h"
#include "src/startup/setup.h"

namespace zelto::app {

void run_exit_sequence(window::App& app) {
  // 1. Pairing off and the endpoint closed, before the host connections go.
  commands::disable_pairing_at_exit(app);
  // 2. The host connections.
  if (auto* hosts = app.try_state<hosts::HostState>()) hosts->close_all_host_connections();

  // 3. Another instance may have written its own endpoint file since: only ours goes.
  if (auto* local = app.try_state<LocalHostStart>(); local && local->outcome) {
    host::remove_endpoint_file_if_ours(*local->outcome);
    // 4. Every session ends and its shell is stopped.
    if (local->outcome->shared) {
      host::end_all_sessions(*local->outcome->shared);
      // An orderly exit: the watchdog ends without killing anything.
      local->outcome->shared->watchdog.stand_down();
    }
  }

  // 5. Last, so nothing writes to the database after its checkpoint.
  if (auto* db = app.try_state<db::Db>()) db::checkpoint_on_close(*db);
}

void handle_run_event(window::App& app, window::RunEvent& event) {
  switch (event.kind) {
    case window::RunEvent::Kind::exit_requested:
      // Background mode holds back only the exit of closing the last window (no code), and only
      // while its tray icon exists: without one nothing could bring a window back.
      if (event.code) break;
      if (auto* background = app.try_state<background::BackgroundState>();
          background && background->keeps_running()) {
        event.prevent_exit();
      }
      break;
    case window::RunEvent::Kind::exit:
      log::target("app")->info("exiting with code {}", event.code.value_or(0));
      run_exit_sequence(app);
      break;
    case window::RunEvent::Kind::ready:
      break;
  }
}

}  // namespace zelto::app
