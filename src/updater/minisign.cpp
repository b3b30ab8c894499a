/*
 * Decodes minisign key and signature files and checks a signature over a block of data. Both
 * inputs go through the same steps: base64 to file text, file text to lines, then the base64 line
 * to raw bytes of a fixed layout. verify_minisign takes the key parse_minisign_public_key produced
 * and succeeds only after two Ed25519 checks, one over the data and one over the signature with
 * its trusted comment.
 */
#include "src/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace zelto::updater {

namespace {

std::optional<std::string> from_base64(std::string_view text) {
  // Room for the decoded bytes plus slack for an incomplete group: 56 characters give 56 / 4 * 3 +
  // 3 = 45 bytes, of which a 42-byte key uses 42. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot parse and still reports
  // success, so the end must be compared too. No characters are ignored: a line feed inside the
  // text makes it invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The file's lines, a carriage return before each line feed dropped, empty last line left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file) {
  auto file = from_base64(base64_file);
  if (!file) return std::unexpected(std::string("the public key is not base64"));
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key is not a minisign public key file"));
  auto raw = from_base64(lines[1]);
  // Layout: 2 bytes of algorithm, 8 of key id, 32 of key, 42 in all.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  MinisignPublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_minisign(std::string_view data,
                                                 std::string_view base64_signature_file,
                                                 const MinisignPublicKey& key) {
  // A negative result is failure; 1 only means the library was initialised before, so repeated
  // calls are fine.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not start"));
  auto file = from_base64(base64_signature_file);
  if (!file) return std::unexpected(std::string("the signature is not base64"));
  auto lines = lines_of(*file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  auto raw = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  // Layout: 2 bytes of algorithm, 8 of key id, 64 of signature, 74 in all. The exact size keeps
  // the fixed offsets below in range.
  if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected("unknown signature algorithm " + std::string(algorithm));
  if (std::memcmp(raw->data() + 2, key.id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);

  // Declared outside the branch because `data` becomes a view of it and is read after the branch
  // ends.
  std::string signed_bytes;
  if (algorithm == "ED") {
    signed_bytes.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    data = signed_bytes;
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the data"));

  // The trusted comment is bound to the signature by the global signature.
  std::string comment(lines[2].substr(kTrusted.size()));
  // The signed message is the 64 signature bytes followed by the comment text without its "trusted
  // comment: " prefix; any other composition would fail to verify.
  std::string globally_signed(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  globally_signed += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(globally_signed.data()),
                                  globally_signed.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment's signature does not verify"));
  return {};
}

}  // namespace zelto::updater
