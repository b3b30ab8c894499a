// The updater's commands through the dispatcher, on the record setup makes from the environment,
// against a real local HTTPS feed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/platform_test_support.h"
#include "platform/process_environment.h"
#include "platform/random.h"
#include "src/commands/command_list.h"
#include "src/commands/updater.h"
#include "src/db/migrations.h"
#include "src/db/mod.h"
#include "src/dispatcher/dispatcher_test_support.h"
#include "src/system_quit/quit.h"
#include "src/updater/updater.h"
#include "src/updater/updater_test_support.h"
#include "tests/fake_provider.h"
#include "zelto_updater_settings.h"

namespace zelto::commands {
namespace {

using app::Json;
namespace fs = std::filesystem;

// Goes through the same command registry the application uses, so a test meets the dispatcher's
// argument checks as well as the command. A name that is not registered gives an empty result; the
// test is then marked failed and goes on with a default Answer instead of reading an empty
// optional.
app::testing::Answer call(window::App& a, const std::string& name, Json args = Json::object()) {
  auto answer = app::testing::call(app::command_registry(), a, name, std::move(args));
  EXPECT_TRUE(answer) << name << " is not registered";
  return answer.value_or(app::testing::Answer{});
}

TEST(CommandsUpdater, StateChannelAndCheckFromTheEnvironmentsFeed) {
  zelto::testing::FakeProvider feed;
  // Only the prerelease path has an answer, so finding 0.6.0-beta.1 further down depends on the
  // channel having been switched before the check.
  feed.answer("/update/prerelease/linux/x86_64/executable/0.5.1", 200,
              Json{{"version", "0.6.0-beta.1"},
                   {"platforms", {{"linux-x86_64", {{"url", feed.url("/p")}, {"signature", "x"}}}}}}
                  .dump());
  // The variables have to be set before manage_updater, which makes its record from them. The feed
  // speaks HTTPS, so the updater is given the certificate file named by SSL_CERT_FILE, and that
  // variable must be set wherever this test runs.
  platform::set_env("ZELTO_UPDATE_BASE_URL", feed.url(""));
  platform::set_env("ZELTO_UPDATE_CA_FILE", std::getenv("SSL_CERT_FILE"));
  app::testing::in_app([&](window::App& a) {
    EXPECT_FALSE(call(a, "updater_state").ok) << "no record before setup made it";
    manage_updater(a, "0.5.1");
    auto state = call(a, "updater_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.value["phase"], "idle");
    EXPECT_EQ(state.value["currentVersion"], "0.5.1");
    EXPECT_EQ(state.value["version"], nullptr);
    EXPECT_TRUE(state.value["installable"].is_boolean());

    // A string in a boolean's place and a check without its download argument are both refused, so
    // neither falls back to a default.
    EXPECT_FALSE(call(a, "updater_set_prereleases", {{"prereleases", "yes"}}).ok);
    EXPECT_FALSE(call(a, "updater_check", {{"force", true}}).ok);
    // A command with nothing to return answers null. Comparing the value also catches a failure,
    // because a failed answer carries its error text there.
    EXPECT_EQ(call(a, "updater_set_prereleases", {{"prereleases", true}}).value, nullptr);
    // With download false the check ends at "available". The package address /p, for which no
    // answer is set, and the signature "x" are not needed to get that far.
    auto checked = call(a, "updater_check", {{"force", true}, {"download", false}});
    EXPECT_TRUE(checked.ok) << checked.value;
    EXPECT_EQ(checked.value, nullptr);
    state = call(a, "updater_state");
    EXPECT_EQ(state.value["phase"], "available");
    EXPECT_EQ(state.value["version"], "0.6.0-beta.1");
  });
  // The environment belongs to the whole process, so later tests would see these values. The
  // ASSERT above returns only from the lambda, which means this cleanup runs even when it fails.
  platform::unset_env("ZELTO_UPDATE_BASE_URL");
  platform::unset_env("ZELTO_UPDATE_CA_FILE");
}

// A build without a feed (the default build) says so instead of failing a lookup of a made-up
// server; one with a feed but no key checks, but cannot install what it would download.
TEST(CommandsUpdater, WithoutAFeedNothingIsCheckedAndWithoutAKeyNothingIsInstallable) {
  if (std::string_view(ZELTO_UPDATE_URL) != "") GTEST_SKIP() << "this build has an update feed";
  test_support::ScopedEnv env;
  env.unset("ZELTO_UPDATE_BASE_URL");
  env.unset("ZELTO_UPDATE_PUBKEY");
  app::testing::in_app([&](window::App& a) {
    manage_updater(a, "0.5.1", std::nullopt);
    auto state = call(a, "updater_state");
    EXPECT_EQ(state.value["checkable"], false);
    EXPECT_EQ(state.value["installable"], false);
    // Even a forced check that asks for the download is refused with a fixed text, and the phase
    // stays "idle" rather than turning "failed": a build without a feed is not an error state.
    auto checked = call(a, "updater_check", {{"force", true}, {"download", true}});
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.value, "This build of Zelto does not look for updates.");
    EXPECT_EQ(call(a, "updater_state").value["phase"], "idle");
  });

  zelto::testing::FakeProvider feed;
  // Set before the second application starts, because each manage_updater call makes a new record.
  // The feed needs no answers here: the state is read, but no check is made.
  env.set("ZELTO_UPDATE_BASE_URL", feed.url(""));
  const fs::path dir =
      fs::temp_directory_path() / ("zelto-updater-key-" + random::uuid_v4_simple());
  fs::create_directories(dir);
  // A regular file with owner permissions in a folder of its own, so that the path gives no reason
  // to refuse an installation and the key alone decides.
  std::ofstream(dir / "zelto") << "#!/bin/sh\n";
  fs::permissions(dir / "zelto", fs::perms::owner_all);
  app::testing::in_app([&](window::App& a) {
    manage_updater(a, "0.5.1", dir / "zelto");
    auto state = call(a, "updater_state");
    EXPECT_EQ(state.value["checkable"], true);
    // The variable for the key is unset, so the expected value follows the key compiled into the
    // build, and the test holds for builds with and without one.
    EXPECT_EQ(state.value["installable"], std::string_view(ZELTO_UPDATE_PUBKEY) != "");
  });
  fs::remove_all(dir);
}

// An update 0.6.0 on the release feed; "the installed executable" a small program in a folder of
// the test's own, and the package another one. Both are scripts: the feed serves text bodies.
class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-updater-install-" + random::uuid_v4_simple());
    fs::create_directories(dir_);
    installed_ = dir_ / "zelto";
    std::ofstream(installed_) << kOldProgram;
    fs::permissions(installed_, fs::perms::owner_all);
    platform::set_env("ZELTO_UPDATE_BASE_URL", feed_.url(""));
    platform::set_env("ZELTO_UPDATE_CA_FILE", std::getenv("SSL_CERT_FILE"));
    // The public half of keys_, whose other half signs in announce(). A package is accepted only
    // when its bytes are the ones that were signed.
    platform::set_env("ZELTO_UPDATE_PUBKEY", keys_.public_key());
  }
  void TearDown() override {
    platform::unset_env("ZELTO_UPDATE_BASE_URL");
    platform::unset_env("ZELTO_UPDATE_CA_FILE");
    platform::unset_env("ZELTO_UPDATE_PUBKEY");
    fs::remove_all(dir_);
    // This file lies beside dir_, not in it, so that names() lists nothing but the installation
    // folder. Removing dir_ therefore does not remove it.
    fs::remove(dir_.string() + ".urls");
  }

