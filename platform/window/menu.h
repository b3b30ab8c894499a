#pragma once
// A page's native menu objects: menus, submenus, items, check items and predefined items, kept in
// the resource table and drawn by the GTK backend when a menu pops up. Internal to the window
// layer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/app.h"

namespace zelto::window {

struct MenuNode {
  enum class Kind { menu, submenu, item, check, predefined };
  // The editing actions a predefined item runs on the window's webview, and the separator.
  enum class Predefined { separator, copy, cut, paste, select_all, undo, redo };

  Kind kind = Kind::item;
  std::string id;  // what a click sends on the handler
  std::string text;
  bool enabled = true;
  bool checked = false;     // check items
  std::string accelerator;  // shown beside the text, e.g. "CmdOrCtrl+Shift+C"
  Predefined predefined = Predefined::separator;
  std::optional<Channel> handler;
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus

  bool holds_items() const { return kind == Kind::menu || kind == Kind::submenu; }
};

// The menu's kind by its name in calls ("Menu", "Submenu", "MenuItem", "Icon", "Check",
// "Predefined"); Icon items are plain items here.
std::optional<MenuNode::Kind> menu_kind(std::string_view name);
// A predefined item by name; the ones outside the editing set are not made.
std::optional<MenuNode::Predefined> predefined_item(std::string_view name);

// The place of a popup in the window, physical pixels; none: at the pointer.
struct MenuPlace {
  double x = 0, y = 0;
};

}  // namespace zelto::window
