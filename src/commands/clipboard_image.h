#pragma once
// Images pasted from the clipboard: the page hands them over as base64 text and gets back the path
// of a file holding them. The files live in a folder of this user's own and are removed at the
// next start.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

inline constexpr std::string_view kPastedImagePrefix = "zelto_paste_";

// Standard base64 with canonical padding: the length a multiple of four, at most two '=' and only
// at the end, no white space, and zero bits left over in the last symbol. The error describes the
// fault and the offset where it lies.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// "jpg" for exactly "jpeg" or "jpg", "png" for everything else.
std::string_view pasted_image_extension(std::string_view requested);

// `pasted-images` in the second start's runtime folder when there is one, else in
// `quarv.zelto-<uid>` of $TMPDIR or /tmp.
std::filesystem::path pasted_images_folder();

// Decodes the data and writes it to a new owner-only file `zelto_paste_<32 hex>.<ext>` in the
// folder (made private when missing); the answer is the file's path or the command's error text.
std::expected<std::filesystem::path, std::string> save_pasted_image(
    const std::filesystem::path& folder, std::string_view base64_data, std::string_view extension);

// Removes every regular file of the folder whose name starts with the prefix; anything that
// cannot be read or removed is passed over, silently. A folder that is not this user's private
// folder is left alone.
void prune_pasted_images(const std::filesystem::path& folder);

void register_clipboard_image_commands(app::CommandRegistry& registry);

}  // namespace zelto::commands
