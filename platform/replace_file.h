#pragma once
// Replacing a file's contents in one step: a reader sees the old file or the new one, never half of
// either, and a failed write leaves the old file whole.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace zelto::platform {

// Writes `bytes` to a new file beside the file `path` names and renames it over that file. A
// symbolic link is followed to the file it names (the link stays); that file keeps its mode (and,
// where allowed, its owner). A file that did not exist gets 0666 narrowed by the umask.
std::expected<void, std::error_code> replace_file_contents(const std::filesystem::path& path,
                                                           std::string_view bytes);

}  // namespace zelto::platform
