/*
 * Lets environment values through only as valid UTF-8, so callers can trim them as text.
 */
#include "src/config/text.h"

#include "base/utf8.h"
#include "platform/process_environment.h"

namespace zelto::config {

std::optional<std::string> env_text(const std::string& name) {
  auto value = platform::env_value(name);
  if (!value || !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

}  // namespace zelto::config
