/*
 * Tests the token work on top of the store: asking a provider's token endpoint, keeping the
 * answer, renewing a token near its expiry and signing out. A fake provider plays the endpoint and
 * records the requests, so a test can check both what was sent and that nothing was. The fixture's
 * clock is a variable that the stores read through a callback, which lets a test step past an
 * expiry without waiting. Most tests save a sign-in with an expiry relative to that clock, ask for
 * the stored credential, and then check the credential, keyring, log and change events.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/desktop/keyring_testing.h"
#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/store.h"
#include "src/sign_ins/tokens.h"
#include "tests/fake_provider.h"

namespace zelto::sign_ins {
namespace {

using platform::testing::output_of;
using namespace testing;

// Reads past the store, straight from the keyring; an item that doesn't exist gives an empty
// string.
std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

// Turns the three kinds of answer into one line of text, so the table of cases can hold plain
// strings. A dash marks an absent optional: an access token "a" alone gives "Tokens a - -".
std::string describe(const TokenAnswer& answer) {
  if (auto* t = std::get_if<Tokens>(&answer))
    return "Tokens " + t->access + " " + t->refresh.value_or("-") + " " +
           (t->expires_in ? std::to_string(*t->expires_in) : "-");
  if (auto* r = std::get_if<Rejected>(&answer)) return "Rejected " + r->message;
  return "Failed " + std::get<Failed>(answer).message;
}

class TokenWork : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_log()->clear();
    // Built here rather than in the member's initialiser, so the token address is that of this
    // test's own fake endpoint.
    provider = test_provider(fake.url("/token"));
  }
  std::unique_ptr<SignIns> open() {
    // Reads the clock anew on each call, so a store that is already open sees the time move when a
    // test changes it. The value is atomic because stores are also used from several threads at
    // once.
    return std::make_unique<SignIns>(folder.path(), platform::SecretStore(), changes.callback(),
                                     [this] { return now.load(); });
  }
  // The pairs of the n-th request the token endpoint got.
  std::string request_body(std::size_t n) { return fake.requests().at(n)["body"]; }

  zelto::testing::FakeProvider fake;
  Provider provider;
  TempFolder folder;
  Changes changes;
  std::atomic<std::uint64_t> now{1'000'000};
};

TEST_F(TokenWork, ClassifiesTheEndpointsAnswers) {
  // The cases fix an order of precedence. A non-empty access token wins, even with status 400 and
  // an error beside it. Next, an error member with status 200, 400 or 401 means rejected, and its
  // description, even an empty one, is preferred to its code. With 403 or 500 an error is merely a
  // failure. An empty refresh token counts as none. A known member of the wrong type, such as a
  // lifetime given as a string, a negative or a fraction, spoils the whole answer just as broken
  // JSON does.
  const std::pair<std::pair<int, const char*>, const char*> cases[] = {
      {{200, R"({"access_token":"a","refresh_token":"r","expires_in":3600})"}, "Tokens a r 3600"},
      {{200, R"({"access_token":"a","refresh_token":"","x":[1]})"}, "Tokens a - -"},
      {{400, R"({"access_token":"a","error":"ignored"})"}, "Tokens a - -"},
      {{200, R"({"access_token":"","error":"invalid_grant"})"}, "Rejected invalid_grant"},
      {{400, R"({"error":"invalid_grant","error_description":"Bad code."})"}, "Rejected Bad code."},
      {{401, R"({"error":"e","error_description":""})"}, "Rejected "},
      {{400, R"({"error":""})"}, "Rejected "},
      {{500, R"({"error":"server_error"})"}, "Failed the token endpoint answered 500"},
      {{403, R"({"error":"denied"})"}, "Failed the token endpoint answered 403"},
      {{200, R"({})"}, "Failed the token endpoint answered 200"},
      {{307, R"({})"}, "Failed the token endpoint answered 307"},
      {{200, R"({"access_token":"a","expires_in":"3600"})"},
       "Failed the token endpoint answered 200 with something that is not JSON"},
      {{200, R"({"access_token":"a","expires_in":-1})"},
       "Failed the token endpoint answered 200 with something that is not JSON"},
      {{200, R"({"access_token":"a","expires_in":1.5})"},
       "Failed the token endpoint answered 200 with something that is not JSON"},
      {{200, R"({"access_token":5})"},
       "Failed the token endpoint answered 200 with something that is not JSON"},
      {{502, "<html>Bad gateway</html>"},
       "Failed the token endpoint answered 502 with something that is not JSON"},
      {{200, R"({"access_token":"a"} x)"},
       "Failed the token endpoint answered 200 with something that is not JSON"},
      {{200, R"(["a"])"}, "Failed the token endpoint answered 200 with something that is not JSON"},
  };
  for (const auto& [answer, want] : cases) {
    // Replaces the answer of the round before, so one endpoint serves the whole table.
    fake.answer("/token", answer.first, answer.second);
    EXPECT_EQ(describe(request_tokens({{"grant_type", "refresh_token"}}, provider)), want)
        << answer.second;
  }
}

TEST_F(TokenWork, SendsTheGrantThenTheClientsPairs) {
  fake.answer("/token", 200, R"({"access_token":"a"})");
  request_tokens({{"grant_type", "authorization_code"}, {"code", "c d"}}, provider);
  // An empty secret differs from an absent one: it is sent as a pair with no value, while the
  // request before this has no such pair.
  provider.client_secret = "";
  request_tokens({{"grant_type", "refresh_token"}}, provider);
  provider.client_secret = "s&t";
  request_tokens({{"grant_type", "refresh_token"}}, provider);
  // The body is form-encoded, so the space in "c d" becomes a plus sign, and further down the
  // ampersand in "s&t" becomes %26 instead of starting a new pair.
  EXPECT_EQ(request_body(0), "grant_type=authorization_code&code=c+d&client_id=client-1");
  EXPECT_EQ(request_body(1), "grant_type=refresh_token&client_id=client-1&client_secret=");
  EXPECT_EQ(request_body(2), "grant_type=refresh_token&client_id=client-1&client_secret=s%26t");
}

TEST_F(TokenWork, ARedirectIsNotFollowed) {
  // The redirect's target would answer with a valid token, so following it would show up as
  // "Tokens a - -". The count of one request shows that the target was not even asked.
  fake.set_routes({{"/token", {{"status", 307}, {"body", "{}"}, {"location", fake.url("/other")}}},
                   {"/other", {{"status", 200}, {"body", R"({"access_token":"a"})"}}}});
  EXPECT_EQ(describe(request_tokens({}, provider)), "Failed the token endpoint answered 307");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TokenWork, AnUnreachableEndpointFailsWithTheClientsText) {
  // Nothing is expected to listen on port 1, so the connection itself fails. The text comes from
  // the HTTP client and is therefore only checked for not being empty.
  provider.token_url = "https://127.0.0.1:1/token";
  auto answer = request_tokens({}, provider);
  ASSERT_TRUE(std::holds_alternative<Failed>(answer));
  EXPECT_FALSE(std::get<Failed>(answer).message.empty());
}

TEST_F(TokenWork, KeepTokensStoresTheAnswerWithItsExpiry) {
  auto store = open();
  // The last argument is the refresh token held so far. The answer brings its own, "ref", which
  // takes precedence over "old". With the clock at 1,000,000 a lifetime of 3600 gives the expiry
  // 1,003,600.
  auto kept = keep_tokens(*store, {"acc", "ref", 3600}, provider, "https://forge.test", "old");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, (SignInStatus{"https://forge.test", std::nullopt, true}));
  EXPECT_EQ(kept->second, (Credential{"oauth2", "acc"}));
  EXPECT_EQ(store->entry("https://forge.test")->sign_in.expires_at, 1'003'600u);
  EXPECT_EQ(lookup("https://forge.test#refresh"), "ref");
  // Without a refresh token the earlier one stays; without a lifetime there is no expiry; an
  // expiry beyond the clock's range saturates instead of wrapping round to the past.
  ASSERT_TRUE(keep_tokens(*store, {"acc2", std::nullopt, std::nullopt}, provider,
                          "https://forge.test", "old"));
  EXPECT_EQ(lookup("https://forge.test#refresh"), "old");
  EXPECT_FALSE(store->entry("https://forge.test")->sign_in.expires_at);
  // A plain 64-bit sum of 1,000,000 and the largest value would wrap to 999,999, a moment already
  // past, and the new token would look as if it had run out.
  ASSERT_TRUE(keep_tokens(*store, {"acc3", std::nullopt, UINT64_MAX}, provider,
                          "https://forge.test", std::nullopt));
  EXPECT_EQ(store->entry("https://forge.test")->sign_in.expires_at, UINT64_MAX);
  // Keeping tokens announces nothing; the caller gets the new status back as the first half of the
  // result.
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(TokenWork, RenewsOnlyWithinTheMarginAndKeepsTheOldRefreshToken) {
  auto store = open();
  fake.answer("/token", 200, R"({"access_token":"new","expires_in":3600})");
  // With 121 seconds left the token is one second outside the margin, so it is served as it is and
  // the endpoint gets no request.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 121}, "old", "r-old"));
  auto credential = stored_credential(*store, "https://forge.test", std::nullopt);
  EXPECT_EQ(credential, (Credential{"oauth2", "old"}));
  EXPECT_TRUE(fake.requests().empty());

  // Exactly 120 seconds left is inside the margin, so the limit itself belongs to the renewal
  // side.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 120}, "old", "r-old"));
  // The user name doesn't match "oauth2", yet the credential is given: a sign-in made through a
  // provider serves whatever name is asked for.
  credential = stored_credential(*store, "https://forge.test", "anyone");
  EXPECT_EQ(credential, (Credential{"oauth2", "new"}));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(request_body(0), "grant_type=refresh_token&refresh_token=r-old&client_id=client-1");
  EXPECT_EQ(lookup("https://forge.test#access"), "new");
  // The answer brought no refresh token, so the old one must survive the save. A save without one
  // would delete it and make this renewal the last.
  EXPECT_EQ(lookup("https://forge.test#refresh"), "r-old");
  EXPECT_EQ(store->entry("https://forge.test")->sign_in.expires_at, now + 3600);

  fake.answer("/token", 200, R"({"access_token":"newer","refresh_token":"r-new"})");
  // The expiry equals the clock, so the token has already run out; with a refresh token it can
  // still be renewed.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now}, "new", "r-old"));
  EXPECT_EQ(stored_credential(*store, "https://forge.test", std::nullopt),
            (Credential{"oauth2", "newer"}));
  EXPECT_EQ(lookup("https://forge.test#refresh"), "r-new");
  // The answer named no lifetime, so the expiry is cleared. Had the old one stayed, the new token
  // would count as run out at once.
  EXPECT_FALSE(store->entry("https://forge.test")->sign_in.expires_at);
  EXPECT_EQ(changes.count(), 0u) << "a renewal announces nothing";
  // Token values must not reach the log, whichever logger wrote the record.
  for (const auto& r : recorded_log()->records())
    for (const char* token : {"r-old", "r-new", "newer"})
      EXPECT_EQ(r.text.find(token), std::string::npos) << r.text;
}

TEST_F(TokenWork, TwoRequestsAtOnceRenewOnce) {
  auto store = open();
  fake.answer("/token", 200, R"({"access_token":"new","expires_in":3600})");
  // Five seconds left is well inside the margin, so both threads find a token that needs renewing.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 5}, "old", "r"));
  std::optional<Credential> first, second;
  std::thread a([&] { first = stored_credential(*store, "https://forge.test", std::nullopt); });
  std::thread b([&] { second = stored_credential(*store, "https://forge.test", std::nullopt); });
  a.join();
  b.join();
  // Either thread may be the one that renews. The other has to see the new expiry of 1,003,600,
  // far outside the margin, and use the new token. Working on from the old entry would lead to a
  // second request, which with a provider that replaces refresh tokens could be rejected and sign
  // the user out.
  EXPECT_EQ(first, (Credential{"oauth2", "new"}));
  EXPECT_EQ(second, (Credential{"oauth2", "new"}));
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(TokenWork, ARejectedRefreshSignsOut) {
  auto store = open();
  fake.answer("/token", 400, R"({"error":"invalid_grant"})");
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 10}, "acc", "ref"));
  // Ten seconds of validity are left, but a rejection ends the sign-in at once, unlike a failed
  // request, which leaves the token in use.
  EXPECT_FALSE(stored_credential(*store, "https://forge.test", std::nullopt));
  EXPECT_EQ(lookup("https://forge.test#access"), "");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
  EXPECT_EQ(read_file(store->store_path()), "{}");
  ASSERT_EQ(changes.count(), 1u);
  // The event carries the list after the removal, which is empty here.
  EXPECT_TRUE(changes.seen[0].empty());
  EXPECT_EQ(
      recorded_log()
          ->matching("zelto_lib::sign_ins",
                     "https://forge.test: the refresh was rejected (invalid_grant); signed out")
          .size(),
      1u);
}

TEST_F(TokenWork, AFailedRenewalServesTheTokenUntilItRunsOut) {
  auto store = open();
  fake.answer("/token", 503, "{}");
  // Sixty seconds left is inside the margin, so a renewal is tried, but the token is still good
  // when the attempt fails.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 60}, "acc", "ref"));
  EXPECT_EQ(stored_credential(*store, "https://forge.test", std::nullopt),
            (Credential{"oauth2", "acc"}));
  EXPECT_EQ(
      recorded_log()
          ->matching(
              "zelto_lib::sign_ins",
              "https://forge.test: the token could not be renewed: the token endpoint answered 503")
          .size(),
      1u);
  // The clock now equals the expiry, and that already counts as run out.
  now += 60;  // run out: no credential, but the sign-in stays for the next try
  EXPECT_FALSE(stored_credential(*store, "https://forge.test", std::nullopt));
  EXPECT_TRUE(store->store_has_sign_in("https://forge.test"));
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(TokenWork, ATokenThatRanOutWithoutRefreshTokenSignsOut) {
  auto store = open();
  // Thirty seconds left is inside the margin, but there is no refresh token to renew with.
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, now + 30}, "acc", std::nullopt));
  EXPECT_EQ(stored_credential(*store, "https://forge.test", std::nullopt),
            (Credential{"oauth2", "acc"}))
      << "still valid: served although not renewable";
  // Again the clock lands exactly on the expiry. This time nothing can bring a new token, so the
  // sign-in is removed and the change announced.
  now += 30;
  EXPECT_FALSE(stored_credential(*store, "https://forge.test", std::nullopt));
  EXPECT_FALSE(store->store_has_sign_in("https://forge.test"));
  EXPECT_EQ(changes.count(), 1u);
  EXPECT_EQ(
      recorded_log()
          ->matching("zelto_lib::sign_ins",
                     "https://forge.test: the token ran out and cannot be renewed; signed out")
          .size(),
      1u);
  // Without a refresh token there is nothing to send, so the endpoint is not asked in either call.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TokenWork, StoredCredentialPicksTheKeyByUserName) {
  auto store = open();
  ASSERT_TRUE(store->save_sign_in("https://git.test", {TypedUser{"ann"}, std::nullopt}, "pw-ann",
                                  std::nullopt));
  // A typed sign-in can carry its user name in the key, so two users of one host are kept side by
  // side.
  ASSERT_TRUE(store->save_sign_in("https://bob@git.test", {TypedUser{"bob"}, std::nullopt},
                                  "pw-bob", std::nullopt));
  ASSERT_TRUE(
      store->save_sign_in("https://forge.test", {provider, std::nullopt}, "tok", std::nullopt));
  const std::tuple<const char*, std::optional<std::string>, std::optional<Credential>> cases[] = {
      {"https://git.test", std::nullopt, Credential{"ann", "pw-ann"}},
      {"https://git.test", "ann", Credential{"ann", "pw-ann"}},
      {"https://git.test", "bob", Credential{"bob", "pw-bob"}},
      {"https://git.test", "carl", std::nullopt},
      {"https://forge.test", "carl", Credential{"oauth2", "tok"}},
      {"https://none.test", std::nullopt, std::nullopt},
  };
  for (const auto& [origin, user, want] : cases)
    EXPECT_EQ(stored_credential(*store, origin, user), want) << origin << " " << user.value_or("-");
}

TEST_F(TokenWork, SignOutTakesOnlyCanonicalKeys) {
  auto store = open();
  ASSERT_TRUE(store->save_sign_in("https://forge.test", {provider, std::nullopt}, "a", "r"));
  // A trailing slash or a capital letter makes the key not canonical. Such a key is ignored, not
  // tidied up into the one that exists.
  sign_ins_sign_out(*store, "https://forge.test/");
  sign_ins_sign_out(*store, "https://Forge.test");
  EXPECT_TRUE(store->store_has_sign_in("https://forge.test"));
  EXPECT_EQ(changes.count(), 0u);

  // No sign-in: the secrets of the origin go all the same, and nothing is announced.
  output_of(
      "printf stale | secret-tool store --label=x service zelto name 'https://none.test#access'");
  // The secret put into the keyring above has no entry in the store, like one left over from an
  // earlier run. Signing out must delete it even so.
  sign_ins_sign_out(*store, "https://none.test");
  EXPECT_EQ(lookup("https://none.test#access"), "");
  EXPECT_EQ(changes.count(), 0u);

  sign_ins_sign_out(*store, "https://forge.test");
  EXPECT_FALSE(store->store_has_sign_in("https://forge.test"));
  EXPECT_EQ(lookup("https://forge.test#access"), "");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
  EXPECT_EQ(read_file(store->store_path()), "{}");
  ASSERT_EQ(changes.count(), 1u);
  EXPECT_EQ(to_json(changes.seen[0]).dump(), "[]");
}

// The whole-request time-out of token requests: a stalled endpoint fails after 30 s.
TEST_F(TokenWork, AStalledEndpointFailsAtTheTimeOut) {
  // The endpoint takes the request but doesn't complete an answer, so a limit on connecting alone
  // would not end the wait.
  fake.set_routes({{"/token", {{"stall", true}}}});
  // The steady clock is not affected by changes to the system time during the long wait.
  auto start = std::chrono::steady_clock::now();
  auto answer = request_tokens({}, provider);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<Failed>(answer)) << describe(answer);
  EXPECT_NE(std::get<Failed>(answer).message.find("Timeout"), std::string::npos);
  // One second of tolerance below the 30. The lower bound shows that the request really waited and
  // didn't fail early for another reason.
  EXPECT_GE(took, std::chrono::seconds(29));
}

}  // namespace
}  // namespace zelto::sign_ins
