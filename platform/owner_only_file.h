#pragma once
// Files that hold tokens, keys or lists of machines: readable and writable by their owner alone,
// and replaced in one step so a reader never sees half a file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zelto {

// Writes `bytes` to a temporary file beside `path` (the target's name, a dot, 32 random hexadecimal
// digits and ".new"), created exclusively with mode 0600, flushed to disk, then renamed over the
// target; the folder is flushed too. Missing parent folders are created with mode 0700. On failure
// the temporary file is gone and the target is untouched.
std::expected<void, std::error_code> write_owner_only_file(const std::filesystem::path& path,
                                                           std::string_view bytes);

}  // namespace zelto
