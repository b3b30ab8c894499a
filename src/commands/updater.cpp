#include "src/commands/updater.h"

#include "platform/self_update.h"
#include "src/db/mod.h"
#include "src/system_quit/quit.h"
#include "src/updater/updater.h"
#include "src/windows/window_registry.h"

namespace zelto::commands {

void register_updater_commands(app::CommandRegistry& registry) {
  registry.add("updater_state", [](app::CommandCall& call) -> app::CommandResult {
    auto updater = call.state<updater::UpdaterShared>("shared");
    if (!updater) return std::unexpected(updater.error());
    return updater::to_json(updater->get().state());
  });
  registry.add("updater_set_prereleases", [](app::CommandCall& call) -> app::CommandResult {
    auto updater = call.state<updater::UpdaterShared>("shared");
    if (!updater) return std::unexpected(updater.error());
    auto prereleases = call.arg<bool>("prereleases");
    if (!prereleases) return std::unexpected(prereleases.error());
    updater->get().set_prereleases(*prereleases);
    return app::Json(nullptr);
  });
  registry.add("updater_check", [](app::CommandCall& call) -> app::CommandResult {
    auto updater = call.state<updater::UpdaterShared>("shared");
    if (!updater) return std::unexpected(updater.error());
    auto force = call.arg<bool>("force");
    if (!force) return std::unexpected(force.error());
    auto download = call.arg<bool>("download");
    if (!download) return std::unexpected(download.error());
    if (!updater->get().state().checkable)
      return std::unexpected(app::Json(std::string(updater::kNoUpdateFeed)));
    updater->get().check(*force, *download);
    return app::Json(nullptr);
  });
  registry.add("updater_install", [](app::CommandCall& call) -> app::CommandResult {
    auto updater = call.state<updater::UpdaterShared>("shared");
    if (!updater) return std::unexpected(updater.error());
    window::App app = call.app();
    updater::InstallSteps steps;
    steps.negotiate_quit = [app]() -> std::optional<system_quit::QuitGuard> {
      auto* quit = app.try_state<system_quit::QuitState>();
      if (!quit) return std::nullopt;
      return system_quit::negotiate_quit(*quit, app);
    };
    // When the loop can no longer take the exit request, the restart happens directly.
    steps.restart = [app] { app.restart(); };
    auto installed = updater->get().install(steps);
    if (!installed) return std::unexpected(installed.error());
    return app::Json(nullptr);
  });
}

void db_close_hook(const window::App& app) {
  if (auto* db = app.try_state<db::Db>()) db::checkpoint_on_close(*db);
}

void manage_updater(window::App& app, const std::string& current_version) {
  manage_updater(app, current_version, platform::startup_executable_path());
}

void manage_updater(window::App& app, const std::string& current_version,
                    std::optional<std::filesystem::path> executable) {
  auto config = updater::updater_config_from_environment();
  // Without a key nothing downloaded could be trusted: such a build offers the download page.
  const bool checkable = !config.base_url.empty();
  const bool installable =
      !config.public_key.empty() && updater::updater_installable(config.package_type, executable);
  auto hooks = updater::service_hooks(config, current_version);
  hooks.install = [app,
                   executable](const std::string& package) -> std::expected<void, std::string> {
    if (!executable) return std::unexpected(std::string(updater::kNotInstallable));
    db_close_hook(app);
    return platform::replace_executable(*executable, package);
  };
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
