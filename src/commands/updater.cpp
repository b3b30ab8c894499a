#include "src/commands/updater.h"

#include "platform/process.h"
#include "src/commands/window_registry.h"
#include "src/updater/updater.h"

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
    updater->get().check(*force, *download);
    return app::Json(nullptr);
  });
}

void manage_updater(window::App& app, const std::string& current_version) {
  auto config = updater::updater_config_from_environment();
  // The executable's path as it is now: after a replacement /proc/self/exe names the old file.
  bool installable = updater::updater_installable(config.package_type, platform::executable_path());
  auto hooks = updater::service_hooks(config, current_version);
  hooks.emit_state = [app](const updater::UpdaterState& s) {
    app.emit("updater-state", updater::to_json(s));
  };
  hooks.emit_announcement = [app](const updater::UpdaterState& s) {
    emit_to_user_window(app, "updater-announcement", updater::to_json(s));
  };
  app.manage(std::make_shared<updater::UpdaterShared>(current_version, installable,
                                                      std::move(hooks)));
}

}  // namespace zelto::commands
