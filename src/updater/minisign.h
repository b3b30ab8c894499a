#pragma once
// minisign signatures checked with libsodium. The public key and the signature each come as the
// base64 text of the whole file minisign writes (comment lines included). Key ids must match;
// algorithm "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 hash; the global signature
// over the signature and its trusted comment must verify as well.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelto::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file);

// Success, or why the signature does not hold for the data.
std::expected<void, std::string> verify_minisign(std::string_view data,
                                                 std::string_view base64_signature_file,
                                                 const MinisignPublicKey& key);

}  // namespace zelto::updater
