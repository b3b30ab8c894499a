// The updater's record against a real local HTTPS feed: checks, the throttle, the channel switch,
// failures, signed downloads and the announcement.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "src/updater/service.h"
#include "src/updater/updater.h"
#include "src/updater/updater_test_support.h"
#include "tests/fake_provider.h"

namespace zelto::updater {
namespace {

using nlohmann::json;
using P = UpdaterPhase;

// The updater's log records as "<level> <text>".
class Records : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Empties the list as it reads it, so a call returns only what was logged since the last one.
  // Tests also call it to drop records they don't want to compare. The lock is the base sink's own
  // mutex, which spdlog holds around sink_it_, so a record from another thread cannot arrive in
  // the middle.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    // Records of other loggers are dropped, so a test can compare the whole list and notice an
    // extra line.
    if (std::string_view(m.logger_name.data(), m.logger_name.size()) != "zelto_lib::updater")
      return;
    // The raw payload is used, not the formatted line, so no time stamp gets into the expected
    // texts. The "[updater]" seen in them is part of the logged message itself.
    lines_.push_back(std::string(spdlog::level::to_string_view(m.level).data()) + " " +
                     std::string(m.payload.data(), m.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The static's initializer runs once, so one sink is registered for the whole process and stays
// there between tests.
std::shared_ptr<Records> records() {
  static auto sink = [] {
    auto s = std::make_shared<Records>();
    log::add_sink(s);
    return s;
  }();
  return sink;
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink outlives each fixture, so records left by an earlier test must go first.
    records()->take();
    config_.base_url = feed_.url("");
    config_.public_key = keys_.public_key();
    config_.ca_file = std::getenv("SSL_CERT_FILE");
    config_.package_type = "executable";
  }

  // Must agree with the package type set in SetUp and the version "1.0.0" given in make(); a
  // change to either there makes the updater ask for a path that has no answer here.
  std::string feed_path(bool prerelease = false) const {
    return std::string("/update/") + (prerelease ? "prerelease" : "release") +
           "/linux/x86_64/executable/1.0.0";
  }
  // The feed announces `version` with the package at /pkg signed as `signed_bytes`.
  void announce(const std::string& version, const std::string& package, bool prerelease = false,
                std::optional<std::string> signed_bytes = std::nullopt) {
    // Passing `signed_bytes` that differ from the package gives a well-formed signature that does
    // not match: the feed is accepted and the failure comes only after the download.
    json doc = {{"version", version},
                {"notes", "n"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", feed_.url("/pkg")},
                    {"signature", keys_.sign(signed_bytes.value_or(package))}}}}}};
    feed_.answer(feed_path(prerelease), 200, doc.dump());
    feed_.answer("/pkg", 200, package);
  }
  std::size_t requests_of(const std::string& path) const {
    std::size_t n = 0;
    // The comparison yields 0 or 1, so the sum is the number of requests for this path.
    for (const auto& r : feed_.requests()) n += r["path"] == path;
    return n;
  }

  // Starts from the real service hooks, so checks and downloads go over the network to feed_, and
  // replaces the clock, the two emitters and the installation. The configuration is passed by
  // value: changes to config_ must come before this call, and updaters made earlier keep their old
  // one.
  std::unique_ptr<UpdaterShared> make(bool installable = true) {
    auto hooks = service_hooks(config_, "1.0.0");
    hooks.now = [this] { return now_; };
    // A check may run on a thread of its own, as in the install test below, so the recording takes
    // the fixture's lock.
    hooks.emit_state = [this](const UpdaterState& s) {
      std::lock_guard lock(mutex_);
      phases_.push_back(s.phase);
    };
    hooks.emit_announcement = [this](const UpdaterState& s) {
      std::lock_guard lock(mutex_);
      announced_.push_back(to_json(s));
    };
    // Applied once, at construction; setting wrap_check_ later does not touch an updater that
    // already exists.
    if (wrap_check_) hooks.check = wrap_check_(hooks.check);
    // Notes the package before it decides on failure, so installed_ lists attempts, not successes.
    // Nothing on disk is replaced.
    hooks.install = [this](const std::string& package) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      installed_.push_back(package);
      if (install_fails_) return std::unexpected(*install_fails_);
      return {};
    };
    return std::make_unique<UpdaterShared>("1.0.0", installable, std::move(hooks));
  }
  // Reading empties the list. A bare call to phases() in a test throws away what was published so
  // far, so that the next comparison starts from nothing.
  std::vector<P> phases() {
    std::lock_guard lock(mutex_);
    return std::exchange(phases_, {});
  }
  std::vector<json> announced() {
    std::lock_guard lock(mutex_);
    return std::exchange(announced_, {});
  }

  testing::MinisignKeys keys_;
  zelto::testing::FakeProvider feed_;
  UpdaterConfig config_;
  // Stands still unless a test adds to it, so the ten minutes of the throttle pass without
  // waiting, and two checks in a row happen at the same instant.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  // Gets the real check hook and returns the one to use in its place; left empty, the real one
  // stays.
  std::function<decltype(UpdaterHooks::check)(decltype(UpdaterHooks::check))> wrap_check_;
  std::mutex mutex_;
  std::vector<P> phases_;
  std::vector<json> announced_;
  std::vector<std::string> installed_;
  std::optional<std::string> install_fails_;
  system_quit::QuitState quit_;
  bool refuse_quit_ = false;
  int restarts_ = 0;

  InstallSteps steps() {
    InstallSteps s;
    // A guard is made only after begin() succeeded. An empty answer stands for windows that
    // refused, and the installation then has to stop without an error.
    s.negotiate_quit = [this]() -> std::optional<system_quit::QuitGuard> {
      if (refuse_quit_ || !quit_.begin()) return std::nullopt;
      return system_quit::QuitGuard(quit_);
    };
    s.restart = [this] { ++restarts_; };
    return s;
  }
};

