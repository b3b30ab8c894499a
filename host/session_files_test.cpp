#include "host/session_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/host_test_support.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct SessionFiles : ::testing::Test {
  fs::path dir = testing::fresh_dir();
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(SessionFiles, ReadTextFileLimitsTruncationAndUtf8) {
  write_file(dir / "ten", "0123456789");
  write_file(dir / "cut", "ab\xE2\x82\xAC");  // "ab€": the euro sign is three bytes
  write_file(dir / "bad", "a\xFFz");
  struct Case {
    std::string file;
    std::optional<std::uint64_t> max;
    std::string content;
    bool truncated;
  } cases[] = {
      {"ten", 4, "0123", true},
      {"ten", 10, "0123456789", false},
      {"ten", 0, "", true},
      {"ten", std::nullopt, "0123456789", false},
      {"ten", 1ull << 40, "0123456789", false},  // above the 2 MiB cap
      {"cut", 4, "ab", true},                    // the partial character is dropped
      {"cut", 5, "ab\xE2\x82\xAC", false},
      {"bad", std::nullopt, "a\xEF\xBF\xBDz", false},
  };
  for (const auto& c : cases) {
    auto got = read_text_file((dir / c.file).string(), c.max);
    ASSERT_TRUE(got) << c.file << ": " << got.error().message;
    EXPECT_EQ(got->content, c.content) << c.file << " " << c.max.value_or(0);
    EXPECT_EQ(got->truncated, c.truncated) << c.file << " " << c.max.value_or(0);
  }
}

TEST_F(SessionFiles, ReadTextFileCapsAtTwoMebibytes) {
  write_file(dir / "big", std::string(kTextFileLimit + 10, 'x'));
  auto got = read_text_file((dir / "big").string(), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content.size(), kTextFileLimit);
  EXPECT_TRUE(got->truncated);
}

TEST_F(SessionFiles, ReadTextFileFailuresNameThePathAndNeverBlock) {
  const auto fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "missing").string(), "No such file or directory"},
      {dir.string(), "Is a directory"},
      {fifo, "Not a regular file"},  // nobody writes: a blocking open would wait forever
      {"/dev/null", "Not a regular file"},
  };
  for (const auto& [path, text] : cases) {
    auto start = Clock::now();
    auto got = read_text_file(path, std::nullopt);
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().code, HostErrorCode::io);
    EXPECT_EQ(got.error().message, path + ": " + text);
  }
}

TEST_F(SessionFiles, TextFromBytesTable) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"plain", false, "plain"},
      {"\xC3\xA9", false, "\xC3\xA9"},
      {"a\xC3", true, "a"},                             // cut start of a two-byte character
      {"a\xC3", false, "a\xEF\xBF\xBD"},                // the same, but the file ends there
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF0\x9F\x98", true, ""},
      {"\xE0\xA0x", false, "\xEF\xBF\xBDx"},  // a broken start is one fault
  };
  for (const auto& [bytes, truncated, text] : cases) {
    EXPECT_EQ(text_from_bytes(bytes, truncated), text);
  }
}

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SessionFiles, ListDirQueryKindsAndLinks) {
  fs::create_directory(dir / "src");
  fs::create_directory(dir / "Src2");
  write_file(dir / "my-src-files", "");
  write_file(dir / "README", "");
  write_file(dir / "\xC3\x89T\xC3\x89.txt", "");  // "ÉTÉ.txt"
  fs::create_symlink(dir / "nowhere", dir / "broken");
  fs::create_directory_symlink(dir / "src", dir / "linked-dir");
  fs::create_symlink(dir / "README", dir / "linked-file");
  fs::create_symlink(dir / "linked-file", dir / "link-to-link");

  auto all = list_dir(dir.string(), "", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 9u);
  for (const auto& e : *all) {
    const bool neither = e.name == "broken" || e.name == "link-to-link";
    EXPECT_EQ(!e.is_directory && !e.is_file, neither) << e.name;
    EXPECT_EQ(e.is_directory, e.name == "src" || e.name == "Src2" || e.name == "linked-dir")
        << e.name;
  }

  const std::tuple<std::string, std::optional<PathKind>, std::vector<std::string>> cases[] = {
      {"SRC", std::nullopt, {"Src2", "my-src-files", "src"}},
      {"src", PathKind::directory, {"Src2", "src"}},
      {"", PathKind::file, {"README", "linked-file", "my-src-files", "\xC3\x89T\xC3\x89.txt"}},
      {"\xC3\xA9t\xC3\xA9", std::nullopt, {"\xC3\x89T\xC3\x89.txt"}},  // "été" finds "ÉTÉ"
      {"LINK", PathKind::directory, {"linked-dir"}},
  };
  for (const auto& [query, kind, want] : cases) {
    auto got = list_dir(dir.string(), query, kind);
    ASSERT_TRUE(got) << query;
    auto sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names(*got), sorted) << query;
  }
}

