#pragma once
// Where the application's log file is.
#include <expected>
#include <filesystem>
#include <string>

namespace zelto::app {

// `$XDG_STATE_HOME/zelto/logs`, or `~/.local/state/zelto/logs`; none without a home folder.
std::expected<std::filesystem::path, std::string> log_folder();
// `zelto.log` in the log folder.
std::expected<std::filesystem::path, std::string> log_file_path();

}  // namespace zelto::app
