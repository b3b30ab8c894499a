/*
 * Runs the update cycle of check, download and install over one Record guarded by a mutex. Each
 * operation decides and marks its phase in a short locked change(), does the slow work through a
 * hook without the lock, then stores the result in another change(). A generation number, raised
 * when the channel switches, makes results of older work fall away. Phase changes are emitted as
 * state and wake threads waiting on `changed_`, among them an install() waiting for a download.
 */
#include "src/updater/updater.h"

#include <unistd.h>

#include <system_error>

#include "platform/log.h"

namespace zelto::updater {

namespace {

auto logger() {
  return log::target("zelto_lib::updater");
}

}  // namespace

std::string_view phase_name(UpdaterPhase phase) {
  switch (phase) {
    case UpdaterPhase::idle:
      return "idle";
    case UpdaterPhase::checking:
      return "checking";
    case UpdaterPhase::up_to_date:
      return "upToDate";
    case UpdaterPhase::available:
      return "available";
    case UpdaterPhase::downloading:
      return "downloading";
    case UpdaterPhase::ready:
      return "ready";
    case UpdaterPhase::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "idle";
}

nlohmann::json to_json(const UpdaterState& state) {
  return {{"phase", phase_name(state.phase)},
          {"currentVersion", state.current_version},
          {"version", state.version ? nlohmann::json(*state.version) : nlohmann::json(nullptr)},
          {"installable", state.installable},
          {"checkable", state.checkable}};
}

bool updater_installable(std::string_view package_type,
                         const std::optional<std::filesystem::path>& executable) {
  if (package_type != "executable" || !executable) return false;
  std::error_code ec;
  // symlink_status does not follow links, so an executable reached through a symbolic link is not
  // installable.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*executable, ec)) || ec)
    return false;
  // Asks about the directory, not the file: a writable executable in a read-only directory is
  // still refused.
  return ::access(executable->parent_path().c_str(), W_OK) == 0;
}

// The lambdas own copies of the configuration and version, so the hooks may outlive the arguments.
// Only `check` and `download` are set here.
UpdaterHooks service_hooks(UpdaterConfig config, std::string current_version) {
  UpdaterHooks hooks;
  hooks.check = [config, current_version](bool prerelease) {
    return check_feed(config, prerelease, current_version);
  };
  hooks.download = [config](const PendingUpdate& update) {
    return download_package(config, update);
  };
  return hooks;
}

UpdaterShared::UpdaterShared(std::string current_version, bool installable, UpdaterHooks hooks,
                             bool checkable)
    : hooks_(std::move(hooks)) {
  record_.state.current_version = std::move(current_version);
  record_.state.installable = installable && checkable;
  record_.state.checkable = checkable;
}

// Expects `lock` held and, when the state differs, returns with it released, so the emit hook may
// call state() without deadlock. A change to the package or generation alone is not published,
// since neither is part of UpdaterState.
void UpdaterShared::publish(const UpdaterState& before, std::unique_lock<std::mutex>& lock) {
  if (record_.state == before) return;
  UpdaterState after = record_.state;
  ++changes_;
  lock.unlock();
  if (hooks_.emit_state) hooks_.emit_state(after);
  changed_.notify_all();
}

// Applies `body` to the record under the lock and publishes any difference. The mutex is not
// recursive, so a body must not call this object's locking methods, and slow work belongs outside
// it.
template <class F>
auto UpdaterShared::change(F&& body) {
  std::unique_lock lock(mutex_);
  UpdaterState before = record_.state;
  if constexpr (std::is_void_v<decltype(body(record_))>) {
    body(record_);
    publish(before, lock);
  } else {
    auto out = body(record_);
    publish(before, lock);
    return out;
  }
}

UpdaterState UpdaterShared::state() const {
  std::lock_guard lock(mutex_);
  return record_.state;
}

std::shared_ptr<const std::string> UpdaterShared::downloaded_package() const {
  std::lock_guard lock(mutex_);
  return record_.package;
}

std::uint64_t UpdaterShared::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void UpdaterShared::wait_for_change(std::uint64_t seen) const {
  std::unique_lock lock(mutex_);
  // The caller passes a count read earlier from changes(). If it read 4 and the count is now 5,
  // this returns at once; several changes may be covered by one wake-up.
  changed_.wait(lock, [&] { return changes_ != seen; });
}

void UpdaterShared::set_prereleases(bool prereleases) {
  change([&](Record& r) {
    if (r.prerelease == prereleases) return;
    r.prerelease = prereleases;
    // Disowns work in progress: a check begun at generation 3 finds 4 when it returns and drops
    // its result. Clearing `last_check` lets the next check run without waiting out the interval.
    ++r.generation;
    r.last_check.reset();
    r.state.phase = UpdaterPhase::idle;
    r.state.version.reset();
    r.pending.reset();
    r.package.reset();
  });
}

void UpdaterShared::download() {
  struct Start {
    std::optional<PendingUpdate> update;
    std::uint64_t generation = 0;
  };
  auto start = change([](Record& r) {
    Start s;
    if (r.state.phase == UpdaterPhase::downloading || !r.pending) return s;
    s.update = r.pending;
    s.generation = r.generation;
    // Setting the phase under the lock claims the download. A second caller sees it and returns
    // immediately, without waiting for the bytes.
    r.state.phase = UpdaterPhase::downloading;
    return s;
  });
  if (!start.update) return;
  auto bytes = hooks_.download ? hooks_.download(*start.update)
                               : std::unexpected(std::string("no updater service"));
  if (!bytes) logger()->error("[updater] Download failed: {}", bytes.error());
  change([&](Record& r) {
    if (r.generation != start.generation) return;
    if (bytes) {
      r.state.phase = UpdaterPhase::ready;
      r.package = *bytes;
    } else {
      // `pending` is kept, so a later call can try again.
      r.state.phase = UpdaterPhase::failed;
    }
  });
}

std::expected<void, std::string> UpdaterShared::install(const InstallSteps& steps) {
  if (!state().installable) return std::unexpected(std::string(kNotInstallable));
  // Waits out a running download and tells whether a package is held.
  auto settled = [this] {
    // Waiting under the lock: a change published between the look and the wait is not missed.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return record_.state.phase != UpdaterPhase::downloading; });
    return record_.package != nullptr;
  };
  if (!settled()) {
    download();
    settled();  // a download that another caller started meanwhile
  }

  std::optional<PendingUpdate> pending;
  std::shared_ptr<const std::string> package;
  {
    std::lock_guard lock(mutex_);
    // No update is known any more, for instance after a channel switch; that counts as success
    // with nothing done.
    if (!record_.pending) return {};
    pending = record_.pending;
    package = record_.package;
  }
  if (!package) {
    // Logs only when this call sets the failed phase; a download that failed has already logged
    // its own reason.
    bool failed_now = change([](Record& r) {
      if (r.state.phase == UpdaterPhase::failed) return false;
      r.state.phase = UpdaterPhase::failed;
      return true;
    });
    if (failed_now) logger()->error("[updater] Update failed: {}", kNoDownloadedUpdate);
    return std::unexpected(std::string(kNoDownloadedUpdate));
  }

  auto guard = steps.negotiate_quit ? steps.negotiate_quit() : std::nullopt;
  // Without a guard nothing is installed, yet this is no error: phase and package stay, so
  // install() can be called again.
  if (!guard) return {};

  std::expected<void, std::string> installed;
  try {
    installed = hooks_.install ? hooks_.install(*package)
                               : std::unexpected(std::string("no updater service"));
  } catch (const std::exception& e) {
    installed = std::unexpected(std::string(e.what()));
  }
  if (installed) {
    // Kept before the restart, so leaving this function does not release the quit.
    guard->keep();
    if (steps.restart) steps.restart();
    return {};
  }
  // Dropped before the failed phase is published, so whoever reacts to that phase no longer finds
  // the package; the next install() downloads anew.
  change([](Record& r) { r.package.reset(); });
  logger()->error("[updater] Update failed: {}", installed.error());
  change([](Record& r) { r.state.phase = UpdaterPhase::failed; });
  guard.reset();  // the application stays usable and may quit later
  return std::unexpected(installed.error());
}

void UpdaterShared::check(bool force, bool download) {
  enum class Next { nothing, check, download };
  struct Decision {
    Next next = Next::nothing;
    bool prerelease = false;
    std::uint64_t generation = 0;
  };
  auto decision = change([&](Record& r) {
    Decision d;
    auto phase = r.state.phase;
    if (!r.state.checkable) return d;
    // Holds even with `force`, which skips the interval but not a check or download in progress.
    if (phase == UpdaterPhase::checking || phase == UpdaterPhase::downloading) return d;
    auto now = hooks_.now();
    if (force || !r.last_check || now - *r.last_check >= kCheckInterval) {
      r.state.phase = UpdaterPhase::checking;
      // Recorded at the start, so a failed check also uses up the interval.
      r.last_check = now;
      d.next = Next::check;
      d.prerelease = r.prerelease;
      d.generation = r.generation;
    } else if (phase == UpdaterPhase::available && download && r.state.installable) {
      d.next = Next::download;
    }
    return d;
  });

  bool download_now = decision.next == Next::download;
  if (decision.next == Next::check) {
    auto outcome = hooks_.check ? hooks_.check(decision.prerelease)
                                : std::unexpected(std::string("no updater service"));
    download_now = change([&](Record& r) {
      if (r.generation != decision.generation) return false;
      if (!outcome) {
        if (r.pending) {
          logger()->warn("[updater] Check failed, keeping the known update: {}", outcome.error());
          // Undoes the `checking` phase: ready if the bytes are still held, otherwise available.
          r.state.phase = r.package ? UpdaterPhase::ready : UpdaterPhase::available;
        } else {
          logger()->error("[updater] Check failed: {}", outcome.error());
          r.state.phase = UpdaterPhase::failed;
        }
        return false;
      }
      if (!*outcome) {
        r.state.phase = UpdaterPhase::up_to_date;
        r.state.version.reset();
        r.pending.reset();
        r.package.reset();
        return false;
      }
      const auto& found = **outcome;
      // Compared before `version` is overwritten below. With 1.3.0 downloaded, finding 1.3.0 again
      // keeps the bytes; finding 1.4.0 discards them.
      bool have_it = r.package && r.state.version == found.version;
      if (have_it) {
        r.state.phase = UpdaterPhase::ready;
      } else {
        r.state.phase = UpdaterPhase::available;
        r.package.reset();
      }
      r.state.version = found.version;
      r.pending = found;
      return !have_it && download && r.state.installable;
    });
  }
  if (download_now) this->download();

  // The announcement, once per version found.
  std::optional<UpdaterState> announce;
  {
    std::lock_guard lock(mutex_);
    auto& s = record_.state;
    // Runs after any download, so a successful one is announced as ready. A failed one is not
    // announced and leaves `announced` unset for a later check. Testing and setting under one lock
    // keeps two concurrent checks from announcing the same version twice.
    if (s.version && (s.phase == UpdaterPhase::available || s.phase == UpdaterPhase::ready) &&
        s.version != record_.announced) {
      record_.announced = s.version;
      announce = s;
    }
  }
  if (announce && hooks_.emit_announcement) hooks_.emit_announcement(*announce);
}

}  // namespace zelto::updater
