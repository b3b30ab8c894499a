#pragma once
// Identifiers from the system's random source.
#include <cstddef>
#include <span>
#include <string>

namespace zelto::random {

// Fills the buffer with bytes from the system's random source.
void fill(std::span<std::byte> out);

// The same for callers that report a missing random source as a failure of their own: false, and
// nothing filled, when the source cannot be used. `fill` ends the process instead.
[[nodiscard]] bool try_fill(std::span<std::byte> out);

// A random version-4 UUID in its 36-character lowercase hyphenated form.
std::string uuid_v4();

// A random version-4 UUID as 32 lowercase hexadecimal digits without hyphens (tokens, temp names).
std::string uuid_v4_simple();

}  // namespace zelto::random
