// Signing in with OAuth in the real executable (browser window backend), tried as a new user
// would: under a private keyring, the fake provider on https with its CA as SSL_CERT_FILE, and a
// fake xdg-open first on PATH that fetches the provider's page with curl and follows its redirect
// to the application's loopback listener.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/desktop/keyring_testing.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "src/sign_ins/oauth.h"
#include "tests/e2e_page.h"
#include "tests/fake_provider.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelto::e2e::slurp;
using zelto::platform::testing::output_of;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";
// A directory, not a program: the tests put it first on PATH so that its xdg-open is found before
// the system's.
const fs::path kFakeOpener = fs::path(ZELTO_SOURCE_DIR) / "tests/fixtures/fake_xdg_open";

using Page = zelto::e2e::MessagePage;

// Reads the keyring directly, so that a test does not have to rely on what the application says it
// stored. The result is empty when there is no such secret.
std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

// Holds a fake provider, the application and a page on its main window. A test sets the provider's
// routes if it needs them, calls start, and then either waits for the sign-in with sign_in or uses
// send_sign_in to act while it is pending.
class OAuthEndToEnd : public ::testing::Test {
 protected:
  // Starts the application with PATH as given and opens its main window's page. The fake
  // xdg-open follows the address like a browser, or only records it.
  void start(const std::string& path, bool follow = true) {
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = {"run"};
    command.env = {{"HOME", home.string()},
                   {"PATH", path},
                   {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")},
                   {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")},
                   {"SSL_CERT_FILE", fake.ca_file().string()},
                   {"ZELTO_FAKE_OPENER_LOG", (home / "opened").string()},
                   {"ZELTO_FAKE_OPENER_CA", follow ? fake.ca_file().string() : ""},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home / "urls").string()}};
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    // Kept before the window's address is awaited, so TearDown ends the process even if that
    // address does not come.
    app.emplace(std::move(*started));
    const std::string url = zelto::e2e::main_window_url(home / "urls");
    ASSERT_FALSE(url.empty());
    page.emplace(url);
  }
  // Does nothing when the application was not started or the test has already ended it and reset
  // `app`. Otherwise the page goes first, then the application has to end with exit code 0.
  void TearDown() override {
    if (!app) return;
    page.reset();
    EXPECT_TRUE(app->child.killer().signal(SIGTERM));
    EXPECT_EQ(app->child.wait().value_or(-1), 0);
  }

  std::uint64_t send_sign_in() {
    return page->send("sign_ins_sign_in", {{"origin", "https://Forge.Test:443/"},
                                           {"provider",
                                            {{"authorizeUrl", fake.url("/authorize?tenant=x")},
                                             {"tokenUrl", fake.url("/token")},
                                             {"clientId", "client-1"},
                                             {"clientSecret", "s3cret"},
                                             {"scopes", {"repo", "read:user"}},
                                             {"username", "oauth2"}}}});
  }
  Json sign_in() { return page->reply(send_sign_in()); }

  // A home of its own for each test: the window's address file and the sign-ins start afresh.
  const fs::path home = [] {
    // The member initializer runs while the fixture is being constructed, when the current test is
    // already known, so its name can serve as the directory.
    auto p = fs::path(std::getenv("HOME")) /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(p);
    return p;
  }();
  // Declared before `app` and `page`: members are destroyed in reverse order, so the provider
  // outlives the application that talks to it.
  zelto::testing::FakeProvider fake;
  std::optional<zelto::platform::PipedProcess> app;
  std::optional<Page> page;
};

