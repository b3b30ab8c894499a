#include "platform/window/open_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zelto::window {
namespace {

namespace fs = std::filesystem;

bool desktop_name(const fs::path& p) {
  std::string name = p.filename().string();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char ch) { return std::tolower(ch); });
  return name.size() > 8 && name.ends_with(".desktop");
}

}  // namespace

std::optional<std::string> refusal_to_open(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  auto status = fs::status(resolved, ec);
  if (ec || fs::is_directory(status)) return std::nullopt;
  constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  bool program = fs::is_regular_file(status) && (status.permissions() & exec) != fs::perms::none;
  if (program || desktop_name(path) || desktop_name(resolved))
    return fmt::format("Not allowed to open {}: it is a program", path);
  return std::nullopt;
}

}  // namespace zelto::window
