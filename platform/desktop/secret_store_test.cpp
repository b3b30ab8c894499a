/*
 * Checks SecretStore against the libsecret command-line tool on one shared keyring, so the item
 * layout (attributes service and name) is proved from both sides. The tests also pin down the
 * three outcomes of a read: a value, an empty optional for a missing item, and an error when the
 * keyring is locked.
 */
#include "platform/desktop/secret_store.h"

#include <gtest/gtest.h>

#include "platform/desktop/keyring_testing.h"

namespace zelto::platform {
namespace {

using testing::output_of;

TEST(SecretStore, SharesItsItemsWithSecretTool) {
  SecretStore store;
  ASSERT_EQ(store.service(), "zelto");
  ASSERT_TRUE(store.write("https://forge.test#access", "tok-1"));
  // A second write under the same name must replace the first; the space and the non-ASCII letter
  // show that the value survives unaltered.
  ASSERT_TRUE(store.write("https://forge.test#access", "tok 2 ü"));
  EXPECT_EQ(output_of("secret-tool lookup service zelto name 'https://forge.test#access'"),
            "tok 2 ü");
  // One item per name: replacing does not leave the old one behind.
  EXPECT_EQ(output_of("secret-tool search --all service zelto name 'https://forge.test#access' "
                      "2>/dev/null | grep -c '^secret = '"),
            "1\n");

  output_of("printf 'from tool' | secret-tool store --label=x service zelto name 'typed#access'");
  auto read = store.read("typed#access");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "from tool");

  ASSERT_TRUE(store.remove("typed#access"));
  // Absence is a successful read holding an empty optional, so the outer result is asserted before
  // the inner one is looked at.
  read = store.read("typed#access");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
  EXPECT_TRUE(store.remove("typed#access")) << "a missing item is no failure";

  // Another service's item of the same name is not ours.
  output_of("printf other | secret-tool store --label=x service other name 'mine#access'");
  read = store.read("mine#access");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(*read);
}

TEST(SecretStore, ALockedKeyringIsAFailureNotAMissingSecret) {
  SecretStore store;
  ASSERT_TRUE(store.write("locked#access", "kept"));
  // The item exists at this point, so reporting it as missing would wrongly tell a caller that no
  // secret was ever stored.
  ASSERT_TRUE(testing::lock_default_collection());
  auto read = store.read("locked#access");
  EXPECT_FALSE(read.has_value()) << "answered " << (read && *read ? **read : "none");
  // Unlocked again without a prompt, the same item reads as before.
  ASSERT_TRUE(testing::unlock_default_collection());
  read = store.read("locked#access");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "kept");
}

}  // namespace
}  // namespace zelto::platform
