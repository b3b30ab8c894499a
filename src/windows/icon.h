#pragma once
// The application icon embedded in the executable: the windows' icon list and the tray.
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

// The application icon embedded in the executable: every size (16 to 512 pixels) as PNG files,
// and the large one alone.
std::vector<std::string> application_icon_pngs();
std::optional<std::string> application_icon_png();

}  // namespace zelto::app
