// The OAuth sign-in against a real loopback listener, with the fake provider on https and either
// curl following the provider's redirect as a browser would, or the test writing the browser's
// requests itself to the port of the recorded address.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/desktop/keyring_testing.h"
#include "platform/socket.h"
#include "src/sign_ins/oauth.h"
#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/store.h"
#include "src/sign_ins/tokens.h"
#include "tests/fake_provider.h"

namespace zelto::sign_ins {
namespace {

using platform::testing::output_of;
using namespace testing;
using namespace std::chrono_literals;
using Result = std::expected<SignInStatus, std::string>;

// Written out again here, so answers are compared byte for byte with text that does not come from
// the code under test.
const std::string kPageStart =
    "<!doctype html><meta charset=\"utf-8\"><title>Zelto</title><body style=\"font:16px "
    "system-ui;margin:4rem auto;max-width:30rem;text-align:center\"><p>";

std::string expected_answer(const std::string& status, const std::string& text) {
  const std::string body = kPageStart + text + "</p></body>";
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
const std::string kNothingHere = expected_answer("404 Not Found", "Nothing here.");
const std::string kTaken = expected_answer(
    "200 OK", "Zelto has the sign-in from here. You can close this tab and go back to Zelto.");
const std::string kNotCompleted = expected_answer(
    "200 OK", "The sign-in was not completed. You can close this tab and try again in Zelto.");

// Asks the keyring through another program, so what the store claims is checked from outside; a
// name without an entry gives an empty text.
std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

std::string match(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return {};
  return m[1];
}

// Everything the peer sends until it closes; "<reset>" appended when it ends with a failure.
std::string read_all(platform::Socket& socket) {
  std::string out;
  char buf[4096];
  for (;;) {
    // A read of zero bytes is the peer's orderly close, a failed read a broken connection. The
    // mark keeps the two apart, so a comparison with an empty text also proves an orderly close.
    auto n = socket.read_some(buf);
    if (!n) return out + "<reset>";
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// sign_in blocks until the browser comes back, so a test either lets curl follow the address
// (follow) or runs start(), waits in address() for the opened address, and sends the requests
// itself to the port and state read from it.
class OAuthSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    recorded_log()->clear();
    // The keyring outlives the fixture, so entries of an earlier test would otherwise be found by
    // lookup.
    output_of("secret-tool clear service zelto 2>/dev/null");
    store = std::make_unique<SignIns>(folder.path(), platform::SecretStore(), changes.callback());
    provider = Provider{fake.url("/authorize?tenant=x"),
                        fake.url("/token"),
                        "client-1",
                        "s3cret",
                        {"repo", "read:user"},
                        "oauth2"};
    // Runs on the thread of sign_in, so the list is changed under the mutex and address() is
    // woken. It reports success whether or not a browser follows.
    options.open_url = [this](const std::string& address) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      addresses.push_back(address);
      opened.notify_all();
      if (follow)
        browsers.emplace_back([this, address] {
          // curl runs on its own thread, so the opening returns at once; -L follows the redirect
          // to the loopback listener, and the mutex is taken only once the page is there.
          auto page =
              output_of("curl -s -L --cacert '" + fake.ca_file().string() + "' '" + address + "'");
          std::lock_guard lock(mutex);
          pages.push_back(page);
        });
      return {};
    };
  }
  void TearDown() override {
    // Destroying a thread that was not joined ends the program, so a test that joins early must
    // clear the list as well.
    for (auto& b : browsers) b.join();
  }

  // The origin is copied, but provider and options are read from the fixture on the other thread,
  // so set them before starting. The future's destructor waits for sign_in, so a test that leaves
  // early stays until it ends.
  std::future<Result> start(std::string origin = "https://forge.test") {
    return std::async(std::launch::async,
                      [this, origin] { return sign_in(*store, origin, provider, options); });
  }
  // The n-th address the sign-ins opened (from 0), once it is there.
  std::string address(std::size_t n) {
    // Waits until more than n addresses are recorded, so it can be called before sign_in got that
    // far; the copy is made under the lock.
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return addresses.size() > n; });
    return addresses[n];
  }
  static std::uint16_t port_of(const std::string& address) {
    return static_cast<std::uint16_t>(
        std::stoi(match(address, "redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2F")));
  }
  static std::string state_of(const std::string& address) {
    // Needs exactly 32 hexadecimal digits followed by another pair; a state of a different form
    // gives an empty text.
    return match(address, "[?&]state=([0-9a-f]{32})&");
  }
  static platform::Socket connect(std::uint16_t port) {
    auto socket = platform::connect_loopback(port, 5s);
    EXPECT_TRUE(socket) << socket.error().message;
    return socket ? std::move(*socket) : platform::Socket();
  }
  // One request as a browser sends it, and the whole answer.
  static std::string request(std::uint16_t port, const std::string& bytes) {
    auto socket = connect(port);
    EXPECT_TRUE(socket.write_all(bytes));
    return read_all(socket);
  }
  static std::string get(std::uint16_t port, const std::string& target) {
    return request(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  static bool refuses(std::uint16_t port) { return !platform::connect_loopback(port, 5s); }
  // Reads the map under the store's own mutex, because a sign_in on another thread can be adding
  // or removing its entry.
  bool pending(const std::string& origin) {
    std::lock_guard lock(store->pending_mutex);
    return store->pending.contains(origin);
  }
  // The delay keeps the token request open, which gives a test time to act between the code and
  // the tokens.
  void answer_tokens(int delay_ms = 0) {
    auto routes = nlohmann::json::object();
    routes["/token"] = {{"status", 200},
                        {"body", R"({"access_token":"acc","refresh_token":"ref"})"},
                        {"delay", delay_ms}};
    fake.set_routes(routes);
  }

  zelto::testing::FakeProvider fake;
  TempFolder folder;
  Changes changes;
  std::unique_ptr<SignIns> store;
  Provider provider;
  SignInOptions options;

  std::mutex mutex;
  std::condition_variable opened;
  std::vector<std::string> addresses;
  bool follow = false;
  std::vector<std::thread> browsers;
  std::vector<std::string> pages;
};

TEST(Pkce, VerifierAndChallengeAreBase64UrlOfRandomBytesAndTheirDigest) {
  // The example of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto a = make_pkce();
  auto b = make_pkce();
  ASSERT_TRUE(a && b);
  // 32 bytes in base64url without padding make 43 characters: 256 bits at 6 per character are
  // 42.67, rounded up.
  EXPECT_TRUE(std::regex_match(a->verifier, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(a->challenge, pkce_challenge(a->verifier));
  EXPECT_NE(a->verifier, b->verifier);
}

TEST(AuthorizationAddress, AppendsTheSevenPairsAfterTheProvidersOwnQuery) {
  Provider p{"https://Forge.test/login/oauth?tenant=x#top",
             "https://forge.test/t",
             "id&1",
             "secret",
             {"repo", "read:user"},
             "git"};
  // The host is lowercased, the ampersand in id&1 becomes %26, the two scopes are joined by a
  // plus, and the fragment stays last; pairs added after #top would not be sent to the provider.
  EXPECT_EQ(authorization_address(p, "http://127.0.0.1:5/", "st", "ch"),
            "https://forge.test/login/oauth?tenant=x&response_type=code&client_id=id%261&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F&scope=repo+read%3Auser&state=st&"
            "code_challenge=ch&code_challenge_method=S256#top");
  // Without a query of its own the address starts one with a question mark, and an empty scope
  // list still sends an empty scope.
  p.authorize_url = "https://forge.test/a";
  p.scopes = {};
  EXPECT_EQ(authorization_address(p, "r", "st", "ch"),
            "https://forge.test/a?response_type=code&client_id=id%261&redirect_uri=r&scope=&"
            "state=st&code_challenge=ch&code_challenge_method=S256");
}

TEST(CallbackRequests, TheHeadIsReadInPiecesUpToItsLimit) {
  // Reading goes in pieces of 2048 bytes. With 3000 bytes before the blank line the second piece
  // holds it and reading stops at 4096. In the third case the first carriage return is byte 2048
  // and the rest follows in the next piece, so the search must span both. Without a blank line
  // eight pieces reach 16,384.
  const std::pair<std::string, std::size_t> cases[] = {
      {"GET / HTTP/1.1\r\n\r\nbody that stays", 2048},  // one piece holds the blank line
      {std::string(3000, 'a') + "\r\n\r\n" + std::string(3000, 'b'), 4096},
      {std::string(2047, 'a') + "\r\n\r\n" + std::string(3000, 'b'), 4096},  // straddles pieces
      {std::string(20 * 1024, 'a'), 16384},
      {std::string(100, 'a'), 100},  // the stream ends
  };
  for (const auto& [input, read] : cases) {
    platform::MemoryStream stream(input);
    EXPECT_EQ(read_request_head(stream), input.substr(0, read)) << input.size();
  }
  // A peer sending one byte at a time stops just past the limit.
  platform::MemoryStream slow(std::string(17000, 'a'), 1);
  // The limit is looked at between reads, so single bytes stop exactly there, while a full piece
  // begun at 16,383 would end at 18,431, the bound the fuzz target checks.
  EXPECT_EQ(read_request_head(slow).size(), 16384u);
}

TEST(CallbackRequests, OnlyTheRightStateCountsAndTheCodeComesFirst) {
  using K = CallbackOutcome::Kind;
  // The first value of a repeated name counts: S before T passes, T before S does not. The
  // comparison minds case, and the right state alone, with neither code nor error, is still no
  // outcome. A plus decodes to a space, and %FF, which is no UTF-8, to the replacement character.
  const std::pair<std::string, std::optional<CallbackOutcome>> cases[] = {
      {"GET /?state=S&code=c HTTP/1.1\r\n\r\n", CallbackOutcome{K::code, "c"}},
      {"GET /?code=c&error=e&state=S", CallbackOutcome{K::code, "c"}},
      {"GET /x?code=a+b%2B%C3%A9&code=second&state=S", CallbackOutcome{K::code, "a b+\u00e9"}},
      {"GET /?state=S&error=e&error_description=Not+now.",
       CallbackOutcome{K::provider_error, "Not now."}},
      {"GET /?state=S&error=access_denied", CallbackOutcome{K::provider_error, "access_denied"}},
      {"GET\u3000/?state=S&code=wide-space", CallbackOutcome{K::code, "wide-space"}},
      {"GET /?state=S&code=%FF", CallbackOutcome{K::code, "\ufffd"}},
      {"GET /?state=S&state=T&code=c", CallbackOutcome{K::code, "c"}},
      {"GET /?state=T&state=S&code=c", std::nullopt},
      {"GET /?state=s&code=c", std::nullopt},
      {"GET /?code=c", std::nullopt},
      {"GET /favicon.ico HTTP/1.1", std::nullopt},
      {"GET /?state=S", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET :99999/?state=S&code=c", std::nullopt},  // does not parse
  };
  for (const auto& [head, outcome] : cases) {
    auto answer = answer_callback(head, "S");
    EXPECT_EQ(answer.outcome, outcome) << head;
    const auto& page = !outcome                             ? kNothingHere
                       : outcome->kind == K::provider_error ? kNotCompleted
                                                            : kTaken;
    EXPECT_EQ(answer.response, page) << head;
  }
}

TEST_F(OAuthSignIn, SignsInThroughTheBrowserAndTheTokenEndpoint) {
  follow = true;
  auto routes = nlohmann::json::object();
  routes["/authorize"] = {{"code", "the-code"}};
  routes["/token"] = {
      {"pkce", true},
      {"status", 200},
      {"body", R"({"access_token":"acc","refresh_token":"ref","expires_in":3600})"}};
  fake.set_routes(routes);

  // Called directly, as curl plays the browser on its own thread. Capitals, the default port and
  // the trailing slash drop out, so the sign-in is kept under the plain lowercase origin.
  auto result = sign_in(*store, "https://Forge.Test:443/", provider, options);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (SignInStatus{"https://forge.test", std::nullopt, true}));

  const auto port = port_of(addresses.at(0));
  const auto requests = fake.requests();
  // One request to the authorize address and one to the token address; the redirect in between
  // goes to the loopback listener, not to the fake.
  ASSERT_EQ(requests.size(), 2u);
  const std::string authorize = requests[0]["path"];
  EXPECT_TRUE(std::regex_match(
      authorize, std::regex("/authorize\\?tenant=x&response_type=code&client_id=client-1&"
                            "redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                            std::to_string(port) +
                            "%2F&scope=repo\\+read%3Auser&state=[0-9a-f]{32}&"
                            "code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")))
      << authorize;
  const std::string body = requests[1]["body"];
  // The redirect address has to be the same text, port included, as in the authorize request,
  // since a provider compares the two.
  EXPECT_TRUE(std::regex_match(
      body, std::regex("grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F127"
                       "\\.0\\.0\\.1%3A" +
                       std::to_string(port) +
                       "%2F&code_verifier=[A-Za-z0-9_-]{43}&client_id=client-1&"
                       "client_secret=s3cret")))
      << body;
  const auto verifier = match(body, "code_verifier=([A-Za-z0-9_-]{43})");
  // Ties the two requests together: the verifier sent with the code digests to the challenge sent
  // first.
  EXPECT_EQ(pkce_challenge(verifier), match(authorize, "code_challenge=([A-Za-z0-9_-]{43})"));

  // The curl threads fill pages, so they are joined before it is read, and the list is cleared
  // because TearDown joins what is left.
  for (auto& b : browsers) b.join();
  browsers.clear();
  EXPECT_NE(pages.at(0).find("Zelto has the sign-in from here."), std::string::npos) << pages[0];

  EXPECT_EQ(lookup("https://forge.test#access"), "acc");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "ref");
  EXPECT_NE(read_file(store->store_path()).find("\"https://forge.test\""), std::string::npos);
  ASSERT_EQ(changes.count(), 1u);
  EXPECT_EQ(changes.seen[0], store->list_sign_ins());
  EXPECT_FALSE(pending("https://forge.test"));
  EXPECT_TRUE(refuses(port));
  // Nothing of the exchange is logged.
  for (const auto& r : recorded_log()->records()) {
    EXPECT_EQ(r.text.find(state_of(addresses[0])), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("the-code"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find(verifier), std::string::npos) << r.text;
  }
}

TEST_F(OAuthSignIn, RequestsWithoutTheRightStateGetNothingAndTheWaitGoesOn) {
  answer_tokens();
  auto result = start();
  const auto opened = address(0);
  const auto port = port_of(opened);
  const auto state = state_of(opened);
  ASSERT_EQ(state.size(), 32u);

  EXPECT_EQ(get(port, "/favicon.ico"), kNothingHere);
  EXPECT_EQ(get(port, "/?code=c"), kNothingHere);
  EXPECT_EQ(get(port, "/?code=c&state=" + state.substr(1)), kNothingHere);
  EXPECT_EQ(get(port, "/?state=" + state), kNothingHere);
  // A head that never ends with a blank line is answered once 16 KiB are in.
  EXPECT_EQ(request(port, "GET /?state=no HTTP/1.1\r\nX: " + std::string(20 * 1024, 'a')),
            kNothingHere);
  // A timeout at zero seconds means that sign_in is still running: none of the requests above
  // ended the wait.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);

  // A code together with an error counts as the code.
  EXPECT_EQ(get(port, "/?code=the+code&error=e&state=" + state), kTaken);
  auto got = result.get();
  ASSERT_TRUE(got) << got.error();
  // The code arrives as the+code, is decoded to a space and encoded again for the token request,
  // so it shows up in the same form.
  EXPECT_EQ(fake.requests().at(0)["body"].get<std::string>().rfind(
                "grant_type=authorization_code&code=the+code&", 0),
            0u);
  EXPECT_TRUE(refuses(port));
}

TEST_F(OAuthSignIn, AProviderErrorFailsTheSignInWithItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"error=access_denied&error_description=The+user+said+no.", "The user said no."},
      {"error=access_denied", "access_denied"},
  };
  for (const auto& [query, text] : cases) {
    // The previous round has ended, so no other thread uses the list; emptied, it makes address(0)
    // wait for this round's address.
    addresses.clear();
    auto result = start();
    const auto opened = address(0);
    EXPECT_EQ(get(port_of(opened), std::string("/?") + query + "&state=" + state_of(opened)),
              kNotCompleted);
    auto got = result.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
    EXPECT_FALSE(pending("https://forge.test"));
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(OAuthSignIn, ConnectionsAreBoundedInTimeAndNumber) {
  answer_tokens();
  // Short enough to wait for, yet long enough to open 40 connections and exchange one request
  // before the first are closed.
  options.connection_deadline = 3s;
  auto result = start();
  const auto opened = address(0);
  const auto port = port_of(opened);

  // Of 40 idle connections, the 8 beyond the 32 served at once are closed at once, unanswered.
  std::vector<platform::Socket> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect(port));
  // An empty text and not the reset mark: the surplus connections are closed in order, with no
  // page.
  for (int i = 32; i < 40; ++i) EXPECT_EQ(read_all(idle[i]), "") << i;
  // The first ones are being served: one still takes a request and answers it.
  ASSERT_TRUE(idle[0].write_all("GET /favicon.ico HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_all(idle[0]), kNothingHere);
  // The others stay silent and are closed at the deadline, unanswered; a request that stops
  // halfway is closed the same way.
  ASSERT_TRUE(idle[1].write_all("GET /?state=" + state_of(opened) + "&code=late"));
  for (int i = 1; i < 32; ++i) EXPECT_EQ(read_all(idle[i]), "") << i;
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);

  // Their places are free again.
  EXPECT_EQ(get(port, "/?code=c&state=" + state_of(opened)), kTaken);
  auto got = result.get();
  EXPECT_TRUE(got) << got.error();
}

TEST_F(OAuthSignIn, ACancelOrANewerAttemptEndsAWaitingSignIn) {
  auto first = start();
  const auto port = port_of(address(0));
  ASSERT_TRUE(pending("https://forge.test"));

  // A newer attempt for the same origin wins.
  auto second = start("https://forge.test/");
  auto got = first.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The sign-in was cancelled.");
  EXPECT_TRUE(refuses(port));
  const auto second_port = port_of(address(1));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  // The first attempt, on its way out, must leave the entry alone, which by now belongs to the
  // second.
  EXPECT_TRUE(pending("https://forge.test"));

  // Texts that are no origin, and other origins, cancel nothing.
  for (const char* other :
       {"forge.test", "https://forge.test/x", "http://forge.test", "https://forge.test:444"})
    cancel_sign_in(*store, other);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);

  // Normalised like the origin given to sign_in, so capitals and the default port still reach the
  // waiting attempt.
  cancel_sign_in(*store, "https://FORGE.test:443");
  got = second.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The sign-in was cancelled.");
  EXPECT_TRUE(refuses(second_port));
  EXPECT_FALSE(pending("https://forge.test"));
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(OAuthSignIn, ACancelDuringTheTokenRequestStoresNothing) {
  // Two seconds hold the token answer back, so the cancel below falls between request and answer;
  // the later pause of 2.5 seconds outlasts it.
  answer_tokens(2000);
  auto result = start();
  const auto opened = address(0);
  EXPECT_EQ(get(port_of(opened), "/?code=c&state=" + state_of(opened)), kTaken);
  while (fake.requests().empty()) std::this_thread::sleep_for(10ms);
  cancel_sign_in(*store, "https://forge.test");
  auto got = result.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The sign-in was cancelled.");

  // The token answer comes and is dropped.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(lookup("https://forge.test#access"), "");
  EXPECT_FALSE(store->store_has_sign_in("https://forge.test"));
  // Empty, not an empty object: the store file was never written.
  EXPECT_EQ(read_file(store->store_path()), "");
  EXPECT_EQ(changes.count(), 0u);
}

TEST_F(OAuthSignIn, RefusesBeforeOpeningTheBrowser) {
  // Plain http, a path, query, fragment or user, a missing scheme and an empty text: none is a
  // bare https origin. The message repeats the text as it was given.
  for (const char* origin : {"http://forge.test", "https://forge.test/x", "https://forge.test/?",
                             "https://forge.test#f", "https://me@forge.test", "forge.test", ""}) {
    auto got = sign_in(*store, origin, provider, options);
    ASSERT_FALSE(got) << origin;
    EXPECT_EQ(got.error(), std::string(origin) + " is not an origin Zelto signs in to");
  }
  for (auto [authorize, token] : {std::pair{provider.authorize_url, std::string("http://t/x")},
                                  std::pair{std::string("ftp://a/"), provider.token_url},
                                  std::pair{std::string("https//a"), provider.token_url}}) {
    Provider p = provider;
    p.authorize_url = authorize;
    p.token_url = token;
    auto got = sign_in(*store, "https://forge.test", p, options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The provider's sign-in addresses are not https.");
  }
  EXPECT_TRUE(addresses.empty());
}

TEST_F(OAuthSignIn, ABrowserThatDoesNotOpenOrDoesNotComeBackFailsTheSignIn) {
  options.open_url = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected("The browser could not be opened.");
  };
  auto got = sign_in(*store, "https://forge.test", provider, options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The browser could not be opened.");
  EXPECT_FALSE(pending("https://forge.test"));

  // Brings back the recording open_url and a new store; the first half has replaced the callback
  // with one that fails.
  SetUp();
  options.browser_wait = 200ms;
  got = sign_in(*store, "https://forge.test", provider, options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The sign-in was not finished in the browser.");
  EXPECT_TRUE(refuses(port_of(addresses.at(0))));
  EXPECT_FALSE(pending("https://forge.test"));
}

TEST_F(OAuthSignIn, TheTokenEndpointsRefusalIsTheFailure) {
  fake.answer("/token", 400, R"({"error":"invalid_grant","error_description":"Bad code."})");
  auto result = start();
  const auto opened = address(0);
  // The browser gets the page for a received code even though the token endpoint then refuses it,
  // since that page says just that Zelto has the answer.
  EXPECT_EQ(get(port_of(opened), "/?code=c&state=" + state_of(opened)), kTaken);
  auto got = result.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Bad code.");
  EXPECT_FALSE(pending("https://forge.test"));
  EXPECT_FALSE(store->store_has_sign_in("https://forge.test"));
}

}  // namespace
}  // namespace zelto::sign_ins
