#pragma once
// Folders only their owner may enter, made safely also in a folder that other users can write to.
#include <expected>
#include <filesystem>
#include <system_error>

namespace zelto::platform {

// Creates the folder with mode 0700 (its missing parents as create_owner_only_folders does). An
// existing entry of that name is accepted only when it is a real folder (not a link) owned by this
// user; its mode is then set to 0700.
std::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder);

// Creates each missing folder of the path with mode 0700; folders that exist keep their mode (they
// are the user's). Fails when a part of the path is not a folder.
std::expected<void, std::error_code> create_owner_only_folders(const std::filesystem::path& folder);

// Gives an existing file mode 0600, or creates it empty with that mode; a link is not followed.
std::expected<void, std::error_code> make_owner_only_file(const std::filesystem::path& file);

}  // namespace zelto::platform
