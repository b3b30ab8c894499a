// git's include file: its exact text, and what real git makes of it with the variables shells get.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/local_host.h"
#include "platform/desktop/keyring_testing.h"
#include "src/sign_ins/git_config.h"
#include "src/sign_ins/sign_ins_testing.h"

namespace zelto::sign_ins {
namespace {

using namespace testing;

const std::string kHead =
    "# Written by Zelto; changes are overwritten. It makes Zelto git's credential helper in its "
    "terminals; see the design notes on sign-ins.\n"
    "[credential]\n"
    "\thelper = \"!\\\"$ZELTO_GIT_CREDENTIAL\\\" git-credential\"\n";
// git treats an empty helper value as a reset of the helper list, so each origin's section writes
// one first and then this line, leaving ours as the sole helper there.
const std::string kHelper = "\thelper = \"!\\\"$ZELTO_GIT_CREDENTIAL\\\" git-credential\"\n";

// Runs a shell command with extra variables; its standard output.
std::string run(const std::string& command,
                const std::vector<std::pair<std::string, std::string>>& vars) {
  std::string line;
  for (const auto& [name, value] : vars) line += name + "='" + value + "' ";
  // Standard error joins the output, so a git failure shows up in the returned text too. The
  // command sits inside single quotes, as do the values, so neither may contain one.
  std::string full = "env " + line + "bash -c '" + command + "' 2>&1";
  std::string out;
  if (FILE* p = popen(full.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(GitConfig, TheFileHoldsASectionPerOAuthSignInInKeyOrder) {
  TempFolder folder;
  Changes changes;
  SignIns store(folder.path(), platform::SecretStore(), changes.callback());
  write_git_credentials_config(store);
  const auto path = git_credentials_config_path(folder.path());
  EXPECT_EQ(path, folder.path() / "git-credentials.gitconfig");
  EXPECT_EQ(read_file(path), kHead);
  EXPECT_EQ(file_mode(path), 0600u);

  // Saved in the order z, a, b. The typed sign-in for a.test gets no section, and the two OAuth
  // ones come out as b.test, then z.test, whatever order they were saved in.
  ASSERT_TRUE(store.save_sign_in("https://z.test", SignIn{test_provider(), {}}, "a", std::nullopt));
  ASSERT_TRUE(store.save_sign_in("https://tester@a.test", SignIn{TypedUser{"tester"}, {}}, "p",
                                 std::nullopt));
  ASSERT_TRUE(store.save_sign_in("https://b.test:8443", SignIn{test_provider(), {}}, "a", "r"));
  // Saving alone does not run the callback: three saves and this one call end with a count of one.
  // The file has to hold both sections once it returns.
  store.after_sign_ins_change();
  EXPECT_EQ(read_file(path), kHead + "[credential \"https://b.test:8443\"]\n\thelper =\n" +
                                 kHelper + "[credential \"https://z.test\"]\n\thelper =\n" +
                                 kHelper);
  EXPECT_EQ(changes.count(), 1u);

  // A sign-in kept in memory only has its section too; quotes and backslashes are escaped.
  EXPECT_EQ(git_credentials_config_text({{"https://a\"b\\c.test", std::nullopt, false}}),
            kHead + "[credential \"https://a\\\"b\\\\c.test\"]\n\thelper =\n" + kHelper);
}

// Two scripts stand in for the helpers and print no credential, so git goes on down its list and
// the log shows which ones it asked, in which order.
TEST(GitConfig, GitAsksOnlyUsForSignedInOriginsAndUsAfterTheUsersOwnHelper) {
  TempFolder folder;
  const auto home = folder.path() / "home";
  std::filesystem::create_directories(home);
  const auto calls = folder.path() / "calls";
  // The user's own helper and ours both note their calls.
  write_file(home / ".gitconfig", "[credential]\n\thelper = \"!f() { echo user $1 >> '" +
                                      calls.string() + "'; }; f\"\n");
  const auto ours = folder.path() / "our-helper";
  write_file(ours, "#!/bin/sh\necho ours $1 $2 >> '" + calls.string() + "'\n");
  std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
  write_file(git_credentials_config_path(folder.path()),
             git_credentials_config_text({{"https://forge.test", std::nullopt, true},
                                          {"https://a\"b.test", std::nullopt, true}}));

  auto env = host::git_credential_env(folder.path(), std::nullopt, ours);
  ASSERT_EQ(env.vars.size(), 4u);
  // HOME makes git read the user configuration written above instead of the real one. With
  // prompting off, git gives up after the helpers instead of waiting at a terminal.
  env.vars.push_back({"HOME", home.string()});
  env.vars.push_back({"GIT_TERMINAL_PROMPT", "0"});
  auto fill = [&](const std::string& host) {
    // Starting without a log limits the returned text to the helpers called by this one fill.
    std::filesystem::remove(calls);
    run("printf \"protocol=https\\nhost=" + host + "\\n\\n\" | git credential fill", env.vars);
    return read_file(calls);
  };
  EXPECT_EQ(fill("forge.test"), "ours git-credential get\n");
  // No section matches other.test, so the general helper line applies: it adds ours to the user's
  // list and does not replace it.
  EXPECT_EQ(fill("other.test"), "user get\nours git-credential get\n");
  // The quoted origin leaves git's configuration readable.
  const auto list = run("git config --list", env.vars);
  EXPECT_NE(list.find("credential.https://a\"b.test.helper="), std::string::npos) << list;
  EXPECT_EQ(list.find("fatal"), std::string::npos) << list;
}

}  // namespace
}  // namespace zelto::sign_ins
