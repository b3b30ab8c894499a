#pragma once
// The native side's fixed list of the actions a window can perform: `zelto action list` prints it,
// and `zelto action run` falls back to starting the application only for a name in it.
#include <span>
#include <string_view>

namespace zelto::cli {

struct ActionEntry {
  std::string_view name;
  std::string_view description;
};

// The 86 rows, in their fixed order.
std::span<const ActionEntry> action_table();

// The row whose name equals `name` byte for byte, or nullptr.
const ActionEntry* find_action(std::string_view name);

}  // namespace zelto::cli
