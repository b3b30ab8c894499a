// The sign-ins of the real executable (browser window backend), tried as a new user would: under a
// private keyring, with a prepared "sign-ins.json" and its secrets stored by secret-tool, a page
// lists the sign-ins, asks for the origin of remotes and signs out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/desktop/keyring_testing.h"
#include "platform/process.h"
#include "tests/e2e_page.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelto::e2e::slurp;
using zelto::platform::testing::output_of;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";

// A call waits up to 30 s for each message here.
struct Page : zelto::e2e::MessagePage {
  explicit Page(const std::string& url) : MessagePage(url, 30s) {}
};

// Gives the secret stored under the name, or an empty string when there is none. The name stands
// between single quotes in a shell command, so it must not contain one.
std::string lookup(const std::string& name) {
  return output_of("secret-tool lookup service zelto name '" + name + "' 2>/dev/null");
}

// The file and the secrets are prepared before the application starts. After that, each change is
// checked from both sides: through the page, and directly in the keyring and the file.
TEST(SignInsEndToEnd, ListsOriginsAndSignsOutAsTheUserSeesIt) {
  const fs::path home = std::getenv("HOME");
  const std::string provider =
      R"({"authorizeUrl": "https://forge.test/authorize", "tokenUrl": "https://forge.test/token",
          "clientId": "c", "scopes": ["repo"], "username": "oauth2"})";
  fs::create_directories(home / ".zelto");
  // Two entries for what is the same origin. The second key has a capital letter and a closing
  // slash, so it is not in the form the application writes; it is left out of the list and noted
  // in the log.
  std::ofstream(home / ".zelto" / "sign-ins.json")
      << R"({"https://forge.test": {"provider": )" << provider
      << R"(}, "https://Forge.test/": {"provider": )" << provider << "}}";
  // printf adds no newline, so the stored secret is exactly "acc".
  output_of(
      "printf acc | secret-tool store --label=x service zelto name 'https://forge.test#access'");
  output_of(
      "printf ref | secret-tool store --label=x service zelto name 'https://forge.test#refresh'");
  // Shows that the keyring works before the application is involved.
  ASSERT_EQ(lookup("https://forge.test#access"), "acc");

  zelto::platform::Command command;
  command.program = kZelto.string();
  command.args = {"run"};
  // The bus address leads the application to the same keyring that secret-tool wrote to.
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")},
                 {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")},
                 {"ZELTO_WINDOW_BACKEND", "browser"},
                 {"ZELTO_BROWSER_URLS", (home / "urls").string()}};
  auto app = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  ASSERT_TRUE(app) << app.error().text();
  const std::string url = zelto::e2e::main_window_url(home / "urls");
  ASSERT_FALSE(url.empty());
  Page page(url);

  // The username is null although the provider has "oauth2": the list does not show the provider's
  // name for git as the user's.
  EXPECT_EQ(page.call("sign_ins_list"),
            Json::parse(R"([{"origin":"https://forge.test","username":null,"persistent":true}])"));
  auto log = slurp(home / ".local/state/zelto/logs/zelto.log");
  EXPECT_NE(log.find("https://Forge.test/: not a sign-in Zelto makes; left out"), std::string::npos)
      << log;

  // The first remote loses its spaces, capitals, path, query and fragment, and also port 443, the
  // default for https. Port 8080 is not the default for http and stays. Remotes that are not http
  // or https have no origin and give null.
  const std::pair<const char*, Json> remotes[] = {
      {" HTTPS://Git.Example.COM:443/a.git?x#y ", "https://git.example.com"},
      {"http://H:8080/x", "http://h:8080"},
      {"git@host:o/r.git", nullptr},
      {"ssh://git@host/r", nullptr},
      {"file:///x", nullptr},
  };
  for (const auto& [remote, origin] : remotes)
    EXPECT_EQ(page.call("sign_ins_origin_of", {{"remote", remote}}), origin) << remote;

  // No sign-in under this origin: nothing to announce.
  EXPECT_EQ(page.call("sign_ins_sign_out", {{"origin", "https://none.test"}}), nullptr);
  EXPECT_EQ(page.call("sign_ins_list").size(), 1u);
  EXPECT_TRUE(page.events("sign-ins-changed").empty());

  EXPECT_EQ(page.call("sign_ins_sign_out", {{"origin", "https://forge.test"}}), nullptr);
  EXPECT_EQ(page.call("sign_ins_list"), Json::array());
  auto changed = page.events("sign-ins-changed");
  // One sign-out makes one event, which carries the whole list as it is afterwards, here empty.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], Json::array());
  EXPECT_EQ(lookup("https://forge.test#access"), "");
  EXPECT_EQ(lookup("https://forge.test#refresh"), "");
  // The entry that was left out at the start is gone too: the file is written from the sign-ins
  // the application holds, not edited in place.
  EXPECT_EQ(slurp(home / ".zelto" / "sign-ins.json"), "{}");

  // SIGTERM is an orderly end with exit code 0. A failed wait becomes -1 and so fails the check.
  EXPECT_TRUE(app->child.killer().signal(SIGTERM));
  EXPECT_EQ(app->child.wait().value_or(-1), 0);
}

}  // namespace
