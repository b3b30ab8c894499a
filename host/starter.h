#pragma once
// The command-line starter: `bin/zelto` in the data folder, a POSIX sh script that runs this very
// executable with the arguments it was given, so a shell can call `zelto` without knowing where the
// application is installed. Rewritten at every host start.
#include <expected>
#include <filesystem>
#include <string>

namespace zelto::host {

// The script's text for `executable`.
std::string starter_script(const std::filesystem::path& executable);

// Writes `bin/zelto` below `data_dir` (creating `bin`) with mode 0755.
std::expected<std::filesystem::path, std::string> write_starter(
    const std::filesystem::path& data_dir, const std::filesystem::path& executable);

}  // namespace zelto::host
