#pragma once
// Folders only their owner may enter, made safely also in a folder that other users can write to.
#include <expected>
#include <filesystem>
#include <system_error>

namespace zelto::platform {

// Creates the folder with mode 0700 (its missing parents with the usual mode). An existing entry of
// that name is accepted only when it is a real folder (not a link) owned by this user; its mode is
// then set to 0700.
std::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder);

}  // namespace zelto::platform
