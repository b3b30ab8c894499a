#include "src/system_quit/session_end.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/desktop/session_end.h"
#include "platform/log.h"
#include "src/system_quit/quit.h"

namespace zelto::system_quit {

namespace {

std::mutex callback_mutex;
std::function<void()> session_end_callback;  // set at most once

// The windows have saved for a shutdown: a SIGTERM that follows has nothing left to save.
std::atomic<bool> saved_for_shutdown{false};
std::atomic<bool> terminating{false};

void save_pass(const window::App& app) {
  if (auto* state = app.try_state<QuitState>()) persist_all_windows(*state, app, kPhaseSave);
}

}  // namespace

bool set_session_end_callback(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex);
  if (session_end_callback) return false;
  session_end_callback = std::move(callback);
  return true;
}

void on_session_end(const window::App& app) {
  log::target("window")->info("quit: the session ends, saving");
  save_pass(app);
  saved_for_shutdown = true;
}

void start_session_end_watch(const window::App& app) {
  std::thread([app] {
    set_session_end_callback([app] { on_session_end(app); });
    auto watched = desktop::watch_session_end([] {
      std::function<void()> callback;
      {
        std::lock_guard lock(callback_mutex);
        callback = session_end_callback;
      }
      if (callback) callback();
    });
    if (!watched) {
      log::target("window")->error("quit: the end of the session goes unnoticed: {}",
                                   watched.error());
    }
  }).detach();
}

void handle_exit_signal(const window::App& app, platform::ExitSignal signal) {
  if (signal == platform::ExitSignal::interrupt || saved_for_shutdown ||
      terminating.exchange(true)) {
    app.exit(0);
    return;
  }
  // On a thread of its own, so a second signal is still read while the windows save.
  std::thread([app] {
    log::target("window")->info("quit: the session ends, saving");
    save_pass(app);
    app.exit(0);
  }).detach();
}

}  // namespace zelto::system_quit
