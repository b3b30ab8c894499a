/*
 * Registers the updater's commands and builds the UpdaterShared record they work on.
 * manage_updater has to run first: it decides from the configuration what this build can do, fills
 * the hooks and hands the record to the app, where the handlers look it up. An installation then
 * runs through the steps given by the command (quit negotiation, restart) and the install hook set
 * here, which closes the database before it replaces the executable.
 */
#include "src/commands/updater.h"

#include "base/expected.h"
#include "platform/self_update.h"
#include "src/db/mod.h"
#include "src/dispatcher/record_args.h"
#include "src/system_quit/quit.h"
#include "src/updater/updater.h"
#include "src/windows/window_registry.h"

namespace zelto::commands {

namespace {

// The updater commands' arguments.
struct PrereleasesArgs {
  bool prereleases = false;
  static constexpr auto fields =
      std::tuple{json::field("prereleases", &PrereleasesArgs::prereleases)};
};
struct CheckArgs {
  // Both flags start as false, so a record made without arguments asks for neither a forced check
  // nor a download.
  bool force = false;
  bool download = false;
  static constexpr auto fields = std::tuple{json::field("force", &CheckArgs::force),
                                            json::field("download", &CheckArgs::download)};
};

}  // namespace

void register_updater_commands(app::CommandRegistry& registry) {
  registry.add("updater_state", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(shared, call.state<updater::UpdaterShared>("shared"));
    return updater::to_json(shared.get().state());
  });
  registry.add("updater_set_prereleases", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(shared, call.state<updater::UpdaterShared>("shared"));
    ZELTO_TRY(a, read_args<PrereleasesArgs>(call));
    shared.get().set_prereleases(a.prereleases);
    return app::Json(nullptr);
  });
  registry.add("updater_check", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(shared, call.state<updater::UpdaterShared>("shared"));
    ZELTO_TRY(a, read_args<CheckArgs>(call));
    // Without a feed address there is nothing to ask, so the caller gets the reason as an error
    // and no check is started.
    if (!shared.get().state().checkable)
      return std::unexpected(app::Json(std::string(updater::kNoUpdateFeed)));
    shared.get().check(a.force, a.download);
    return app::Json(nullptr);
  });
  registry.add("updater_install", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(shared, call.state<updater::UpdaterShared>("shared"));
    // The closures below hold copies of this handle, so they do not depend on the local variable.
    window::App app = call.app();
    updater::InstallSteps steps;
    steps.negotiate_quit = [app]() -> std::optional<system_quit::QuitGuard> {
      auto* quit = app.try_state<system_quit::QuitState>();
      // An app that manages no QuitState has nobody to negotiate with; the step then yields no
      // guard.
      if (!quit) return std::nullopt;
      return system_quit::negotiate_quit(*quit, app);
    };
    // When the loop can no longer take the exit request, the restart happens directly.
    steps.restart = [app] { app.restart(); };
    auto installed = shared.get().install(steps);
    if (!installed) return std::unexpected(installed.error());
    return app::Json(nullptr);
  });
}

void db_close_hook(const window::App& app) {
  // Does nothing when the app manages no database.
  if (auto* db = app.try_state<db::Db>()) db::checkpoint_on_close(*db);
}

void manage_updater(window::App& app, const std::string& current_version) {
  // Separate from the overload below so that a caller can name another executable than the running
  // one.
  manage_updater(app, current_version, platform::startup_executable_path());
}

void manage_updater(window::App& app, const std::string& current_version,
                    std::optional<std::filesystem::path> executable) {
  auto config = updater::updater_config_from_environment();
  // Without a key nothing downloaded could be trusted: such a build offers the download page.
  const bool checkable = !config.base_url.empty();
  // Needs both a key and an executable that the package type allows to be replaced. It is
  // independent of `checkable`: a build with a feed but no key can check yet not install.
  const bool installable =
      !config.public_key.empty() && updater::updater_installable(config.package_type, executable);
  auto hooks = updater::service_hooks(config, current_version);
  // Set after service_hooks has filled the record, since that call's result would otherwise
  // replace it. The hooks outlive this function, so the app and the path are captured by value.
  hooks.install = [app,
                   executable](const std::string& package) -> std::expected<void, std::string> {
    // Tested before the database is closed: an installation refused here leaves the database open.
    if (!executable) return std::unexpected(std::string(updater::kNotInstallable));
    db_close_hook(app);
    return platform::replace_executable(*executable, package);
  };
  // Both events carry the same JSON form of the state; they differ in the event name and in the
  // way they are sent.
  hooks.emit_state = [app](const updater::UpdaterState& s) {
    app.emit("updater-state", updater::to_json(s));
  };
  hooks.emit_announcement = [app](const updater::UpdaterState& s) {
    emit_to_user_window(app, "updater-announcement", updater::to_json(s));
  };
  app.manage(std::make_shared<updater::UpdaterShared>(current_version, installable,
                                                      std::move(hooks), checkable));
}

}  // namespace zelto::commands
