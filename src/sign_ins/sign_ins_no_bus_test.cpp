#include <gtest/gtest.h>

#include <cstdlib>

#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/store.h"
#include "src/sign_ins/tokens.h"

namespace zelto::sign_ins {
namespace {

using namespace testing;

// Before anything reaches D-Bus: the session bus address names a socket that does not exist.
const bool kNoBus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelto-no-bus", 1);
  unsetenv("DISPLAY");
  return true;
}();

TEST(SignInsWithoutKeyring, KeepTheTokensInMemoryAndOutOfTheFile) {
  TempFolder folder;
  Changes changes;
  SignIns store(folder.path(), platform::SecretStore(), changes.callback());
  EXPECT_FALSE(
      store.save_sign_in("https://other.test", {test_provider(), std::nullopt}, "x", std::nullopt));
  EXPECT_FALSE(store.save_sign_in("https://forge.test", {test_provider(), 99}, "acc", "ref"));
  auto list = store.list_sign_ins();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (SignInStatus{"https://forge.test", std::nullopt, false}));
  EXPECT_EQ(read_file(store.store_path()), "{}");

  // The tokens serve from memory for this run.
  auto read = store.read_secret_blocking("https://forge.test");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, "acc");
  auto refresh = read_refresh_secret(store, "https://forge.test");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(*refresh, "ref");
  EXPECT_EQ(changes.count(), 0u);

  // Signing out forgets the tokens held in memory.
  sign_out(store, "https://forge.test");
  EXPECT_FALSE(store.store_has_sign_in("https://forge.test"));
  EXPECT_EQ(changes.count(), 1u);
}

}  // namespace
}  // namespace zelto::sign_ins
