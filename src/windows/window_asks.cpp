#include "src/windows/window_asks.h"

#include "src/windows/window.h"

namespace zelto::commands {

bool AppQuestionWindows::is_open(std::string_view label) const {
  return app_.window(label).has_value();
}

std::optional<std::string> AppQuestionWindows::focused_or_any() const {
  if (auto w = focused_or_any_window(app_)) return w->label();
  return std::nullopt;
}

void AppQuestionWindows::emit_to(std::string_view label, std::string_view event,
                                 const nlohmann::json& payload) {
  app_.emit_to(label, event, payload);
}

}  // namespace zelto::commands
