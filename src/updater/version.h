#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after '-', optional build data
// after '+') and their precedence: build data is ignored, a pre-release ranks below its release,
// and pre-release identifiers compare numerically when both are numbers, else as ASCII text, a
// numeric one ranking below an alphanumeric one and a shorter list below a longer equal prefix.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
};

// None when the text is not a valid semantic version (leading zeros, empty identifiers, other
// characters, a leading "v").
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering precedence(const SemVer& a, const SemVer& b);

}  // namespace zelto::updater
