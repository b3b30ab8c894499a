#pragma once
// Test support for the updater: a minisign key pair made for the run with the minisign tool, and
// signatures of files made with it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/random.h"

namespace zelto::updater::testing {

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

class MinisignKeys {
 public:
  MinisignKeys() {
    dir_ = std::filesystem::temp_directory_path() / ("zelto-minisign-" + random::uuid_v4_simple());
    std::filesystem::create_directories(dir_);
    run("minisign -G -W -p '" + (dir_ / "k.pub").string() + "' -s '" + (dir_ / "k.key").string() +
        "'");
  }
  ~MinisignKeys() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Base64 of the public key file, as the updater is configured with it.
  std::string public_key() const { return to_base64(read_all(dir_ / "k.pub")); }

  // Base64 of the signature file of `data`; `legacy` signs the bytes ("Ed"), else their hash.
  std::string sign(const std::string& data, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:zelto") const {
    auto file = dir_ / ("data-" + random::uuid_v4_simple());
    std::ofstream(file, std::ios::binary) << data;
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + (dir_ / "k.key").string() +
        "' -m '" + file.string() + "' -t '" + trusted + "' </dev/null");
    auto signature = read_all(file.string() + ".minisig");
    return to_base64(signature);
  }

 private:
  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  std::filesystem::path dir_;
};

}  // namespace zelto::updater::testing
