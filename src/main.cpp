#include <cstdio>
#include <cstring>

#include "zelto_version.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zelto %s\n", ZELTO_VERSION);
    return 0;
  }
  std::printf("zelto %s\n", ZELTO_VERSION);
  return 0;
}