// Goes through a whole sign-in and then checks every place it leaves a trace: the provider's
// requests, the address that was opened, the keyring, the file, the event and the log.
TEST_F(OAuthEndToEnd, SignsInThroughTheBrowserAndKeepsTheTokens) {
  auto routes = Json::object();
  routes["/authorize"] = {{"code", "the-code"}};
  routes["/token"] = {
      {"pkce", true},
      {"status", 200},
      {"body", R"({"access_token":"acc","refresh_token":"ref","expires_in":3600})"}};
  // The routes are set before the application starts, so the provider is ready for the opener's
  // first request.
  fake.set_routes(routes);
  start(kFakeOpener.string() + ":/usr/bin:/bin");

  EXPECT_EQ(sign_in(), Json::parse(R"({"origin":"https://forge.test","username":null,
                                       "persistent":true})"));

  // The provider saw its own pair, then the seven in order, and the listener's redirect URI; the
  // code exchange passed its PKCE check; the client secret went only with the token request.
  const auto opened = slurp(home / "opened");
  // The pattern covers the whole text, newline included, and is replaced by its one group, so just
  // the digits of the port remain. Without a match the text would stay as it is and fail the
  // comparison with the authorize request.
  const auto port = std::regex_replace(
      opened, std::regex(".*redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2F.*\n?"), "$1");
  const auto requests = fake.requests();
  // One request for the authorize page and one for the token; a repeated exchange would show as a
  // third.
  ASSERT_EQ(requests.size(), 2u);
  const std::string authorize = requests[0]["path"];
  // The whole address has to match, so the order of the parameters counts too. The challenge is a
  // SHA-256 hash in base64url without padding: 256 bits at 6 bits a character take 43 characters.
  EXPECT_TRUE(std::regex_match(
      authorize, std::regex("/authorize\\?tenant=x&response_type=code&client_id=client-1&"
                            "redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                            port +
                            "%2F&scope=repo\\+read%3Auser&state=[0-9a-f]{32}&"
                            "code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")))
      << authorize;
  // The opener recorded one line, and it is the same address the provider received, so nothing was
  // lost or escaped differently on the way through the browser program.
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(fake.port()) + authorize + "\n", opened);
  const std::string body = requests[1]["body"];
  EXPECT_EQ(body.rfind("grant_type=authorization_code&code=the-code&", 0), 0u) << body;
  EXPECT_NE(body.find("&client_secret=s3cret"), std::string::npos) << body;
  // The verifier comes from the token request and the challenge from the earlier authorize
  // request. Hashing the first has to give the second, which ties both requests to one sign-in.
  std::smatch verifier, challenge;
  ASSERT_TRUE(std::regex_search(body, verifier, std::regex("code_verifier=([A-Za-z0-9_-]{43})")));
  ASSERT_TRUE(
      std::regex_search(authorize, challenge, std::regex("code_challenge=([A-Za-z0-9_-]{43})")));
  EXPECT_EQ(zelto::sign_ins::pkce_challenge(verifier[1].str()), challenge[1].str());
  // The page the browser ends on is the one the application's own listener serves.
  EXPECT_NE(slurp(home / "opened.page").find("Zelto has the sign-in from here."),
            std::string::npos);

  EXPECT_EQ(lookup("https://forge.test#access"), "acc");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "ref");
  const auto file = Json::parse(slurp(home / ".zelto" / "sign-ins.json"));
  ASSERT_TRUE(file.contains("https://forge.test")) << file;
  EXPECT_EQ(file["https://forge.test"]["provider"]["clientId"], "client-1");
  auto changed = page->events("sign-ins-changed");
  ASSERT_EQ(changed.size(), 1u);
  // The event carries the list in the same form that sign_ins_list returns, so a page can take it
  // over without asking again.
  EXPECT_EQ(changed[0], Json::parse(R"([{"origin":"https://forge.test","username":null,
                                        "persistent":true}])"));
  EXPECT_EQ(page->call("sign_ins_list"), changed[0]);
  // Nothing of the exchange reaches the log.
  const auto log = slurp(home / ".local/state/zelto/logs/zelto.log");
  // Looks for the two values the test knows from the exchange: this sign-in's challenge and the
  // provider's code.
  EXPECT_EQ(log.find(challenge[1].str()), std::string::npos);
  EXPECT_EQ(log.find("the-code"), std::string::npos);
}

// The opener just records the address, so no redirect arrives and the sign-in stays pending until
// the cancel.
TEST_F(OAuthEndToEnd, ACancelFromThePageEndsAWaitingSignIn) {
  start(kFakeOpener.string() + ":/usr/bin:/bin", /*follow=*/false);
  const auto id = send_sign_in();
  // An address in the file means the browser step has been reached. Cancelling before that would
  // test a different moment, and the port would not be known yet.
  std::string opened;
  while ((opened = slurp(home / "opened")).empty()) std::this_thread::sleep_for(10ms);
  std::smatch port;
  // The port is kept to check afterwards that the listener is gone.
  ASSERT_TRUE(std::regex_search(opened, port, std::regex("127\\.0\\.0\\.1%3A([0-9]+)%2F")));

  // The cancel names the normalized origin, although the sign-in was asked for with another
  // spelling; both mean the same pending sign-in.
  EXPECT_EQ(page->call("sign_ins_cancel", {{"origin", "https://forge.test"}}), nullptr);
  // The cancel itself succeeds with null, while the reply to the original request is the one that
  // is rejected.
  EXPECT_EQ(page->reply(id), (Json{{"rejected", "The sign-in was cancelled."}}));
  // The connection has to fail, because a cancelled sign-in closes its loopback listener.
  EXPECT_FALSE(
      zelto::platform::connect_loopback(static_cast<std::uint16_t>(std::stoi(port[1].str())), 5s));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(page->events("sign-ins-changed").empty());
}

