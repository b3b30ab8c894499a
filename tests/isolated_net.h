#pragma once
// Test support for end-to-end tests that open the application's own peer-to-peer endpoint: the test
// executable runs itself again under tests/isolated_net (a network namespace with only loopback
// up), so that no discovery packet ever leaves the machine. Listing the tests needs no namespace.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zelto::testing {

inline const bool kInIsolatedNet = [] {
  if (std::getenv("ZELTO_ISOLATED_NET") != nullptr) return true;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  const std::string wrapper = std::string(ZELTO_SOURCE_DIR) + "/tests/isolated_net";
  args.push_back(wrapper);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  args.emplace_back(self, static_cast<std::size_t>(n));
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != '\0') continue;
    std::string arg = all.substr(start, i - start);
    if (arg.starts_with("--gtest_list_tests")) return false;
    if (!first) args.push_back(std::move(arg));
    first = false;
    start = i + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(wrapper.c_str(), argv.data());
  std::perror("tests/isolated_net");
  std::_Exit(77);
}();

}  // namespace zelto::testing
