/*
 * Produces random bytes and UUID text with libsodium, initialising the library on first use. When
 * that fails, fill() and the UUID functions abort the process, while try_fill() returns false.
 */
#include "platform/random.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace zelto::random {
namespace {

bool sodium_ready() {
  // Runs once even with several threads. sodium_init returns 1 if the library was already
  // initialised, so only a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void ensure_sodium() {
  if (!sodium_ready()) std::abort();  // no random source: nothing secure can be made
}

std::array<unsigned char, 16> uuid_bytes() {
  ensure_sodium();
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Keeps the low four bits: 0xff becomes 0x4f.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return b;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void fill(std::span<std::byte> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

bool try_fill(std::span<std::byte> out) {
  if (!sodium_ready()) return false;
  randombytes_buf(out.data(), out.size());
  return true;
}

std::string uuid_v4() {
  auto b = uuid_bytes();
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0x0f]);
  }
  return s;
}

std::string uuid_v4_simple() {
  auto b = uuid_bytes();
  std::string s;
  s.reserve(32);
  for (auto c : b) {
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 0x0f]);
  }
  return s;
}

}  // namespace zelto::random