TEST_F(Updater, ACheckFindsDownloadsAndAnnouncesTheVersionOnce) {
  announce("1.2.0", "new executable");
  auto u = make();
  EXPECT_EQ(to_json(u->state()), (json{{"phase", "idle"},
                                       {"currentVersion", "1.0.0"},
                                       {"version", nullptr},
                                       {"installable", true},
                                       {"checkable", true}}));
  // Not forced, yet it runs: with no earlier check there is nothing to throttle against.
  u->check(false, true);
  EXPECT_EQ(phases(), (std::vector<P>{P::checking, P::available, P::downloading, P::ready}));
  ASSERT_NE(u->downloaded_package(), nullptr);
  EXPECT_EQ(*u->downloaded_package(), "new executable");
  // The announcement carries the phase "ready", so a check that also downloads announces after the
  // download and not when the version is found.
  EXPECT_EQ(announced(), (std::vector<json>{{{"phase", "ready"},
                                             {"currentVersion", "1.0.0"},
                                             {"version", "1.2.0"},
                                             {"installable", true},
                                             {"checkable", true}}}));
  // The same version again: kept as downloaded, no second download, no second announcement.
  u->check(true, true);
  // The phase goes straight back to ready, without available or downloading in between, because
  // the package of this version is still held.
  EXPECT_EQ(phases(), (std::vector<P>{P::checking, P::ready}));
  EXPECT_TRUE(announced().empty());
  EXPECT_EQ(requests_of(feed_path()), 2u);
  EXPECT_EQ(requests_of("/pkg"), 1u);
  EXPECT_TRUE(records()->take().empty());
}

TEST_F(Updater, ChecksAreThrottledForTenMinutesUnlessForced) {
  feed_.answer(feed_path(), 204, "");
  auto u = make();
  u->check(false, false);
  EXPECT_EQ(u->state().phase, P::up_to_date);
  EXPECT_EQ(phases(), (std::vector<P>{P::checking, P::up_to_date}));
  // 599 seconds is one short of kCheckInterval, so the next check sends no request. It asks for a
  // download too, but no update is known, so that does nothing either.
  now_ += std::chrono::seconds(599);
  u->check(false, true);
  EXPECT_EQ(requests_of(feed_path()), 1u);
  EXPECT_TRUE(phases().empty()) << "an unchanged status is not published";
  // Now exactly 600 seconds have passed, and that is enough: the limit itself already allows a new
  // check.
  now_ += std::chrono::seconds(1);
  u->check(false, false);
  EXPECT_EQ(requests_of(feed_path()), 2u);
  // The clock has not moved since the last check, so only the force flag can explain the third
  // request.
  u->check(true, false);
  EXPECT_EQ(requests_of(feed_path()), 3u);
  EXPECT_TRUE(announced().empty());
}

TEST_F(Updater, ARecentCheckStillDownloadsTheKnownUpdateWhenAsked) {
  // A prerelease version served on the release path. The channel decides which feed is asked; it
  // does not filter the versions found there.
  announce("2.0.0-beta.1", "beta");
  auto u = make();
  u->check(false, false);
  EXPECT_EQ(u->state().phase, P::available);
  // Without a download the announcement comes as soon as the version is available. Reading it here
  // empties the list, so the last line of the test can show that the later download does not
  // announce again.
  EXPECT_EQ(announced().size(), 1u);
  // The clock stands still, so this check is throttled; the single feed request below shows that
  // only the download part ran.
  u->check(false, true);
  EXPECT_EQ(u->state().phase, P::ready);
  EXPECT_EQ(requests_of(feed_path()), 1u);
  EXPECT_TRUE(announced().empty());
}

