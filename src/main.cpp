#include <iostream>
#include <string>
#include <vector>

#include "src/cli/app_asker.h"
#include "src/entry/entry.h"

int main(int argc, char** argv) {
  // Arguments stay the bytes the system gave; the modes decide what must be text.
  std::vector<std::string> args(argv, argv + argc);
  zelto::cli::RelayAsker asker;
  const int code = zelto::cli::run_entry(args, asker, std::cin, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