// A pending sign-in must not keep the application alive. The test ends the process itself and has
// its own time limit, since a plain wait would hang together with the application.
TEST_F(OAuthEndToEnd, QuittingWhileASignInWaitsEndsIt) {
  start(kFakeOpener.string() + ":/usr/bin:/bin", /*follow=*/false);
  // The id is dropped, as no reply is awaited here.
  send_sign_in();
  while (slurp(home / "opened").empty()) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(app->child.killer().signal(SIGTERM));
  // The application ends without waiting out the browser; a hang is ended after a minute.
  std::optional<int> code;
  // 6000 rounds of 10 ms make the minute. An error from try_wait counts as not ended yet, so the
  // loop goes on.
  for (int i = 0; i < 6000 && !code; ++i) {
    code = app->child.try_wait().value_or(std::nullopt);
    if (!code) std::this_thread::sleep_for(10ms);
  }
  // After a kill `code` is still empty, so the check for 0 below fails and a hang is reported as a
  // failure.
  if (!code) {
    EXPECT_TRUE(app->child.kill());
  }
  EXPECT_EQ(code, 0);
  // Without `app`, TearDown returns at once and does not signal a process that has already ended.
  page.reset();
  app.reset();
}

// Several refusals in one running application: first a browser that cannot be started, then
// arguments that are turned down. Each later call also shows that the failure before it left the
// application able to answer.
TEST_F(OAuthEndToEnd, WithoutABrowserProgramTheSignInFailsWithTheStartError) {
  // A PATH without xdg-open.
  const auto bin = home / "bin";
  // The directory is left empty. The application still starts because it is run by its full path
  // and not looked up on PATH.
  fs::create_directories(bin);
  start(bin.string());
  auto got = sign_in();
  ASSERT_TRUE(got.contains("rejected")) << got;
  EXPECT_EQ(got["rejected"],
            "The browser could not be opened: xdg-open could not be started (No such file or "
            "directory).");
  // The authorize page would be fetched by the browser program, and without a code there is
  // nothing to exchange, so the provider hears nothing.
  EXPECT_TRUE(fake.requests().empty());
  // The arguments are checked before anything starts.
  got = page->call("sign_ins_sign_in", {{"origin", "http://forge.test"},
                                        {"provider",
                                         {{"authorizeUrl", "https://a/"},
                                          {"tokenUrl", "https://a/t"},
                                          {"clientId", "c"},
                                          {"scopes", Json::array()},
                                          {"username", "u"}}}});
  // The rest of these arguments is well formed; the origin is refused because it is http.
  EXPECT_EQ(got, (Json{{"rejected", "http://forge.test is not an origin Zelto signs in to"}}));
  // A provider without a client id: a build that has no registration with the forge.
  got = page->call("sign_ins_sign_in", {{"origin", "https://forge.test"},
                                        {"provider",
                                         {{"authorizeUrl", "https://a/"},
                                          {"tokenUrl", "https://a/t"},
                                          {"clientId", ""},
                                          {"scopes", Json::array()},
                                          {"username", "u"}}}});
  // The message names the host, forge.test, without the scheme.
  EXPECT_EQ(got, (Json{{"rejected",
                        "This build of Zelto has no sign-in registered for forge.test. Use an "
                        "access token instead."}}));
  // The client id, scopes and username are missing too, but the refusal names just the first
  // missing field, the token address.
  got = page->call("sign_ins_sign_in", {{"origin", "https://forge.test"},
                                        {"provider", {{"authorizeUrl", "https://a/"}}}});
  EXPECT_EQ(got, (Json{{"rejected",
                        "invalid args `provider` for command `sign_ins_sign_in`: missing field "
                        "`tokenUrl`"}}));
  // Cancelling when nothing is pending is not an error and gives null as well.
  EXPECT_EQ(page->call("sign_ins_cancel", {{"origin", "https://forge.test"}}), nullptr);
  EXPECT_TRUE(page->events("sign-ins-changed").empty());
}

}  // namespace

