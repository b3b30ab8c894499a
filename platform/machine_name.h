#pragma once
// The machine's name as other machines and the host's clients see it.
#include <optional>
#include <string>

namespace zelto::platform {

// The system's host name, cut at the first NUL; none when the call fails or the name is empty.
std::optional<std::string> machine_host_name();

}  // namespace zelto::platform