TEST_F(Updater, ABuildWithoutPackageTypeChecksButNeverDownloadsOrInstalls) {
  announce("1.0.1", "x");
  // This test's own executable would do, but the package type of a system package is empty.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // Shows that the executable itself would qualify, so the refusal in the next line can come only
  // from the empty package type. The link was resolved first because updater_installable refuses
  // symbolic links.
  ASSERT_TRUE(updater_installable("executable", self));
  auto u = make(updater_installable("", self));
  u->check(true, true);
  u->check(false, true);
  EXPECT_EQ(u->state().phase, P::available);
  EXPECT_EQ(requests_of("/pkg"), 0u);
  phases();
  auto installed = u->install(steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "This installation cannot update itself.");
  EXPECT_TRUE(phases().empty()) << "nothing is published";
  EXPECT_TRUE(installed_.empty());
  EXPECT_FALSE(quit_.quitting()) << "the windows were not asked";
  EXPECT_EQ(restarts_, 0);
}

TEST_F(Updater, AChannelSwitchDuringACheckDropsItsOutcome) {
  announce("1.1.0", "x");
  // The wrapper is built before the updater exists, so it holds this pointer by reference and sees
  // the value set after make().
  UpdaterShared* shared = nullptr;
  wrap_check_ = [&](auto check) {
    return [&shared, check](bool prerelease) {
      // Runs on the checking thread, inside the hook. The updater must not hold its mutex while it
      // calls the hook, or this call would lock it a second time and hang.
      shared->set_prereleases(true);
      return check(prerelease);
    };
  };
  auto u = make();
  shared = u.get();
  u->check(false, true);
  // The hook still got the old channel's flag and found 1.1.0 there, but the switch had already
  // set the phase to idle. The late answer changes nothing: no version, no download, no
  // announcement.
  EXPECT_EQ(phases(), (std::vector<P>{P::checking, P::idle}));
  EXPECT_EQ(u->state().version, std::nullopt);
  EXPECT_EQ(requests_of("/pkg"), 0u);
  EXPECT_TRUE(announced().empty());
  // The same channel again changes nothing; the next check asks the prerelease feed.
  wrap_check_ = nullptr;
  u->set_prereleases(true);
  EXPECT_TRUE(phases().empty());
  shared = nullptr;
}

TEST_F(Updater, TheNextCheckAfterASwitchAsksTheOtherChannel) {
  // Only the prerelease path offers a version, so finding 1.1.0-rc.1 below proves which feed was
  // asked.
  announce("1.1.0-rc.1", "rc", true);
  auto u = make();
  u->set_prereleases(true);
  EXPECT_TRUE(phases().empty()) << "idle already";
  u->check(false, false);
  EXPECT_EQ(u->state().version, "1.1.0-rc.1");
  EXPECT_EQ(requests_of(feed_path(true)), 1u);
}

TEST_F(Updater, AFailedCheckKeepsAKnownUpdate) {
  feed_.answer(feed_path(), 500, "down");
  auto u = make();
  u->check(true, false);
  // With no update known, a failed check becomes the failed phase and is logged as an error;
  // compare the warning at the end of this test.
  EXPECT_EQ(u->state().phase, P::failed);
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "error [updater] Check failed: the feed answered with status 500"}));
  announce("1.5.0", "p");
  u->check(true, true);
  EXPECT_EQ(u->state().phase, P::ready);
  feed_.answer(feed_path(), 200, "{not json");
  phases();
  u->check(true, true);
  // The bad answer arrives while 1.5.0 is downloaded, so the phase returns to ready, not failed,
  // and version and package stay usable.
  EXPECT_EQ(phases(), (std::vector<P>{P::checking, P::ready}));
  EXPECT_EQ(u->state().version, "1.5.0");
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "warning [updater] Check failed, keeping the known update: the feed's answer is "
                "not a JSON object"}));
}

