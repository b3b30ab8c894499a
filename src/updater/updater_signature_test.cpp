// Semantic-version precedence and minisign signatures as made by the minisign tool.
#include <gtest/gtest.h>

#include "src/updater/minisign.h"
#include "src/updater/updater_test_support.h"
#include "src/updater/version.h"

namespace zelto::updater {
namespace {

using testing::MinisignKeys;
using testing::to_base64;

// Only neighbours are compared, so each pair tests one rule: "alpha.1" is below "alpha.beta"
// because numbers rank under words, "beta.2" below "beta.11" and "1.2.0" below "1.10.0" because
// numbers are not compared as text.
TEST(UpdaterVersion, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const std::vector<std::string> ordered = {"0.9.99",        "1.0.0-alpha",
                                            "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta",    "1.0.0-beta.2",
                                            "1.0.0-beta.11", "1.0.0-rc.1",
                                            "1.0.0",         "1.0.1",
                                            "1.2.0",         "1.10.0",
                                            "2.0.0",         "18446744073709551615.0.0"};
  // Written as i + 1 < size so that the neighbour read below is always inside the list.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_semver(ordered[i]);
    auto b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_EQ(precedence(*a, *b), std::strong_ordering::less)
        << ordered[i] << " < " << ordered[i + 1];
    // The reverse is checked too, so a comparison that always answers "less" would fail.
    EXPECT_EQ(precedence(*b, *a), std::strong_ordering::greater) << ordered[i + 1];
  }
  // Build data does not count.
  EXPECT_EQ(precedence(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")),
            std::strong_ordering::equal);
  // The last entry is one more than the largest 64-bit number, which the ordered list accepts; it
  // must be refused, not wrapped around to 0.
  for (const char* bad :
       {"", "1", "1.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0 ",
        "1.0.0.0", "1.-1.0", "1.0.0-a_b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(UpdaterSignature, VerifiesBothAlgorithmsOfTheMinisignTool) {
  MinisignKeys keys;
  auto key = parse_minisign_public_key(keys.public_key());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(keys.public_key().size(), 152u);
  // The length is given because the text holds a zero byte, where a plain C string would end: 14
  // characters, the zero and 11 more make 26.
  const std::string data = std::string("new executable\0with a zero", 26);
  for (bool legacy : {false, true}) {
    auto signature = keys.sign(data, legacy);
    EXPECT_TRUE(verify_minisign(data, signature, *key)) << legacy;
    auto changed = data;
    // Flips one bit of the last byte, which lies after the zero, so a check that stopped at the
    // zero would miss the change.
    changed.back() ^= 1;
    auto wrong = verify_minisign(changed, signature, *key);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the signature does not match the data");
  }
}

TEST(UpdaterSignature, RefusesAnotherKeyAChangedCommentAndBrokenFiles) {
  MinisignKeys keys, others;
  auto key = parse_minisign_public_key(keys.public_key());
  ASSERT_TRUE(key);
  const std::string data = "package";
  // A foreign key has its own message, distinct from that of changed data.
  auto other = verify_minisign(data, others.sign(data), *key);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "the signature was made with another key");

  // The trusted comment replaced: the data's signature holds, the global one does not.
  ASSERT_GE(sodium_init(), 0);
  auto signed_file = keys.sign(data, false, "timestamp:1 file:zelto");
  // Base64 text is longer than what it encodes, so its size is enough for the buffer; the real
  // length is cut to afterwards.
  std::string decoded(signed_file.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              signed_file.data(), signed_file.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  decoded.resize(length);
  auto at = decoded.find("file:zelto");
  ASSERT_NE(at, std::string::npos);
  // Both names have 10 characters, so the rest of the file keeps its place and only the comment
  // differs.
  decoded.replace(at, 10, "file:other");
  auto comment = verify_minisign(data, to_base64(decoded), *key);
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error(), "the trusted comment's signature does not verify");

  // Empty, not base64, cut off after the first line, and with all four lines but contents too
  // short.
  for (const std::string& bad :
       {std::string(""), std::string("not base64!"), to_base64("untrusted comment: x\n"),
        to_base64("untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n")}) {
    EXPECT_FALSE(verify_minisign(data, bad, *key)) << bad;
  }
  // Among these are a comment with no key line and a key line with no comment.
  for (const std::string& bad :
       {std::string(""), to_base64("untrusted comment: x\n"), to_base64("RWQf+BSROCXB2w7J\n"),
        to_base64(
            "untrusted comment: x\nRUQf+BSROCXB2w7JRp5WfOMNH9aGOrkDEwYIW19tdeWTuhDt5LEBHCGc\n")}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace zelto::updater
