#pragma once
// Whether a file is held open by a process, as the system's process folders show.
#include <filesystem>

namespace zelto::platform {

// True when a process whose descriptors this process may see has `path` open. The descriptors of
// processes of other users cannot be read and are not looked at.
bool file_held_open(const std::filesystem::path& path);

}  // namespace zelto::platform
