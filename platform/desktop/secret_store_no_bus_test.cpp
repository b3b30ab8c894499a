#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop/secret_store.h"

namespace zelto::platform {
namespace {

// Before anything reaches D-Bus: a session bus address whose socket does not exist, and no display
// that could start one.
const bool kNoBus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelto-no-bus", 1);
  unsetenv("DISPLAY");
  return true;
}();

TEST(SecretStoreWithoutBus, EveryCallFails) {
  SecretStore store;
  EXPECT_FALSE(store.write("https://forge.test#access", "tok"));
  auto read = store.read("https://forge.test#access");
  ASSERT_FALSE(read);
  EXPECT_FALSE(read.error().empty());
  EXPECT_FALSE(store.remove("https://forge.test#access"));
}

}  // namespace
}  // namespace zelto::platform
