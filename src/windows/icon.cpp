#include "src/windows/icon.h"

#include <assets/zelto_icon_assets.h>
#include <fmt/format.h>

#include "platform/window/assets.h"

namespace zelto::app {

std::vector<std::string> application_icon_pngs() {
  std::vector<std::string> out;
  auto table = assets::zelto_icon_assets();
  for (std::string_view name : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "icon"}) {
    const auto* asset = window::find_asset(table, fmt::format("/icons/{}.png", name));
    if (!asset) continue;
    if (auto png = window::decode_asset(*asset)) out.push_back(std::move(*png));
  }
  return out;
}

std::optional<std::string> application_icon_png() {
  auto table = assets::zelto_icon_assets();
  const auto* asset = window::find_asset(table, "/icons/icon.png");
  if (!asset) return std::nullopt;
  return window::decode_asset(*asset);
}

}  // namespace zelto::app