TEST_F(Updater, ADownloadThatFailsOrDoesNotVerifyIsFailedAndKeepsTheUpdate) {
  announce("1.0.1", "real", false, "other bytes");
  auto u = make();
  u->check(false, true);
  EXPECT_EQ(u->state().phase, P::failed);
  EXPECT_EQ(u->state().version, "1.0.1");
  EXPECT_EQ(u->downloaded_package(), nullptr);
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "error [updater] Download failed: the signature does not match the data"}));
  feed_.answer("/pkg", 404, "gone");
  // The failed update is still pending, so a plain download() tries again without a new check;
  // this time the request itself fails.
  u->download();
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "error [updater] Download failed: Download request failed with status: 404"}));
  // An announcement was made at the first check only.
  EXPECT_EQ(announced().size(), 0u);

  // A package signed with a key other than the configured one.
  testing::MinisignKeys other;
  // Reaches only the updater made below. The feed goes on signing with keys_, which is now the
  // wrong key for it.
  config_.public_key = other.public_key();
  announce("1.0.2", "real");
  auto v = make();
  v->check(true, true);
  EXPECT_EQ(v->state().phase, P::failed);
  EXPECT_EQ(v->downloaded_package(), nullptr);
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "error [updater] Download failed: the signature was made with another key"}));
}

TEST_F(Updater, AStalledServerFailsTheCheck) {
  feed_.set_routes({{feed_path(), {{"stall", true}}}});
  config_.stall_limit = std::chrono::seconds(1);
  auto u = make();
  u->check(true, false);
  EXPECT_EQ(u->state().phase, P::failed);
  auto lines = records()->take();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the text after the transfer library's message may vary.
  EXPECT_TRUE(lines[0].starts_with("error [updater] Check failed: Timeout was reached"))
      << lines[0];
}

TEST_F(Updater, AnInstallWaitsForTheRunningDownloadAndInstallsItsPackage) {
  announce("1.1.0", "the new build");
  auto routes = json::object();
  {
    // Reads back the routes that announce() set, so that only the delay is added and the feed
    // document and package stay the same.
    std::ifstream in(feed_.folder() / "routes.json");
    in >> routes;
  }
  routes["/pkg"]["delay"] = 300;
  feed_.set_routes(routes);
  auto u = make();
  std::thread checking([&] { u->check(true, true); });
  // Until the check's download runs (the slow package keeps it running for a while).
  for (auto seen = u->changes();; seen = u->changes()) {
    // The change counter is read before the state. A change that lands after this read has already
    // moved the counter past `seen`, so the wait returns at once; in the other order it could be
    // missed and the loop might hang.
    auto phase = u->state().phase;
    // Ready counts as well, because the download can finish before this thread looks.
    if (phase == P::downloading || phase == P::ready) break;
    u->wait_for_change(seen);
  }
  auto installed = u->install(steps());
  // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  checking.join();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_, std::vector<std::string>{"the new build"});
  EXPECT_EQ(requests_of("/pkg"), 1u) << "the install did not start a second download";
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(quit_.quitting()) << "the guard is kept for the exit";
  EXPECT_EQ(u->state().phase, P::ready);
}

TEST_F(Updater, ARefusedQuitKeepsTheReadyPackage) {
  announce("1.1.0", "pkg");
  auto u = make();
  u->check(true, true);
  phases();
  refuse_quit_ = true;
  auto installed = u->install(steps());
  // A refusal is not an error. The result looks like success, and only the missing installation
  // and restart tell the two apart.
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(installed_.empty());
  EXPECT_EQ(restarts_, 0);
  EXPECT_EQ(u->state().phase, P::ready);
  EXPECT_NE(u->downloaded_package(), nullptr);
  EXPECT_TRUE(phases().empty()) << "nothing was published";
}

TEST_F(Updater, TheOnlyFailedDownloadIsLoggedOnceAndTheInstallFails) {
  announce("1.1.0", "real", false, "other bytes");
  auto u = make();
  // Leaves the version known but not downloaded, so the install below has to start the download
  // itself.
  u->check(true, false);
  records()->take();
  auto installed = u->install(steps());
  ASSERT_FALSE(installed);
  // The caller gets the general message; the real cause appears only in the log, and once.
  EXPECT_EQ(installed.error(), "No downloaded update to install.");
  EXPECT_EQ(u->state().phase, P::failed);
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{
                "error [updater] Download failed: the signature does not match the data"}));
  // The package must be at hand before the windows are asked, so a failed download never starts
  // the quit.
  EXPECT_FALSE(quit_.quitting());
  EXPECT_TRUE(installed_.empty());
}

