// Test support for the pairing tests: machine ids from a seed and whole files read and written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/p2p/p2p.h"

namespace zelto::pairing::testing {

// The id of the machine whose secret key is `seed` followed by zeros.
inline p2p::EndpointId id_of(std::uint8_t seed) {
  p2p::SecretKey key{};
  key[0] = seed;
  return p2p::endpoint_id_of(key);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `bytes` as the whole of `path`, making its folder first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zelto::pairing::testing