TEST_F(SessionFiles, ListDirOfMissingPathIsEmptyAndOfAFileFails) {
  auto missing = list_dir((dir / "nope").string(), "", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  write_file(dir / "plain", "x");
  auto file = list_dir((dir / "plain").string(), "", std::nullopt);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, HostErrorCode::io);
  EXPECT_EQ(file.error().message, (dir / "plain").string() + ": Not a directory");
}

// Notice times, as the poller delivers them.
struct Notices {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  std::function<void()> sink() {
    return [this] {
      std::lock_guard lock(mutex);
      at.push_back(Clock::now());
    };
  }
  std::vector<Clock::time_point> taken() {
    std::lock_guard lock(mutex);
    return at;
  }
  // Waits until `n` notices came; the ceiling is far above any delay the coalescing allows, so a
  // loaded machine cannot fail a wait.
  bool wait_for(std::size_t n, std::chrono::milliseconds ceiling = 15s) {
    const auto end = Clock::now() + ceiling;
    while (taken().size() < n && Clock::now() < end) std::this_thread::sleep_for(10ms);
    return taken().size() >= n;
  }
};

TEST_F(SessionFiles, WatchIgnoresLockFilesAndSeesNestedFolders) {
  fs::create_directories(dir / "a" / "b");
  Notices notices;
  auto watch = PathWatch::start(dir.string(), notices.sink());
  ASSERT_TRUE(watch) << watch.error().message;
  write_file(dir / "a" / "index.lock", "x");
  fs::remove(dir / "a" / "index.lock");
  std::this_thread::sleep_for(600ms);  // twice the quiet time: a notice would be due by now
  EXPECT_TRUE(notices.taken().empty());

  write_file(dir / "a" / "b" / "deep.txt", "x");
  ASSERT_TRUE(notices.wait_for(1));

  // A folder made after the watch started is watched as well (its watch is in place before the
  // notice of its making).
  fs::create_directory(dir / "later");
  ASSERT_TRUE(notices.wait_for(2));
  write_file(dir / "later" / "f", "x");
  ASSERT_TRUE(notices.wait_for(3));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(notices.taken().size(), 3u);
}

TEST_F(SessionFiles, WatchOfAMissingPathFails) {
  auto watch = PathWatch::start((dir / "nope").string(), [] {});
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().message, (dir / "nope").string() + ": No such file or directory");
}

// The coalescing is driven by signals from the test itself. Each signal is timed before and after
// it is sent, so that a stalled test thread cannot hide a pause from the check: the gap the poller
// saw between two signals is at most the later one's end less the earlier one's start.
struct Signal {
  Clock::time_point before, after;
};

bool has_no_pause(const std::vector<Signal>& signals) {
  for (std::size_t i = 1; i < signals.size(); ++i) {
    if (signals[i].after - signals[i - 1].before >= 200ms) return false;
  }
  return true;
}

// Each notice must have its cause in the signals: they paused for the quiet time, or two seconds
// passed since its burst began. Only a notice that certainly came too soon fails the check.
void expect_notices_have_their_cause(const std::vector<Clock::time_point>& notices,
                                     const std::vector<Signal>& signals) {
  ASSERT_FALSE(signals.empty());
  auto burst = signals.front().before;  // a burst begins no sooner than its first signal
  for (const auto n : notices) {
    // The signals that were surely sent before the notice.
    auto after = std::partition_point(signals.begin(), signals.end(),
                                      [&](const Signal& s) { return s.after <= n; });
    ASSERT_NE(after, signals.begin()) << "a notice before any signal";
    bool paused = n - (after - 1)->before >= 250ms;
    for (auto w = signals.begin(); w + 1 < after; ++w) {
      if (w->before >= burst && (w + 1)->after - w->before >= 200ms) paused = true;
    }
    EXPECT_TRUE(paused || n - burst >= 1800ms)
        << "a notice " << std::chrono::duration_cast<std::chrono::milliseconds>(n - burst).count()
        << " ms into its burst, without a pause in the signals";
    burst = n;  // the next burst begins after this notice
  }
}

Signal send(ChangeCoalescer& bursts) {
  Signal s{Clock::now(), {}};
  bursts.signal();
  s.after = Clock::now();
  return s;
}

