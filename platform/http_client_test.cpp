/*
 * Checks the form encoding on fixed cases, and the two request functions against a fake provider
 * whose routes decide the answer. Where it matters what was sent, the tests look at the requests
 * the provider recorded and not only at the result. Some failure cases also check the error text,
 * because several causes could fail the same call.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fake_provider.h"

namespace zelto::platform {
namespace {

TEST(HttpClient, EncodesFormPairsInOrderAsBrowsersDo) {
  struct Case {
    FormPairs pairs;
    std::string encoded;
  };
  // The cases pin which bytes are left alone ("*" stays, "~" becomes "%7E"), that UTF-8 is encoded
  // byte by byte, and that the order is kept: "z" stays ahead of "a".
  const Case cases[] = {
      {{}, ""},
      {{{"grant_type", "refresh_token"}, {"client_id", "abc"}},
       "grant_type=refresh_token&client_id=abc"},
      {{{"a b", "c d"}}, "a+b=c+d"},
      {{{"x", "*-._~!'()+&=/?#%"}}, "x=*-._%7E%21%27%28%29%2B%26%3D%2F%3F%23%25"},
      {{{"u", "ü\n"}}, "u=%C3%BC%0A"},
      {{{"", ""}, {"z", "1"}, {"a", "2"}}, "=&z=1&a=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded(c.pairs), c.encoded);
}

TEST(HttpClient, PostsTheFormAndAnswersStatusAndBodyWhateverTheStatus) {
  testing::FakeProvider provider;
  provider.answer("/token", 418, R"({"error":"teapot"})");
  auto answer = post_form(provider.url("/token"), {{"code", "a b&c"}, {"client_id", "id"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 418);
  EXPECT_EQ(answer->body, R"({"error":"teapot"})");
  auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/token");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0]["body"], "code=a+b%26c&client_id=id");
}

TEST(HttpClient, DoesNotFollowARedirect) {
  testing::FakeProvider provider;
  // A client that followed a 307 would repeat the POST with its body, so the refresh token would
  // reach the second address; the single recorded request shows that it did not.
  provider.set_routes({{"/token", {{"status", 307}, {"location", provider.url("/elsewhere")}}},
                       {"/elsewhere", {{"status", 200}, {"body", "{}"}}}});
  auto answer = post_form(provider.url("/token"), {{"refresh_token", "r"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 307);
  EXPECT_EQ(provider.requests().size(), 1u);
}

TEST(HttpClient, RefusesAServerItsCaBundleDoesNotVouchFor) {
  testing::FakeProvider provider;
  provider.answer("/token", 200, "{}");
  unsetenv("SSL_CERT_FILE");
  auto answer = post_form(provider.url("/token"), {{"a", "b"}});
  EXPECT_FALSE(answer);
  // No recorded request means that the connection was given up before the form was sent.
  EXPECT_TRUE(provider.requests().empty());
  // A bundle that holds no CA trusts nobody.
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  EXPECT_FALSE(post_form(provider.url("/token"), {{"a", "b"}}));
}

TEST(HttpClient, AStalledServerRunsIntoTheTimeOut) {
  testing::FakeProvider provider;
  provider.set_routes({{"/token", {{"stall", true}}}});
  auto answer = post_form(provider.url("/token"), {{"a", "b"}}, std::chrono::seconds(1));
  ASSERT_FALSE(answer);
  // The word comes from libcurl's general text for a time-out, which post_form puts first in its
  // error.
  EXPECT_NE(answer.error().find("Timeout"), std::string::npos) << answer.error();
}

TEST(HttpClient, FailsOnAddressesItCannotUse) {
  // The ftp and file addresses are stopped by the list of protocols; the last one passes it and
  // fails on connecting, as nothing is expected to listen on port 1.
  for (const char* url :
       {"", "not a url", "ftp://127.0.0.1:1/x", "file:///etc/passwd", "http://127.0.0.1:1/"}) {
    auto answer = post_form(url, {{"a", "b"}});
    ASSERT_FALSE(answer) << url;
    EXPECT_FALSE(answer.error().empty()) << url;
  }
}

TEST(HttpClient, GetsOnlyOverHttpsAndFollowsRedirectsOnlyToHttps) {
  testing::FakeProvider provider;
  provider.set_routes({{"/moved", {{"status", 302}, {"location", provider.url("/file")}}},
                       {"/file", {{"status", 200}, {"body", "bytes"}}},
                       {"/plain", {{"status", 302}, {"location", "http://127.0.0.1:1/file"}}},
                       {"/big", {{"status", 200}, {"body", std::string(100, 'x')}}}});
  auto followed = get_https(provider.url("/moved"), {});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "bytes");
  auto downgraded = get_https(provider.url("/plain"), {});
  ASSERT_FALSE(downgraded);
  // Nothing is expected to listen on the target's port either, so only the text shows that the
  // redirect was refused for its scheme and not for a failed connection.
  EXPECT_NE(downgraded.error().find("Unsupported protocol"), std::string::npos)
      << downgraded.error();
  EXPECT_EQ(get_https("http://127.0.0.1:1/file", {}).error(),
            "not an https address: http://127.0.0.1:1/file");
  GetOptions small;
  // One byte less than the body of "/big", which is 100 bytes long.
  small.max_body = 99;
  EXPECT_EQ(get_https(provider.url("/big"), small).error(), "the answer is larger than 99 bytes");
  // A CA that is not the server's: the certificate check fails.
  GetOptions other_ca;
  other_ca.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_FALSE(get_https(provider.url("/file"), other_ca));
}

}  // namespace
}  // namespace zelto::platform