  // Signs `signed_bytes` but always serves package_. Passing package_ gives a valid update;
  // passing anything else gives a download whose signature does not match.
  void announce(const std::string& signed_bytes) {
    feed_.answer("/update/release/linux/x86_64/executable/0.5.1", 200,
                 Json{{"version", "0.6.0"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", feed_.url("/pkg")}, {"signature", keys_.sign(signed_bytes)}}}}}}
                     .dump());
    feed_.answer("/pkg", 200, package_);
  }

  // Runs `body` in the setup of a real application with the updater and the quit state managed;
  // the application's exit code. The body asks for its own exit unless the updater did.
  int run_app(const std::function<void(window::App&)>& body,
              std::optional<fs::path> executable = std::nullopt) {
    auto urls = fs::path(dir_.string() + ".urls");
    platform::set_env("ZELTO_BROWSER_URLS", urls.string());
    window::AppConfig config;
    config.backend = window::BackendKind::browser;
    config.runtime_threads = 2;
    config.setup = [&](window::App& a) -> std::expected<void, std::string> {
      // Both states are managed before the body runs, since the bodies call the updater commands
      // and read QuitState directly.
      system_quit::manage_quit_state(a);
      manage_updater(a, "0.5.1", executable.value_or(installed_));
      body(a);
      return {};
    };
    auto code = window::run(std::move(config));
    EXPECT_TRUE(code) << code.error();
    // When the shell itself fails there is no exit code; -1 makes the callers' comparisons with 0
    // fail too.
    return code.value_or(-1);
  }

  // Directory iteration has no defined order, so the names are sorted and expected lists must be
  // written in sorted order. Comparing the whole list also reveals temporary files left behind by
  // an installation.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  updater::testing::MinisignKeys keys_;
  zelto::testing::FakeProvider feed_;
  fs::path dir_;
  fs::path installed_;
  // The two programs can be told apart by running them: the old one prints nothing and exits with
  // 3, the new one prints "new" with its arguments and exits with 0.
  static constexpr std::string_view kOldProgram = "#!/bin/sh\nexit 3\n";
  std::string package_ = "#!/bin/sh\necho \"new $*\"\n";
};

TEST_F(UpdaterInstall, AgreedInstallClosesTheDatabaseReplacesTheFileAndRestarts) {
  announce(package_);
  db::Db* database = nullptr;
  bool quitting = false;
  int code = run_app([&](window::App& a) {
    a.manage(std::make_shared<db::Db>());
    database = &a.state<db::Db>();
    ASSERT_TRUE(db::open_database(*database, dir_ / "zelto-v2.db", {}, std::nullopt));
    // No package yet: the installation downloads it first.
    EXPECT_EQ(call(a, "updater_check", {{"force", true}, {"download", false}}).value, nullptr);
    EXPECT_EQ(call(a, "updater_state").value["phase"], "available");
    // Starts from "available", so this one call downloads, verifies, closes the database, replaces
    // the file and asks for the restart. The body has no a.exit(0) for that reason.
    auto installed = call(a, "updater_install");
    EXPECT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(call(a, "updater_state").value["phase"], "ready");
    EXPECT_EQ(database->lock().connection(), nullptr) << "closed before the replacement";
    // Copied out here because the application and its states belong to the run, which is over when
    // the check below is made.
    quitting = a.state<system_quit::QuitState>().quitting();
  });
  EXPECT_EQ(code, window::kRestartExitCode);
  EXPECT_TRUE(quitting) << "the guard is kept until the process ends";
  EXPECT_EQ(updater::testing::read_all(installed_), package_);
  struct stat st {};
  ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
  // The old file had 0700 from SetUp, so 0755 shows that the installation sets the mode itself and
  // does not carry over the old one. The mask keeps the set-id and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ((names()), (std::vector<std::string>{"zelto", "zelto-v2.db"}));

  // The replaced file runs as the new program.
  std::string command = "'" + installed_.string() + "' restarted";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[64] = {};
  // fgets keeps the newline, hence the "\n" in the expected line. The old program would print
  // nothing and fgets would return null.
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(WEXITSTATUS(::pclose(out)), 0);
  EXPECT_EQ(std::string(line), "new restarted\n");
}

TEST_F(UpdaterInstall, NothingKnownOrNotInstallableChangesNothing) {
  announce(package_);
  auto link = dir_ / "zelto-link";
  // The first run is given this link as its executable. An installation reached through a symbolic
  // link counts as one that cannot update itself, although the file behind it could be replaced.
  fs::create_symlink(installed_, link);
  int code = run_app(
      [&](window::App& a) {
        auto refused = call(a, "updater_install");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.value, "This installation cannot update itself.");
        EXPECT_EQ(call(a, "updater_state").value["phase"], "idle");
        a.exit(0);
      },
      link);
  EXPECT_EQ(code, 0);
  code = run_app([&](window::App& a) {
    // The feed has an update, but no check was made in this run. Installing does not look for one
    // itself: it succeeds, does nothing and leaves the quit state alone.
    auto none = call(a, "updater_install");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.value, nullptr) << "no update known: nothing to do";
    EXPECT_EQ(call(a, "updater_state").value["phase"], "idle");
    EXPECT_FALSE(a.state<system_quit::QuitState>().quitting());
    a.exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(updater::testing::read_all(installed_), kOldProgram);
}

TEST_F(UpdaterInstall, AFailedDownloadEndsWithNoPackageToInstall) {
  announce("other bytes");  // the package does not match its signature
  int code = run_app([&](window::App& a) {
    // Reaches "available" without fetching the package, so the mismatch only comes to light when
    // the installation downloads it. The caller is told that there is no package, while the phase
    // records the failure.
    EXPECT_EQ(call(a, "updater_check", {{"force", true}, {"download", false}}).value, nullptr);
    auto installed = call(a, "updater_install");
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.value, "No downloaded update to install.");
    EXPECT_EQ(call(a, "updater_state").value["phase"], "failed");
    EXPECT_FALSE(a.state<system_quit::QuitState>().quitting()) << "the windows were not asked";
    a.exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(updater::testing::read_all(installed_), kOldProgram);
}

TEST_F(UpdaterInstall, AFailedReplacementDropsThePackageAndLetsTheApplicationGoOn) {
  announce(package_);
  int code = run_app([&](window::App& a) {
    // Downloading during the check puts the phase at "ready" first, which leaves the replacement
    // as the only step that can fail below.
    EXPECT_EQ(call(a, "updater_check", {{"force", true}, {"download", true}}).value, nullptr);
    EXPECT_EQ(call(a, "updater_state").value["phase"], "ready");
    // The executable's place is taken by a folder with content: the rename cannot go over it.
    fs::remove(installed_);
    // Renaming a regular file over a directory fails with EISDIR, the "Is a directory" in the
    // expected message. Permissions would not do as a cause, since a test run as root ignores
    // them.
    fs::create_directories(installed_ / "inside");
    auto installed = call(a, "updater_install");
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.value, "cannot put the new executable in place: Is a directory");
    EXPECT_EQ(call(a, "updater_state").value["phase"], "failed");
    // With the package gone, another attempt has to download it again. The quit guard, which a
    // successful installation keeps, is given back here.
    EXPECT_EQ(a.state<updater::UpdaterShared>().downloaded_package(), nullptr);
    EXPECT_FALSE(a.state<system_quit::QuitState>().quitting()) << "a later quit negotiates again";
    a.exit(0);
  });
  EXPECT_EQ(code, 0) << "no restart was asked for";
  // "zelto" is now the folder made above; the new executable that could not be moved into place
  // has been removed.
  EXPECT_EQ((names()), (std::vector<std::string>{"zelto"}));
}

}  // namespace
}  // namespace zelto::commands
