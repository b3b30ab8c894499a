/*
 * These tests feed literal byte strings to the UTF-8 functions and compare the results with
 * hand-written text. The same kinds of fault (overlong forms, surrogates, values past U+10FFFF,
 * broken and cut sequences) come back for conversion and for validation, so a change to the shared
 * decoding shows up in several tests.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>
#include <vector>

namespace zelto::utf8 {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyReplacesEachIllFormedPrefixOnce) {
  // Some literals are split in two because a hex escape takes as many hex digits as follow:
  // "\xFFb" would be read as a single escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC0\xAF", R + R},                  // overlong: neither byte starts a sequence
      {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE0\xA0"
       "A",
       R + "A"},  // a broken start is one fault, whatever its length
      {"\xF0\x9F\x98"
       "A\xF0\x9F",
       R + "A" + R},
      {"\x80\x80", R + R},  // stray continuation bytes
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy(bytes), text) << bytes;
}

TEST(Utf8, ACutAtTheEndIsDroppedOrReplacedAsAsked) {
  // The two cases that begin with FF differ in the mode alone. That earlier fault makes
  // `drop_if_first_fault` replace the cut end, while `drop` still removes it.
  const std::tuple<std::string, CutEnd, std::string> cases[] = {
      {"a\xF0\x9F\x98", CutEnd::replace, "a" + R},
      {"a\xF0\x9F\x98", CutEnd::drop, "a"},
      {"a\xF0\x9F\x98", CutEnd::drop_if_first_fault, "a"},
      {"\xFF"
       "a\xF0\x9F\x98",
       CutEnd::drop, R + "a"},
      {"\xFF"
       "a\xF0\x9F\x98",
       CutEnd::drop_if_first_fault, R + "a" + R},
      {"a\xF0\x9F"
       "b",
       CutEnd::drop, "a" + R + "b"},  // broken in the middle, not cut
      {"a\xF0", CutEnd::drop, "a"},
  };
  for (const auto& [bytes, cut, text] : cases) {
    EXPECT_EQ(lossy(bytes, cut), text) << bytes << " " << static_cast<int>(cut);
  }
}

TEST(Utf8, StepsByCodePointAsLossyCountsThem) {
  // The euro sign takes offsets 1 to 3, and the broken three-byte start takes 4 and 5, so "b" is
  // at 6.
  const std::string bytes =
      "a\xE2\x82\xAC\xE0\xA0"
      "b\xF0\x9F";
  std::size_t at = 0;
  std::u32string got;
  while (at < bytes.size()) got.push_back(next_lossy(bytes, at));
  EXPECT_EQ(got, U"a\u20AC\uFFFDb\uFFFD");

  char32_t cp = 0;
  EXPECT_EQ(sequence_at(bytes, 1, cp), 3u);
  EXPECT_EQ(cp, U'\u20AC');
  EXPECT_EQ(sequence_at(bytes, 4, cp), 0u);  // broken
  EXPECT_EQ(sequence_at(bytes, 8, cp), 0u);  // cut by the end

  std::string out;
  // One code point for each encoded length, from one byte to four.
  for (char32_t c : std::u32string_view(U"a\u00E9\u20AC\U0001F600")) append(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAndChecksValidity) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The bare byte 85 has the number of a white-space code point but is ill-formed alone, so it
  // stays. U+200B is well-formed but lacks the White_Space property.
  for (const auto& c :
       std::vector<Case>{{"", ""},
                         {" \t\n\v\f\r", ""},
                         {"\u0085\u00a0a b\u1680\u2000\u200a", "a b"},
                         {"\u2028\u2029\u202f\u205f\u3000x", "x"},
                         {"\u200bx\u200b", "\u200bx\u200b"},  // not white space
                         {" \xff ", "\xff"},
                         {"\xc2", "\xc2"},
                         {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong spaces
                         {"\x85x", "\x85x"}}) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  }
  EXPECT_TRUE(is_valid("plain \u00e9\u20ac\U0001F3B2\U0010FFFF"));
  // In order: an impossible lead, two overlong forms, a surrogate, a value above U+10FFFF and a
  // cut sequence.
  for (const std::string bad :
       {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    EXPECT_FALSE(is_valid(bad)) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace zelto::utf8
