#pragma once
// The plain "key = value" reading of configuration text that `zelto config get` merges: defaults,
// then the file, then the --set values. The front end has its own, richer reader.
#include <map>
#include <string>
#include <string_view>

namespace zelto::config {

using ConfigMap = std::map<std::string, std::string, std::less<>>;

// Every "key = value" line of the text (trimmed; blank lines, lines starting with "#", lines
// without
// "=" and lines with an empty key skipped); a later line replaces an earlier one with the same key.
ConfigMap parse_override_lines(std::string_view text);

}  // namespace zelto::config
