#pragma once
// Where the per-user data folder and the configuration file are.
#include <expected>
#include <filesystem>
#include <string>

namespace zelto::config {

// The per-user data folder: ".zelto" in the user's profile folder, ".zelto-dev" with the
// development flag. Creates nothing. Fails with "Could not determine home directory".
std::expected<std::filesystem::path, std::string> zelto_home_dir(bool development);

// The configuration file: ZELTO_CONFIG_PATH trimmed when that is valid text and not blank, else
// "zelto.config" in the data folder.
std::expected<std::string, std::string> config_file_path(bool development);

// config_file_path for the command line (never the development folder). On failure the text is the
// whole message for the user: "Error determining config file path: {}".
std::expected<std::string, std::string> resolve_config_path();

}  // namespace zelto::config
