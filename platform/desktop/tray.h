#pragma once
// The tray icon: a StatusNotifierItem (through libayatana-appindicator) with a menu of plain
// items. It needs GTK (its menu is a GTK menu) and a tray host on the desktop: the session bus's
// org.kde.StatusNotifierWatcher must report a registered host, or the item would show nowhere.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::desktop {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string title;                    // also the tooltip: the item's tooltip is not supported
  std::optional<std::string> icon_png;  // the icon as a PNG file's bytes
  std::vector<TrayMenuItem> items;      // enabled, without accelerators, in this order
  std::function<void(const std::string& item_id)> on_item;  // on the UI thread
};

class Tray {
 public:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  ~Tray();  // the item leaves the tray
  const std::string& id() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the session bus has a StatusNotifierWatcher with a registered host; the reason when not.
std::expected<void, std::string> tray_host_available();

// On the GTK UI thread. Fails with "no tray on this desktop (no StatusNotifierWatcher)" when the
// desktop has no tray host.
std::expected<std::unique_ptr<Tray>, std::string> create_tray(TrayOptions options);

}  // namespace zelto::desktop