namespace {

// Git as a shell of ours runs it: the include file through git's variables, the terminal's id and
// the host's endpoint; no prompting of its own.
std::string git_in_terminal(const fs::path& home, const std::string& input,
                            const std::string& operation) {
  const auto data = home / ".zelto";
  // env -i starts git with an empty environment, so just the variables listed here reach it.
  // GIT_CONFIG_COUNT with the key and value numbered 0 adds one setting as if it stood in a config
  // file, here the include of the application's file.
  const std::string env = "env -i HOME='" + home.string() +
                          "' PATH=/usr/bin:/bin GIT_TERMINAL_PROMPT=0 "
                          "ZELTO_GIT_CREDENTIAL='" +
                          kZelto.string() +
                          "' GIT_CONFIG_COUNT=1 "
                          "GIT_CONFIG_KEY_0=include.path GIT_CONFIG_VALUE_0='" +
                          (data / "git-credentials.gitconfig").string() +
                          "' ZELTO_TERMINAL_ID=t-git ZELTO_HOST='" + (data / "host.json").string() +
                          "' ";
  // The input is printf's format inside single quotes, so callers write \\n for each newline and
  // must not use a percent sign or a single quote. Git's errors are dropped; a request it cannot
  // fill gives an empty string.
  return output_of("printf '" + input + "' | " + env + "git credential " + operation +
                   " 2>/dev/null");
}

}  // namespace

// Signs in, then plays git's part with its credential command: fill asks for a username and
// password, reject reports that they did not work. The fills before and after the reject show that
// the token was replaced without a new sign-in.
TEST_F(OAuthEndToEnd, GitInATerminalGetsTheStoredTokenAndARejectedOneIsRenewed) {
  auto routes = Json::object();
  routes["/authorize"] = {{"code", "the-code"}};
  routes["/token"] = {
      {"status", 200},
      {"body", R"({"access_token":"acc","refresh_token":"ref","expires_in":3600})"}};
  fake.set_routes(routes);
  start(kFakeOpener.string() + ":/usr/bin:/bin");
  ASSERT_EQ(sign_in()["origin"], "https://forge.test");
  // git reads its include file: this origin's section names only our helper.
  EXPECT_NE(slurp(home / ".zelto" / "git-credentials.gitconfig")
                .find("[credential \"https://forge.test\"]\n\thelper =\n"),
            std::string::npos);
  // The terminal id has to be the one git_in_terminal passes as ZELTO_TERMINAL_ID.
  auto spawned = page->call("pty_spawn", {{"options",
                                           {{"terminal_id", "t-git"},
                                            {"size", {{"cols", 80}, {"rows", 24}}},
                                            {"profile",
                                             {{"shell_type", "Bash"},
                                              {"path", "/bin/bash"},
                                              {"args", {"--norc", "--noprofile"}},
                                              {"enable_shell_integration", false},
                                              {"inject_zelto_cli", false},
                                              {"load_user_rc", false}}},
                                            {"integration_version", "1"}}},
                                          {"onData", "__CHANNEL__:1"}});
  // This page's call gives the value itself, without the "ok" wrapper, so a field of the value
  // shows that the spawn succeeded.
  ASSERT_TRUE(spawned.contains("shellProcessId")) << spawned.dump();

  // The doubled backslashes leave \n for printf to turn into newlines. The empty line at the end
  // closes the description git reads.
  const std::string request = "protocol=https\\nhost=forge.test\\n\\n";
  // The username is the provider's "oauth2" and the password is the access token.
  EXPECT_EQ(git_in_terminal(home, request, "fill"),
            "protocol=https\nhost=forge.test\nusername=oauth2\npassword=acc\n");
  // The stored token was enough, so no question was put to the user.
  EXPECT_TRUE(page->events("run-question").empty());

  // git reports the token rejected: it is renewed through the token endpoint.
  routes["/token"] = {
      {"status", 200},
      {"body", R"({"access_token":"acc-2","refresh_token":"ref-2","expires_in":3600})"}};
  fake.set_routes(routes);
  // The output is not needed. The check that follows reads the keyring at once, so the renewal has
  // to be finished by the time git returns.
  git_in_terminal(home, "protocol=https\\nhost=forge.test\\nusername=oauth2\\npassword=acc\\n\\n",
                  "reject");
  EXPECT_EQ(lookup("https://forge.test#access"), "acc-2");
  EXPECT_EQ(git_in_terminal(home, request, "fill"),
            "protocol=https\nhost=forge.test\nusername=oauth2\npassword=acc-2\n");
  // The latest request is the renewal. It sends the first refresh token, "ref", while the answer
  // brings "ref-2" to take its place.
  const auto body = fake.requests().back()["body"].get<std::string>();
  EXPECT_EQ(body.rfind("grant_type=refresh_token&refresh_token=ref&", 0), 0u) << body;
  // Another origin gets nothing from us.
  EXPECT_EQ(git_in_terminal(home, "protocol=https\\nhost=other.test\\n\\n", "fill"), "");
}
