/*
 * Splits the NUL-separated command line that /proc keeps for this process into strings.
 */
#include "platform/own_arguments.h"

#include <fstream>
#include <iterator>

namespace zelto::platform {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each NUL ends one argument, so two in a row give an empty argument, which is kept.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace zelto::platform
