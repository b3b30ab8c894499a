#include "platform/machine_name.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace zelto::platform {

std::optional<std::string> machine_host_name() {
  std::array<char, 256> buf{};  // HOST_NAME_MAX is 64; room for anything longer a system allows
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  std::string name(buf.data(), ::strnlen(buf.data(), buf.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace zelto::platform
