/*
 * Derives the data folder from the profile folder and the configuration file from that, unless
 * ZELTO_CONFIG_PATH names one. The functions build on each other, and errors travel up as text.
 */
#include "src/config/paths.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/process_environment.h"
#include "src/config/text.h"

namespace zelto::config {

std::expected<std::filesystem::path, std::string> zelto_home_dir(bool development) {
  auto profile = platform::profile_folder();
  if (!profile) return std::unexpected(std::string("Could not determine home directory"));
  return *profile / (development ? ".zelto-dev" : ".zelto");
}

std::expected<std::string, std::string> config_file_path(bool development) {
  if (auto value = env_text("ZELTO_CONFIG_PATH")) {
    // A view into `value`, so it is copied into a string before `value` goes out of scope.
    const auto trimmed = utf8::trim_white_space(*value);
    // Taken as given, whatever the development flag says; a blank value falls back to the data
    // folder.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto home = zelto_home_dir(development);
  if (!home) return std::unexpected(std::move(home.error()));
  return (*home / "zelto.config").string();
}

std::expected<std::string, std::string> resolve_config_path() {
  auto path = config_file_path(false);
  if (!path) {
    return std::unexpected(fmt::format("Error determining config file path: {}", path.error()));
  }
  return path;
}

}  // namespace zelto::config
