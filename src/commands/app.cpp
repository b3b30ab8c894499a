/*
 * Registers small handlers that each look up one fact and return it as JSON straight away. Paths
 * go through `display_text`, because JSON text has to be valid UTF-8 and file names need not be.
 * Failures come back as an error value holding JSON, while a layout or override text that is
 * merely absent comes back as null.
 */
#include "src/commands/app.h"

#include <filesystem>

#include "base/utf8.h"
#include "platform/keyboard_layout.h"
#include "platform/process.h"
#include "src/config/defaults.h"
#include "src/config/log_paths.h"
#include "src/config/paths.h"
#include "src/config/text.h"
#include "src/dispatcher/record_args.h"

namespace zelto::commands {

using app::CommandCall;
using app::CommandResult;
using app::Json;

// A path with replaced bytes no longer names its file, so the result is for showing rather than
// for opening.
std::string display_text(std::string_view bytes) {
  return utf8::lossy(bytes);
}

namespace {

// `native()` gives the path's own bytes, so nothing is converted before the UTF-8 repair.
Json path_text(const std::filesystem::path& p) {
  return display_text(p.native());
}

// Whether the call is about the development data folder.
struct DevModeArgs {
  bool dev_mode = false;
  static constexpr auto fields = std::tuple{json::field("devMode", &DevModeArgs::dev_mode)};
};

// The data folder for the call's `devMode`.
std::expected<std::filesystem::path, Json> data_folder(CommandCall& call) {
  ZELTO_TRY(a, read_args<DevModeArgs>(call));
  auto dir = config::zelto_home_dir(a.dev_mode);
  if (!dir) return std::unexpected(Json(dir.error()));
  return *dir;
}

CommandResult get_default_config(CommandCall&) {
  return Json(std::string(config::default_config_text()));
}

CommandResult get_keyboard_layout(CommandCall&) {
  auto name = platform::keyboard_layout_name();
  // Having no layout name is an answer, not a failure.
  return name ? Json(display_text(*name)) : Json();
}

CommandResult get_zelto_home_dir(CommandCall& call) {
  auto dir = data_folder(call);
  // `data_folder` has already made its error JSON, so it is passed on without wrapping.
  if (!dir) return std::unexpected(dir.error());
  return path_text(*dir);
}

CommandResult get_zelto_config_file_path(CommandCall& call) {
  ZELTO_TRY(a, read_args<DevModeArgs>(call));
  // The whole path comes from the config module, so this handler holds no file name of its own.
  auto path = config::config_file_path(a.dev_mode);
  if (!path) return std::unexpected(Json(path.error()));
  return Json(display_text(*path));
}

CommandResult get_zelto_db_file_path(CommandCall& call) {
  // The legacy file; the database of today is the database module's own.
  auto dir = data_folder(call);
  if (!dir) return std::unexpected(dir.error());
  // Only the path is built; whether the file exists is not checked.
  return path_text(*dir / "zelto.db");
}

CommandResult get_zelto_log_file_path(CommandCall&) {
  // Takes nothing from the call, so `devMode` has no say here.
  auto path = app::log_file_path();
  if (!path) return std::unexpected(Json(path.error()));
  return path_text(*path);
}

CommandResult get_cli_config_set_overrides(CommandCall&) {
  auto text = config::env_text("ZELTO_CONFIG_SET_OVERRIDES");
  // The text is handed over in one piece, not split into its pairs.
  return text ? Json(*text) : Json();
}

CommandResult zelto_starter_path(CommandCall&) {
  auto exe = platform::executable_path();
  if (!exe) {
    return std::unexpected(
        Json("this Zelto's binary is unknown: the system does not name the running program"));
  }
  return path_text(*exe);
}

}  // namespace

// The strings are the names the front end calls by, so changing one here needs the same change
// there.
void register_app_commands(app::CommandRegistry& registry) {
  registry.add("get_default_config", get_default_config);
  registry.add("get_keyboard_layout", get_keyboard_layout);
  registry.add("get_zelto_home_dir", get_zelto_home_dir);
  registry.add("get_zelto_config_file_path", get_zelto_config_file_path);
  registry.add("get_zelto_db_file_path", get_zelto_db_file_path);
  registry.add("get_zelto_log_file_path", get_zelto_log_file_path);
  registry.add("get_cli_config_set_overrides", get_cli_config_set_overrides);
  registry.add("zelto_starter_path", zelto_starter_path);
}

}  // namespace zelto::commands
