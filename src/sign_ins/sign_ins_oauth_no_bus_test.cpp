// Without a session bus the keyring refuses the tokens: the sign-in still succeeds and keeps them
// in memory for the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>

#include "platform/socket.h"
#include "src/sign_ins/oauth.h"
#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/store.h"
#include "tests/fake_provider.h"

namespace zelto::sign_ins {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Initialised before main runs, so the address is in the environment before a test can open a
// connection to the bus.
const bool kNoBus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelto-no-bus", 1);
  unsetenv("DISPLAY");
  return true;
}();

TEST(OAuthSignInWithoutKeyring, SucceedsWithTheTokensInMemory) {
  zelto::testing::FakeProvider fake;
  fake.answer("/token", 200, R"({"access_token":"acc","refresh_token":"ref"})");
  TempFolder folder;
  Changes changes;
  SignIns store(folder.path(), platform::SecretStore(), changes.callback());
  Provider provider{fake.url("/authorize"), fake.url("/token"), "c", std::nullopt, {}, "oauth2"};

  // Carries the address from the sign-in's thread to this one; a promise takes one value, so a
  // second opening would throw.
  std::promise<std::string> opened;
  SignInOptions options;
  options.open_url = [&](const std::string& address) -> std::expected<void, std::string> {
    opened.set_value(address);
    return {};
  };
  // sign_in waits for the browser's request, which this test sends itself, so it has to run on
  // another thread.
  auto result = std::async(std::launch::async,
                           [&] { return sign_in(store, "https://forge.test", provider, options); });
  const auto address = opened.get_future().get();
  std::smatch port, state;
  // The address carries the redirect address percent-encoded: %3A is the colon before the port and
  // %2F the slash after it.
  ASSERT_TRUE(std::regex_search(address, port, std::regex("127\\.0\\.0\\.1%3A([0-9]+)%2F")));
  ASSERT_TRUE(std::regex_search(address, state, std::regex("state=([0-9a-f]{32})")));
  auto browser = platform::connect_loopback(static_cast<std::uint16_t>(std::stoi(port[1])), 5s);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->write_all("GET /?code=c&state=" + state[1].str() + " HTTP/1.1\r\n\r\n"));

  auto got = result.get();
  ASSERT_TRUE(got) << got.error();
  // The last member says that the keyring does not hold the token, so the store file lists no
  // sign-in while the store itself still does.
  EXPECT_EQ(*got, (SignInStatus{"https://forge.test", std::nullopt, false}));
  EXPECT_EQ(store.list_sign_ins(), std::vector{*got});
  EXPECT_EQ(read_file(store.store_path()), "{}");
  auto read = store.read_secret_blocking("https://forge.test");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, "acc");
  EXPECT_EQ(changes.count(), 1u);
}

}  // namespace
}  // namespace zelto::sign_ins
