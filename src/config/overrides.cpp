/*
 * Reads "key = value" text into a map in one pass over the lines, skipping what is not a setting
 * instead of reporting it.
 */
#include "src/config/overrides.h"

#include "base/utf8.h"

namespace zelto::config {

ConfigMap parse_override_lines(std::string_view text) {
  ConfigMap map;
  std::size_t pos = 0;
  // The bound includes text.size(), so a last line without a line feed is read; empty text gives
  // one blank line, which is skipped.
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    // Split at the first "=": "a = b=c" gives the key "a" and the value "b=c".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const auto key = utf8::trim_white_space(line.substr(0, eq));
    if (key.empty()) continue;
    // The value may be empty, and a "#" after it belongs to it: "a = 1 # x" stores "1 # x".
    map.insert_or_assign(std::string(key),
                         std::string(utf8::trim_white_space(line.substr(eq + 1))));
  }
  return map;
}

}  // namespace zelto::config
