/*
 * Checks the sign-in store from both sides: through its own methods, and through the JSON file and
 * the keyring it leaves behind. The fixture hands each test a new temporary folder and change
 * recorder and empties the shared log record first. A test opens a store on that folder, after
 * writing the file itself where loading is the subject, and then compares the listing, the file
 * text, the keyring items and the number of change events. Opening a second store on the same
 * folder plays the part of a restart. Tokens belong in the keyring and the rest in the file, so
 * most checks look at the two separately.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop/keyring_testing.h"
#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/store.h"
#include "src/sign_ins/tokens.h"

namespace zelto::sign_ins {
namespace {

using platform::testing::output_of;
using namespace testing;

// Asks the keyring through the command line tool, so a wrong value can't be hidden by what the
// store holds in memory. A missing item gives an empty string, which is how the tests see a
// deletion. The name goes between single quotes in the shell command and so must not contain one
// itself.
std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

class SignInStore : public ::testing::Test {
 protected:
  // The log record lives as long as the process. Without this, records of an earlier test would
  // count towards the tests that expect exactly one match.
  void SetUp() override { recorded_log()->clear(); }
  std::unique_ptr<SignIns> open() {
    // The clock is fixed, so results don't depend on the day of the run. It stands 225,600 seconds
    // before the expiry of 1,767,225,600 that the first test saves. The callback points into this
    // fixture, which outlives the stores because they are locals of the test bodies.
    return std::make_unique<SignIns>(folder.path(), platform::SecretStore(), changes.callback(),
                                     [] { return std::uint64_t{1'767'000'000}; });
  }
  TempFolder folder;
  Changes changes;
};

TEST_F(SignInStore, SavesTokensToTheKeyringAndTheRestToTheFileInItsExactLayout) {
  auto store = open();
  // The three saved sign-ins cover the optional parts of the file layout: a provider with a client
  // secret and an expiry, one with no scopes and no expiry, and a typed user name.
  auto with_secret = test_provider();
  with_secret.client_secret = "public-secret";
  auto port_provider = test_provider();
  port_provider.scopes.clear();
  EXPECT_TRUE(
      store->save_sign_in("https://forge.test", {with_secret, 1'767'225'600}, "acc-1", "ref-1"));
  EXPECT_TRUE(store->save_sign_in("https://forge.test:8443", {port_provider, std::nullopt}, "acc-2",
                                  std::nullopt));
  EXPECT_TRUE(store->save_sign_in("https://me@git.example", {TypedUser{"me"}, std::nullopt},
                                  "pass word", std::nullopt));

  EXPECT_EQ(lookup("https://forge.test#access"), "acc-1");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "ref-1");
  EXPECT_EQ(lookup("https://me@git.example#access"), "pass word");
  // The comparison is byte for byte, so member order and white space count. A change to the
  // sign-ins saved above needs the same change in the fixture file.
  auto text = read_file(store->store_path());
  EXPECT_EQ(text,
            read_file(std::string(ZELTO_SOURCE_DIR) + "/tests/fixtures/sign_ins/sign-ins.json"));
  EXPECT_EQ(file_mode(store->store_path()), 0600u);
  // The client secret "public-secret" is missing from this list because it belongs to the
  // provider's data in the file. Only access and refresh tokens, and typed passwords, have to stay
  // out of it.
  for (const char* token : {"acc-1", "ref-1", "acc-2", "pass word"})
    EXPECT_EQ(text.find(token), std::string::npos) << token;

  EXPECT_EQ(store->list_sign_ins(),
            (std::vector<SignInStatus>{{"https://forge.test", std::nullopt, true},
                                       {"https://forge.test:8443", std::nullopt, true},
                                       {"https://me@git.example", "me", true}}));
  EXPECT_EQ(to_json(store->list_sign_ins())[2].dump(),
            R"({"origin":"https://me@git.example","persistent":true,"username":"me"})");
  EXPECT_EQ(changes.count(), 0u) << "saving runs no change step";

  // What was saved loads again as it was.
  auto again = open();
  EXPECT_EQ(again->list_sign_ins(), store->list_sign_ins());
  // The listing shows neither scopes nor expiry, so the whole sign-in is compared as well.
  EXPECT_EQ(again->entry("https://forge.test")->sign_in, (SignIn{with_secret, 1'767'225'600}));
}

TEST_F(SignInStore, ASaveWithoutRefreshTokenDeletesTheOldOne) {
  auto store = open();
  ASSERT_TRUE(
      store->save_sign_in("https://forge.test", {test_provider(), std::nullopt}, "a1", "r1"));
  // Proves that the refresh token was there before. Otherwise the empty lookup at the end would
  // also pass if it had never been stored.
  ASSERT_EQ(lookup("https://forge.test#refresh"), "r1");
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {test_provider(), std::nullopt}, "a2",
                                  std::nullopt));
  EXPECT_EQ(lookup("https://forge.test#access"), "a2");
  // A refresh token left over from the first save would be paired with an access token it doesn't
  // belong to.
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
}

TEST_F(SignInStore, AnEmptyStoreIsAnEmptyObjectAndSendsNothingAtStart) {
  auto store = open();
  EXPECT_TRUE(store->list_sign_ins().empty());
  EXPECT_EQ(to_json(store->list_sign_ins()).dump(), "[]");
  // Nothing was saved, so the file is written by a direct call. The file is an object keyed by
  // origin and therefore "{}", while the listing is an array and gives "[]".
  store->write_sign_ins_file();
  EXPECT_EQ(read_file(store->store_path()), "{}");
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(SignInStore, LeavesOutOnlyTheEntriesItDoesNotMake) {
  // The members "extra" and "other" are unknown to the store. They must be skipped without costing
  // the entry its place.
  auto good =
      R"({"provider":{"authorizeUrl":"https://forge.test/a","tokenUrl":"https://forge.test/t",
      "clientId":"c","scopes":[],"username":"oauth2","extra":1},"expiresAt":5,"other":true})";
  write_file(folder.path() / "sign-ins.json",
             std::string("{") +                                                  //
                 R"("https://forge.test": {"username": "first"},)" +             // replaced below
                 R"("https://Forge.test/": )" + good + "," +                     // not canonical
                 R"("https://plain.test": {"neither": 1},)" +                    // no form
                 R"("https://typed.test": {"username": 7},)" +                   // wrong type
                 R"("https://exp.test": {"username": "u", "expiresAt": -1},)" +  // negative
                 R"("http://http.test": {"username": "u"},)" +                   // not https
                 R"("https://bad-url.test": {"provider":{"authorizeUrl":"http://x/a",
                     "tokenUrl":"https://x/t","clientId":"c","scopes":[],"username":"u"}},)" +
                 R"("https://me@typed.test": {"username": "me"},)" + R"("https://forge.test": )" +
                 good + "}  \n\t");
  auto store = open();
  EXPECT_EQ(store->list_sign_ins(),
            (std::vector<SignInStatus>{{"https://forge.test", std::nullopt, true},
                                       {"https://me@typed.test", "me", true}}));
  auto entry = store->entry("https://forge.test");
  ASSERT_TRUE(entry);
  // The first of the two members has the typed user name form and the last has a provider, so the
  // presence of a provider tells which one was taken.
  ASSERT_TRUE(entry->sign_in.provider()) << "the last of repeated members wins";
  EXPECT_EQ(entry->sign_in.expires_at, 5u);
  for (const char* key : {"https://Forge.test/", "https://plain.test", "https://typed.test",
                          "https://exp.test", "http://http.test", "https://bad-url.test"}) {
    EXPECT_EQ(recorded_log()
                  ->matching("zelto_lib::sign_ins::store",
                             std::string(key) + ": not a sign-in Zelto makes; left out")
                  .size(),
              1u)
        << key;
  }
  // Entries left out at loading are not carried along: the next write drops them from the file
  // too.
  store->write_sign_ins_file();
  auto text = read_file(store->store_path());
  EXPECT_EQ(text.find("Forge.test"), std::string::npos);
  EXPECT_EQ(text.find("plain.test"), std::string::npos);
}

TEST_F(SignInStore, AFileThatIsNotOneObjectLoadsNothingAndIsKeptAside) {
  // In turn: no text at all, an array instead of an object, text after the object, a byte that is
  // not valid UTF-8, arrays nested 200 deep, and an entry whose unknown member brings the depth to
  // 132, two objects plus 130 arrays.
  const std::string cases[] = {"",
                               "[]",
                               "{\"https://forge.test\": {\"username\": \"u\"}} x",
                               "{\"https://a.test\": {\"username\": \"\xff\"}}",
                               std::string(200, '[') + std::string(200, ']'),
                               "{\"https://a.test\": {\"username\": \"u\", \"deep\": " +
                                   std::string(130, '[') + std::string(130, ']') + "}}"};
  for (const auto& text : cases) {
    // Removes the copy kept by the round before, so that finding one below proves this round made
    // it.
    std::filesystem::remove(folder.path() / "sign-ins.json.unreadable");
    write_file(folder.path() / "sign-ins.json", text);
    auto store = open();
    EXPECT_TRUE(store->list_sign_ins().empty()) << text.substr(0, 40);
    EXPECT_EQ(read_file(folder.path() / "sign-ins.json.unreadable"), text);
    EXPECT_EQ(file_mode(folder.path() / "sign-ins.json.unreadable"), 0600u);
  }
  // 128 levels still read.
  write_file(folder.path() / "sign-ins.json",
             "{\"https://a.test\": {\"username\": \"u\", \"deep\": " + std::string(126, '[') +
                 std::string(126, ']') + "}}");
  EXPECT_EQ(open()->list_sign_ins().size(), 1u);
}

TEST_F(SignInStore, ALockedKeyringKeepsTheSignInAndWarns) {
  auto store = open();
  ASSERT_TRUE(
      store->save_sign_in("https://forge.test", {test_provider(), std::nullopt}, "tok", "r"));
  ASSERT_TRUE(platform::testing::lock_default_collection());
  // A locked keyring gives no secret, just as a missing item does, but the two must be told apart:
  // a missing access secret removes the sign-in, while a locked keyring may open again later.
  EXPECT_FALSE(store->read_secret_blocking("https://forge.test"));
  EXPECT_EQ(
      recorded_log()
          ->matching("zelto_lib::sign_ins::store", "keychain read for https://forge.test failed: ")
          .size(),
      1u);
  EXPECT_TRUE(store->store_has_sign_in("https://forge.test"));
  EXPECT_NE(read_file(store->store_path()).find("https://forge.test"), std::string::npos);
  EXPECT_EQ(changes.count(), 0u);

  ASSERT_TRUE(platform::testing::unlock_default_collection());
  auto read = store->read_secret_blocking("https://forge.test");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, "tok");
}

TEST_F(SignInStore, AKeyringThatRefusesTheTokensKeepsThemInMemoryForThisRun) {
  auto store = open();
  ASSERT_TRUE(store->save_sign_in("https://kept.test", {test_provider(), std::nullopt}, "k", "r"));
  ASSERT_TRUE(platform::testing::lock_default_collection());
  // False reports that the keyring refused, not that the sign-in was lost. It is still listed,
  // with its persistent flag false.
  EXPECT_FALSE(store->save_sign_in("https://refused.test", {test_provider(), 7}, "acc", "ref"));
  // Unlocked before the lookups, so that their empty answers mean there is no item rather than
  // that the keyring could not be read.
  ASSERT_TRUE(platform::testing::unlock_default_collection());
  EXPECT_EQ(lookup("https://refused.test#access"), "");
  EXPECT_EQ(lookup("https://refused.test#refresh"), "");
  EXPECT_EQ(store->list_sign_ins(),
            (std::vector<SignInStatus>{{"https://kept.test", std::nullopt, true},
                                       {"https://refused.test", std::nullopt, false}}));
  auto text = read_file(store->store_path());
  EXPECT_EQ(text.find("\"https://refused.test\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"https://kept.test\""), std::string::npos) << text;
  // The keyring has just been shown to hold nothing for this origin, so both tokens can only come
  // from the store's memory.
  auto read = store->read_secret_blocking("https://refused.test");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, "acc");
  auto refresh = read_refresh_secret(*store, "https://refused.test");
  ASSERT_TRUE(refresh);
  EXPECT_EQ(*refresh, "ref");
}

TEST_F(SignInStore, AMissingAccessSecretRemovesTheSignIn) {
  auto store = open();
  ASSERT_TRUE(
      store->save_sign_in("https://forge.test", {test_provider(), std::nullopt}, "tok", "r"));
  ASSERT_TRUE(
      store->save_sign_in("https://other.test", {test_provider(), std::nullopt}, "t2", "r"));
  // Takes away the access secret alone and leaves the refresh secret, which the store then has to
  // delete itself.
  output_of("secret-tool clear service zelto name 'https://forge.test#access'");
  EXPECT_FALSE(store->read_secret_blocking("https://forge.test"));
  EXPECT_FALSE(store->store_has_sign_in("https://forge.test"));
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
  EXPECT_EQ(read_file(store->store_path()).find("https://forge.test\""), std::string::npos);
  ASSERT_EQ(changes.count(), 1u);
  EXPECT_EQ(changes.seen[0],
            (std::vector<SignInStatus>{{"https://other.test", std::nullopt, true}}));
  // An unknown key changes nothing.
  EXPECT_FALSE(store->read_secret_blocking("https://none.test"));
  EXPECT_EQ(changes.count(), 1u);
}

TEST_F(SignInStore, OriginLocksAreOnePerKeyForTheWholeRun) {
  auto store = open();
  auto a = store->origin_lock("https://a.test");
  EXPECT_EQ(a, store->origin_lock("https://a.test"));
  auto b = store->origin_lock("https://b.test");
  EXPECT_NE(a, b);
  // Holds the lock of one key while the other key is tried. If both keys shared a mutex, try_lock
  // could not succeed.
  std::unique_lock held(*a);
  EXPECT_TRUE(b->try_lock()) << "another key does not wait";
  b->unlock();
  std::atomic<bool> entered = false;
  std::thread waiter([&] {
    std::lock_guard second(*store->origin_lock("https://a.test"));
    entered = true;
  });
  // Gives the thread time to reach the lock. It must still be waiting there, as it asked the store
  // for the lock by key and got the same one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);
  // Has to come before the join, since the waiting thread can't finish while this lock is held.
  held.unlock();
  waiter.join();
  EXPECT_TRUE(entered);
}

TEST_F(SignInStore, WithoutAHomeTheSignInsLiveInAPrivateFolderOfTheTemporaryFolder) {
  // The values are copied into strings because setenv may invalidate the pointers that getenv
  // returned.
  std::string home = std::getenv("HOME");
  const char* old_tmp = std::getenv("TMPDIR");
  std::string tmp = old_tmp ? old_tmp : "";
  setenv("HOME", "", 1);
  setenv("TMPDIR", folder.path().c_str(), 1);
  auto first = sign_ins_folder();
  auto second = sign_ins_folder();
  // The environment is put back before the first expectation, so a failing ASSERT can't leave
  // later tests with an empty HOME. TMPDIR is unset again if it was not set before, which differs
  // from setting it to an empty string.
  setenv("HOME", home.c_str(), 1);
  if (old_tmp)
    setenv("TMPDIR", tmp.c_str(), 1);
  else
    unsetenv("TMPDIR");

  EXPECT_EQ(first.parent_path(), folder.path());
  auto name = first.filename().string();
  // Six characters for "zelto-" and 32 hexadecimal digits, which is 128 bits of name.
  ASSERT_EQ(name.size(), 6u + 32u) << name;
  EXPECT_TRUE(name.starts_with("zelto-"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos) << name;
  EXPECT_TRUE(std::filesystem::is_directory(first));
  EXPECT_EQ(file_mode(first), 0700u);
  EXPECT_NE(first, second) << "a folder of its own for each run";
  EXPECT_EQ(sign_ins_folder(), std::filesystem::path(home) / ".zelto");
}

}  // namespace
}  // namespace zelto::sign_ins