TEST_F(SessionFiles, ABurstGivesOneNoticeAfterItsQuietTime) {
  Notices notices;
  std::vector<Signal> signals;
  {
    ChangeCoalescer bursts(notices.sink());
    for (int i = 0; i < 10; ++i) {
      signals.push_back(send(bursts));
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(notices.wait_for(1));
    std::this_thread::sleep_for(700ms);  // room for a second notice, which must not come
  }
  const auto at = notices.taken();
  expect_notices_have_their_cause(at, signals);
  // Not before the quiet time after the last signal.
  EXPECT_GE(at.back() - signals.back().before, 250ms);
  // A test thread stalled past the quiet time made two bursts of it, rightly noticed twice.
  if (has_no_pause(signals)) {
    EXPECT_EQ(at.size(), 1u);
  }
}

TEST_F(SessionFiles, SteadyChangesGiveANoticeAboutEveryTwoSeconds) {
  Notices notices;
  std::vector<Signal> signals;
  {
    ChangeCoalescer bursts(notices.sink());
    const auto start = Clock::now();
    while (Clock::now() - start < 5s) {
      signals.push_back(send(bursts));
      std::this_thread::sleep_for(100ms);
    }
    // The burst's end gives a notice after the last signal.
    ASSERT_TRUE([&] {
      const auto end = Clock::now() + 15s;
      while (Clock::now() < end) {
        auto at = notices.taken();
        if (!at.empty() && at.back() > signals.back().after) return true;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    }());
  }
  const auto at = notices.taken();
  expect_notices_have_their_cause(at, signals);
  // While the signals went on, notices came: the two-second bound ends a burst that never
  // pauses (at 2 s and 4 s of the 5).
  std::size_t during = 0;
  for (auto t : at) during += t <= signals.back().before ? 1 : 0;
  EXPECT_GE(during, 1u);
  if (has_no_pause(signals)) {
    EXPECT_LE(during, 2u);
  }
}

TEST_F(SessionFiles, DroppedWatchSendsNothingMore) {
  Notices notices;
  auto watch = PathWatch::start(dir.string(), notices.sink());
  ASSERT_TRUE(watch);
  write_file(dir / "x", "1");
  watch->reset();  // before its quiet time is over
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(notices.taken().empty());
}

// Through a started host: the client gets pathChanged for its watch number until it unwatches,
// and a client that goes away leaves no watch behind.
TEST_F(SessionFiles, WatchPathOverTheWireAndDeparture) {
  auto started = testing::start_host();
  HostShared& host = *started.host.shared;
  const auto id = random::uuid_v4();
  auto client = testing::TestClient::open(started.endpoint(), true, "test");
  req::PtySpawn spawn;
  spawn.options.terminal_id = id;
  spawn.options.size = TerminalSize{80, 24};
  spawn.options.profile.shell_type = ShellType::Bash;
  spawn.options.profile.path = fs::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
  spawn.options.profile.args = {"-c", "sleep 30"};
  spawn.options.profile.enable_shell_integration = false;
  spawn.options.profile.load_user_rc = false;
  spawn.options.profile.inject_zelto_cli = false;
  spawn.options.integration_version = "1.0.0";
  spawn.window = "main";
  spawn.stream = 1;
  client.request(spawn, 1);
  auto spawned = client.reply(10s);
  ASSERT_TRUE(spawned && spawned->reply) << (spawned ? spawned->reply.error().message : "none");

  client.request(req::ReadTextFile{"no-such-terminal", (dir / "x").string(), std::nullopt}, 2);
  auto missing = client.reply();
  ASSERT_TRUE(missing);
  EXPECT_EQ(testing::error_of(*missing).code, HostErrorCode::sessionNotFound);

  client.request(req::WatchPath{id, dir.string(), 77}, 3);
  auto watched = client.reply();
  ASSERT_TRUE(watched && watched->reply) << (watched ? watched->reply.error().message : "none");
  write_file(dir / "changed", "x");
  bool seen = false;
  for (auto e = client.event(3s); e; e = client.event(3s)) {
    if (auto* p = std::get_if<ev::PathChanged>(&*e)) {
      EXPECT_EQ(p->watch, 77u);
      seen = true;
      break;
    }
  }
  EXPECT_TRUE(seen);

  client.request(req::UnwatchPath{12345}, 4);  // unknown: still done
  auto unknown = client.reply();
  ASSERT_TRUE(unknown && unknown->reply);
  {
    std::lock_guard lock(host.path_watches.mutex);
    EXPECT_EQ(host.path_watches.watches.size(), 1u);
  }
  client.socket = {};  // the client goes away
  const auto end = Clock::now() + 5s;
  auto watches = [&] {
    std::lock_guard lock(host.path_watches.mutex);
    return host.path_watches.watches.size();
  };
  while (watches() != 0 && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(watches(), 0u);
}

}  // namespace
}  // namespace zelto::host