TEST_F(Updater, AFailedInstallationDropsThePackageAndClearsQuitting) {
  announce("1.1.0", "pkg");
  auto u = make();
  u->check(true, true);
  phases();
  records()->take();
  install_fails_ = "the disk is full";
  auto installed = u->install(steps());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the disk is full");
  EXPECT_EQ(records()->take(),
            (std::vector<std::string>{"error [updater] Update failed: the disk is full"}));
  EXPECT_EQ(phases(), std::vector<P>{P::failed});
  EXPECT_EQ(u->downloaded_package(), nullptr);
  EXPECT_EQ(u->state().version, "1.1.0") << "the update stays known";
  // The quit had begun before the replacement failed. It must be given back, or the application
  // would go on counting as quitting.
  EXPECT_FALSE(quit_.quitting());
  EXPECT_EQ(restarts_, 0);
  // A later install downloads the package again.
  install_fails_.reset();
  // Works from the failed phase because the version is still pending. The dropped package is
  // fetched again, which makes the second request for /pkg.
  ASSERT_TRUE(u->install(steps()));
  EXPECT_EQ(requests_of("/pkg"), 2u);
  EXPECT_EQ(restarts_, 1);
}

TEST(UpdaterFeed, ReadsTheFeedsAnswer) {
  auto doc = [](json platforms, std::string version = "1.1.0") {
    return json{{"version", version}, {"platforms", platforms}}.dump();
  };
  // The signature is no complete signature file, yet the answer is accepted: the reader wants only
  // its text, and verifying is left to the download.
  json good = {{"linux-x86_64", {{"url", "https://x/p"}, {"signature", "c2ln"}}}};
  auto found = read_feed_answer(200, doc(good), "1.0.0");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->url, "https://x/p");
  EXPECT_EQ((*found)->notes, "");
  // Two layers: the outer value says the answer was understood, the empty inner one that there is
  // no update. An error would leave the outer one without a value.
  auto none = read_feed_answer(204, "", "1.0.0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Not newer by precedence: no update, whatever else the document says.
  for (const char* same_or_older : {"1.0.0", "1.0.0+build.2", "1.0.0-rc.1", "0.9.0"}) {
    // The platforms are empty, which is an error for a newer version (first row of `bad`). Getting
    // no error here shows that the version is compared before the package is looked up.
    auto r = read_feed_answer(200, doc(json::object(), same_or_older), "1.0.0");
    ASSERT_TRUE(r) << same_or_older << ": " << r.error();
    EXPECT_FALSE(*r) << same_or_older;
  }
  const std::vector<std::pair<std::string, std::string>> bad = {
      {doc(json::object()), "the feed has no package for linux-x86_64"},
      {doc({{"linux-x86_64", {{"url", "http://x/p"}, {"signature", "c2ln"}}}}),
       "the package address is not https: http://x/p"},
      {doc({{"linux-x86_64", {{"url", "https://x/p"}}}}), "the feed's `signature` is missing"},
      {doc(good, "2"), "the feed's version 2 is not a semantic version"},
      {"[]", "the feed's answer is not a JSON object"},
      {json{{"version", 2}}.dump(), "the feed's `version` is not text"},
  };
  for (const auto& [body, why] : bad) {
    auto r = read_feed_answer(200, body, "1.0.0");
    // Must be an ASSERT: reading error() of a result that holds a value is undefined.
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error(), why);
  }
  // A redirect status is reported as a failure, not taken as "no update" the way 204 is.
  EXPECT_EQ(read_feed_answer(302, "", "1.0.0").error(), "the feed answered with status 302");
}

TEST(UpdaterFeed, AddressesAndInstallability) {
  UpdaterConfig config;
  // Ends in a slash on purpose; the expected addresses still have a single one before "update".
  config.base_url = "https://u.example/";
  config.package_type = "executable";
  EXPECT_EQ(feed_url(config, false, "0.5.1"),
            "https://u.example/update/release/linux/x86_64/executable/0.5.1");
  EXPECT_EQ(feed_url(config, true, "0.5.1"),
            "https://u.example/update/prerelease/linux/x86_64/executable/0.5.1");
  // The random part keeps runs that share the temporary folder from meeting in the same directory.
  auto dir = std::filesystem::temp_directory_path() / ("zelto-exe-" + random::uuid_v4_simple());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "zelto") << "x";
  std::filesystem::create_symlink(dir / "zelto", dir / "link");
  EXPECT_TRUE(updater_installable("executable", dir / "zelto"));
  EXPECT_FALSE(updater_installable("", dir / "zelto"));
  // The link points to the file accepted above, so it is refused for being a link.
  EXPECT_FALSE(updater_installable("executable", dir / "link"));
  EXPECT_FALSE(updater_installable("executable", dir));
  EXPECT_FALSE(updater_installable("executable", std::nullopt));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelto::updater
