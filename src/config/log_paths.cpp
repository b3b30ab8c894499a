/*
 * Works out where the log goes, from XDG_STATE_HOME or else the home folder; the paths are only
 * computed, and no folder is created here.
 */
#include "src/config/log_paths.h"

#include "platform/process_environment.h"

namespace zelto::app {

std::expected<std::filesystem::path, std::string> log_folder() {
  // XDG asks for an absolute path; a relative one is ignored.
  if (auto state = platform::env_value("XDG_STATE_HOME");
      state && !state->empty() && std::filesystem::path(*state).is_absolute()) {
    return std::filesystem::path(*state) / "zelto" / "logs";
  }
  auto home = platform::profile_folder();
  if (!home)
    return std::unexpected(std::string("The log folder is unknown: no home folder is known."));
  return *home / ".local" / "state" / "zelto" / "logs";
}

std::expected<std::filesystem::path, std::string> log_file_path() {
  auto dir = log_folder();
  // The folder's error is passed on unchanged.
  if (!dir) return std::unexpected(dir.error());
  return *dir / "zelto.log";
}

}  // namespace zelto::app
