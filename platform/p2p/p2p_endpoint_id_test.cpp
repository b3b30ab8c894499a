// The text forms of endpoint ids: what this machine writes and what it accepts from others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/p2p/p2p.h"

namespace zelto::p2p {
namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

const EndpointId kId = endpoint_id_of(SecretKey{1, 2, 3, 4, 5, 6, 7, 8});

TEST(EndpointIdText, Base32IsTheRfcAlphabetWithoutPadding) {
  // RFC 4648 test vector "foobar" -> "MZXW6YTBOI", carried over a 32-byte id: the first six bytes
  // fix the first ten digits.
  EndpointId id{'f', 'o', 'o', 'b', 'a', 'r'};
  std::string text = endpoint_id_to_base32(id);
  EXPECT_EQ(text.size(), 52u);
  EXPECT_EQ(text.substr(0, 10), "mzxw6ytboi");
  EXPECT_EQ(endpoint_id_to_base32(EndpointId{}), std::string(52, 'a'));
  EndpointId ones;
  ones.fill(0xff);
  EXPECT_EQ(endpoint_id_to_base32(ones), std::string(51, '7') + "q");  // last digit: 4 zero bits
}

TEST(EndpointIdText, StrictReaderTable) {
  const std::string hex = endpoint_id_to_hex(kId);
  const std::string b32 = endpoint_id_to_base32(kId);
  std::string bad_tail = b32;
  bad_tail.back() = bad_tail.back() == 'a' ? 'b' : static_cast<char>(bad_tail.back() + 1);
  // Two small-order points, which are valid encodings that no key made here can have.
  EndpointId identity{1};  // y = 1: the neutral element
  EndpointId order2{};
  order2.fill(0xff);
  order2[0] = 0xec;
  order2[31] = 0x7f;  // y = -1
  const std::string order2_hex = endpoint_id_to_hex(order2);

  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"64 lowercase hex", hex, true},
      {"the same in upper case", upper(hex), false},
      {"52 base32 digits, lower case", b32, true},
      {"52 base32 digits, upper case", upper(b32), true},
      {"base32 with non-zero trailing bits", bad_tail, false},
      {"base32 with padding", b32 + "====", false},
      {"53 base32 digits", b32 + "a", false},
      {"51 base32 digits", b32.substr(0, 51), false},
      {"a base32 digit out of the alphabet", "1" + b32.substr(1), false},
      {"63 hex digits", hex.substr(0, 63), false},
      {"65 hex digits", hex + "0", false},
      {"64 characters that are not hex", std::string(64, 'g'), false},
      {"hex with a space", " " + hex.substr(1), false},
      {"the all-zero key", std::string(64, '0'), false},
      {"the all-zero key in base32", std::string(52, 'a'), false},
      {"the neutral point", endpoint_id_to_hex(identity), false},
      {"the point of order 2", order2_hex, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto id = endpoint_id_from_text(c.text);
    EXPECT_EQ(id.has_value(), c.accepted) << c.what << ": " << c.text;
    if (id && c.accepted) {
      EXPECT_EQ(*id, kId) << c.what;
    }
  }
}

TEST(EndpointIdText, KeyFileReaderStillTakesEitherCase) {
  EXPECT_EQ(endpoint_id_from_hex(upper(endpoint_id_to_hex(kId))), kId);
}

TEST(EndpointIdText, EveryMadeKeyPassesBothForms) {
  for (int i = 0; i < 32; ++i) {
    EndpointId id = endpoint_id_of(generate_secret_key());
    EXPECT_EQ(endpoint_id_from_text(endpoint_id_to_hex(id)), id);
    EXPECT_EQ(endpoint_id_from_text(endpoint_id_to_base32(id)), id);
  }
}

}  // namespace
}  // namespace zelto::p2p
