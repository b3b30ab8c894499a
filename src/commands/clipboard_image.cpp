/*
 * Takes a pasted image as base64 text, decodes it strictly, writes it under a random name into a
 * folder private to the user and returns the path. Nothing touches the disk until the whole text
 * has decoded. Saving and pruning both first make sure of the folder and its parent, and pruning
 * knows its files by the prefix that saving gives them. The image's bytes are not examined; the
 * extension rests on the request alone.
 */
#include "src/commands/clipboard_image.h"

#include <fmt/format.h>

#include <array>

#include "base/expected.h"
#include "platform/owner_only_file.h"
#include "platform/private_folder.h"
#include "platform/process_environment.h"
#include "platform/random.h"
#include "platform/unix_socket.h"
#include "src/commands/app.h"
#include "src/dispatcher/record_args.h"

namespace zelto::commands {

namespace fs = std::filesystem;

namespace {

// Maps a byte to its six-bit value, or to -1 outside the alphabet: 'A' is 0, 'a' is 26, '0' is 52
// and '/' is 63. The element type is explicitly signed because plain `char` may be unsigned, and
// -1 would then not test below zero.
constexpr std::array<signed char, 256> kSymbolValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return values;
}();

}  // namespace

// Works in two passes: the first checks symbols and padding, so the second can rely on well-formed
// quartets. White space and line breaks are errors too, and an empty text gives no bytes. "TWE="
// gives "Ma", while "TWF=" fails at offset 2 because its last symbol sets a bit that no byte
// takes.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  // The first symbol that is no base64 symbol, with the padding's place checked on the way.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') {
      // "QQ=" ends up here: the "=" stands in a fitting place but the length is no multiple of 4.
      if (text.size() % 4 != 0 && i % 4 >= 2)
        return std::unexpected(std::string("Invalid padding"));
      // Padding fills only the last one or two places of the last quartet.
      bool in_last_quartet = text.size() % 4 == 0 && i + 4 >= text.size() && i % 4 >= 2;
      if (!in_last_quartet)
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, i));
      ++padding;
      continue;
    }
    // Once padding has begun only another "=" may follow, so "QQ=A" fails at offset 3.
    if (padding > 0 || kSymbolValues[byte] < 0)
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, i));
  }
  if (text.size() % 4 != 0)
    return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  // From here every quartet holds at least two symbols: padding was only let into places 3 and 4.
  std::string out;
  // An upper bound: padding makes the result one or two bytes shorter.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t quartet = 0;
    int symbols = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      auto byte = static_cast<unsigned char>(text[i + j]);
      if (byte == '=') break;
      // The first symbol lands in bits 23 to 18 and the fourth in bits 5 to 0, which puts the
      // three output bytes at shifts 16, 8 and 0.
      quartet |= static_cast<std::uint32_t>(kSymbolValues[byte]) << (18 - 6 * j);
      ++symbols;
    }
    out.push_back(static_cast<char>(quartet >> 16));
    if (symbols >= 3) out.push_back(static_cast<char>(quartet >> 8));
    if (symbols == 4) out.push_back(static_cast<char>(quartet));
    // Bits of the last symbol that no output byte takes must be zero.
    std::uint32_t leftover = symbols == 2   ? (quartet & 0xffff)
                             : symbols == 3 ? (quartet & 0xff)
                                            : 0;
    if (leftover != 0) {
      // For "QR==" this is 1, the "R": its value 17 is 010001, and the low four bits, 0001, are
      // left over.
      std::size_t last = i + static_cast<std::size_t>(symbols) - 1;
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                         static_cast<unsigned char>(text[last]), last));
    }
  }
  return out;
}

// Every request other than the two JPEG spellings, even "JPG", becomes "png", so the requested
// text itself never gets into a file name.
std::string_view pasted_image_extension(std::string_view requested) {
  return requested == "jpeg" || requested == "jpg" ? "jpg" : "png";
}

// Relative or empty variables are passed over. The runtime folder belongs to one user by
// convention, whereas a temporary folder may be shared, so there the uid keeps the users' folders
// apart.
fs::path pasted_images_folder() {
  auto runtime = platform::env_value("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/')
    return fs::path(*runtime) / "quarv.zelto" / "pasted-images";
  auto tmp = platform::env_value("TMPDIR");
  fs::path base = tmp && !tmp->empty() && tmp->front() == '/' ? fs::path(*tmp) : fs::path("/tmp");
  return base / fmt::format("quarv.zelto-{}", platform::current_uid()) / "pasted-images";
}

std::expected<fs::path, std::string> save_pasted_image(const fs::path& folder,
                                                       std::string_view base64_data,
                                                       std::string_view extension) {
  auto bytes = decode_base64_strict(base64_data);
  if (!bytes) return std::unexpected(fmt::format("Failed to decode image data: {}", bytes.error()));
  auto failed = [](const std::string& why) {
    return std::unexpected(fmt::format("Failed to write image to temp file: {}", why));
  };
  // The folder's parent first: a link or a stranger's folder there is refused as well.
  if (auto made = platform::create_private_folder(folder.parent_path()); !made)
    return failed(made.error().message());
  if (auto made = platform::create_private_folder(folder); !made)
    return failed(made.error().message());
  // A fresh id for each paste keeps a new image from overwriting one whose path was handed out
  // earlier.
  auto path = folder / fmt::format("{}{}.{}", kPastedImagePrefix, random::uuid_v4_simple(),
                                   pasted_image_extension(extension));
  if (auto written = write_owner_only_file(path, *bytes); !written)
    return failed(written.error().message());
  return path;
}

// Works as far as it can and reports nothing. Age plays no part: every regular file with the
// prefix goes, so paths handed out earlier stop working.
void prune_pasted_images(const fs::path& folder) {
  // Only a folder this user owns and nobody else may enter; making it here is harmless.
  if (!platform::create_private_folder(folder.parent_path()) ||
      !platform::create_private_folder(folder))
    return;
  std::error_code ec;
  // The error-code form makes an unreadable folder end the pruning quietly instead of throwing.
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e;
    // Looks at the entry itself, so a link with a fitting name is neither followed nor removed.
    auto status = it->symlink_status(e);
    if (e || !fs::is_regular_file(status)) continue;
    if (!it->path().filename().string().starts_with(kPastedImagePrefix)) continue;
    // The error is ignored, so one file that cannot be removed does not keep the rest.
    fs::remove(it->path(), e);
  }
}

namespace {

struct SaveImageArgs {
  std::string base64_data;
  std::string extension;
  static constexpr auto fields = std::tuple{json::field("base64Data", &SaveImageArgs::base64_data),
                                            json::field("extension", &SaveImageArgs::extension)};
};

}  // namespace

void register_clipboard_image_commands(app::CommandRegistry& registry) {
  registry.add("save_clipboard_image_to_file", [](app::CommandCall& call) -> app::CommandResult {
    ZELTO_TRY(a, read_args<SaveImageArgs>(call));
    auto saved = save_pasted_image(pasted_images_folder(), a.base64_data, a.extension);
    if (!saved) return std::unexpected(app::Json(saved.error()));
    return app::Json(display_text(saved->string()));
  });
}

}  // namespace zelto::commands
