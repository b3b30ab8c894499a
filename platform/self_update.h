#pragma once
// Replacing the running executable with a new one, and the executable's path as it was when the
// process started: once the file is replaced, /proc/self/exe names the old, deleted file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::platform {

// The executable's real path read when the process was loaded (none when the system did not
// tell it then).
const std::optional<std::filesystem::path>& startup_executable_path();

// Writes `bytes` beside `executable` as a new file (created exclusively, mode 0755, synced to
// disk) and renames it over `executable`, then syncs the folder. Either the old or the new file is
// there at every moment; a failure leaves no new file behind. The error is the system's text with
// the step that failed.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes);

}  // namespace zelto::platform
