#pragma once
// The arguments this process was started with, the program first, as the system keeps them.
#include <string>
#include <vector>

namespace zelto::platform {

// Empty when the system does not tell them.
std::vector<std::string> own_arguments();

}  // namespace zelto::platform
