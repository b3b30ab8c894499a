#pragma once
// The updater's shared record and its published status: checks of the feed on the chosen channel,
// the download of the update they find, and the announcement of a newly found version. Every
// change goes through one rule: compare the status before and after under the lock, and only when
// it changed emit it (outside the lock) and wake whoever waits for a change.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/system_quit/quit.h"
#include "src/updater/service.h"

namespace zelto::updater {

enum class UpdaterPhase { idle, checking, up_to_date, available, downloading, ready, failed };

std::string_view phase_name(UpdaterPhase phase);

struct UpdaterState {
  UpdaterPhase phase = UpdaterPhase::idle;
  std::string current_version;
  std::optional<std::string> version;
  bool installable = false;
  // False when this build has no update feed: it never checks, and says so.
  bool checkable = true;
  bool operator==(const UpdaterState&) const = default;
};

nlohmann::json to_json(const UpdaterState& state);

inline constexpr std::chrono::seconds kCheckInterval{600};

// Whether this installation can replace itself: the package type is "executable" and the
// executable is a regular file in a folder this user may write.
bool updater_installable(std::string_view package_type,
                         const std::optional<std::filesystem::path>& executable);

// What the record asks of the world: the network, the clock and the windows.
struct UpdaterHooks {
  std::function<std::expected<std::optional<PendingUpdate>, std::string>(bool prerelease)> check;
  std::function<std::expected<std::shared_ptr<const std::string>, std::string>(
      const PendingUpdate&)>
      download;
  // Puts the package in place of the installed executable (the pre-install hook runs first).
  std::function<std::expected<void, std::string>(const std::string& package)> install;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(const UpdaterState&)> emit_state;         // "updater-state" to all windows
  std::function<void(const UpdaterState&)> emit_announcement;  // to the user's window
};

// What an installation asks of the application around the replacement: the quit negotiation (a
// guard when every window agreed) and the restart into the new executable.
struct InstallSteps {
  std::function<std::optional<system_quit::QuitGuard>()> negotiate_quit;
  std::function<void()> restart;
};

inline constexpr std::string_view kNotInstallable = "This installation cannot update itself.";
inline constexpr std::string_view kNoDownloadedUpdate = "No downloaded update to install.";
inline constexpr std::string_view kNoUpdateFeed = "This build of Zelto does not look for updates.";

// The hooks of the running application on this configuration and version.
UpdaterHooks service_hooks(UpdaterConfig config, std::string current_version);

class UpdaterShared {
 public:
  // `checkable` false: a build without an update feed, whose checks do nothing.
  UpdaterShared(std::string current_version, bool installable, UpdaterHooks hooks,
                bool checkable = true);

  UpdaterState state() const;
  void set_prereleases(bool prereleases);
  void check(bool force, bool download);
  // Downloads the pending update unless one is downloading already or none is known.
  void download();

  // Installs the pending update: waits for a running download or downloads, asks the windows,
  // replaces the executable and restarts. Nothing known, or a refused quit: done, nothing changed.
  std::expected<void, std::string> install(const InstallSteps& steps);

  // The package of the pending update when it is downloaded.
  std::shared_ptr<const std::string> downloaded_package() const;
  // Publications so far; `wait_for_change` returns when it moved past `seen`.
  std::uint64_t changes() const;
  void wait_for_change(std::uint64_t seen) const;

 private:
  struct Record {
    std::optional<PendingUpdate> pending;
    UpdaterState state;
    std::optional<std::string> announced;
    std::optional<std::chrono::steady_clock::time_point> last_check;
    std::shared_ptr<const std::string> package;
    std::uint64_t generation = 0;
    bool prerelease = false;
  };
  // Changes the record under the lock and publishes the outcome; `change` answers what the caller
  // needs to take out of the lock.
  template <class F>
  auto change(F&& change);
  void publish(const UpdaterState& before, std::unique_lock<std::mutex>& lock);

  UpdaterHooks hooks_;
  mutable std::mutex mutex_;
  Record record_;
  mutable std::condition_variable changed_;
  std::uint64_t changes_ = 0;
};

}  // namespace zelto::updater
