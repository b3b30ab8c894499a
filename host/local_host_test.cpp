/*
 * Runs real hosts inside this process on loopback ports and checks them from the client's side:
 * the endpoint file they write, the token line they demand, the greeting they return and the
 * shared state behind them. Raw sockets speak the token line by hand where a test needs a wrong,
 * late or missing token; dial_local_host is used where the client path itself is under test, and
 * OddListener plays a server that is no host. A started host cannot be stopped, so its threads and
 * port outlast the test that made it. Timing checks leave a margin around the limits, five seconds
 * for the token line and about two for a dial. The last tests call plain functions for the
 * backoff, the git variables and the starter script.
 */
#include "host/local_host.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "host/host_test_support.h"
#include "host/server.h"
#include "host/starter.h"
#include "platform/owner_only_file.h"
#include "platform/process.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::start_host;
using testing::StartedHost;
using testing::TestClient;

// Binary mode keeps the bytes as they are, so callers can compare a file exactly. A file that
// cannot be opened reads as empty text.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content. The stream closes on return, so the text is in the file before the
// next call reads it.
void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Connects without the token handshake of dial_local_host, to speak the token line by hand.
platform::Socket raw_connect(std::uint16_t port) {
  auto s = platform::connect_loopback(port, 1s);
  EXPECT_TRUE(s);
  return std::move(*s);
}

// What the host sends back within `limit`, up to the end of the stream.
std::string drain(platform::Socket& s, std::chrono::milliseconds limit) {
  (void)s.set_read_timeout(limit);
  std::string got;
  char buf[256];
  for (;;) {
    // The limit applies to each read, not to the sum of them. A timeout or an error ends the loop
    // too, and what had arrived by then is returned.
    auto n = s.read_some(buf);
    if (!n || *n == 0) return got;
    got.append(buf, *n);
    // Without this stop a greeted connection, which stays open, would cost the full limit. The
    // last read may bring more than the greeting, so callers cut the result to its size.
    if (got.size() >= kGreeting.size()) return got;
  }
}

// A timeout means the connection is still open and gives false; so does a received byte. Three
// seconds is therefore also the longest wait for the host to close.
bool closed_without_a_word(platform::Socket& s) {
  (void)s.set_read_timeout(3s);
  char buf[16];
  auto n = s.read_some(buf);
  // End of stream with nothing before it, or a reset when unread bytes were left at the close.
  return n ? *n == 0 : n.error().kind != IoErrorKind::timed_out;
}

TEST(LocalHostStart, WritesAnOwnerOnlyEndpointFileAndTheStarter) {
  StartedHost s = start_host();
  const auto file = s.dir / "host.json";
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto endpoint = read_endpoint_file(file);
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  EXPECT_TRUE(std::regex_match(endpoint->token, std::regex("^[0-9a-f]{32}$")));
  EXPECT_EQ(endpoint->port, s.host.port);
  EXPECT_EQ(endpoint->token, s.host.token);
  // Compares the bytes, not just the parsed values: port first, then token, with no blanks and no
  // line feed at the end.
  EXPECT_EQ(slurp(file),
            fmt::format(R"({{"port":{},"token":"{}"}})", endpoint->port, endpoint->token));

  const auto starter = s.dir / "bin" / "zelto";
  ASSERT_TRUE(std::filesystem::exists(starter));
  using P = std::filesystem::perms;
  // Expects mode 0755. The mask drops the set-id and sticky bits, which are not part of this
  // check.
  EXPECT_EQ(std::filesystem::status(starter).permissions() & P::all,
            P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
  // The path after exec has to be absolute and in single quotes, so the script works from any
  // current folder and with blanks in the path.
  EXPECT_THAT(slurp(starter), ::testing::StartsWith("#!/bin/sh\nexec '/"));
}

// The first host keeps listening while the second starts, so both the ports and the tokens have to
// differ. The file names the host that started last.
TEST(LocalHostStart, ReplacesAStaleEndpointFileWithANewPortAndToken) {
  auto dir = testing::fresh_dir();
  write_text(dir / "host.json", R"({"port":1,"token":"00000000000000000000000000000000"})");
  auto first = start_local_host(dir / "host.json", std::nullopt);
  ASSERT_TRUE(first);
  auto second = start_local_host(dir / "host.json", std::nullopt);
  ASSERT_TRUE(second);
  auto endpoint = read_endpoint_file(dir / "host.json");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->token, second->token);
  EXPECT_EQ(endpoint->port, second->port);
  EXPECT_NE(first->token, second->token);
  EXPECT_NE(first->port, second->port);
}

// A leftover is recognised by its full name, the endpoint file's name plus a 32-digit id plus
// ".new", and by no process holding it open. Each file in the kept list breaks exactly one of
// these conditions.
TEST(LocalHostStart, RemovesEndpointWritesLeftByAKilledInstance) {
  auto dir = testing::fresh_dir();
  const std::string hex = random::uuid_v4_simple();
  const auto stale = dir / ("host.json." + hex + ".new");
  // Another instance's write in progress: a process holds its file open.
  const auto in_progress = dir / ("host.json." + random::uuid_v4_simple() + ".new");
  // Names that only look alike, and another file's leftover, are not this host's.
  const std::vector<std::filesystem::path> kept = {
      in_progress, dir / ("host.json." + hex.substr(1) + ".new"),
      dir / ("other.json." + hex + ".new"), dir / ("host.json." + hex + ".old")};
  write_text(stale, R"({"port":1,"token":"22222222222222222222222222222222"})");
  for (const auto& k : kept) write_text(k, "x");
  // The argument after the script becomes $0, so the shell opens the in-progress file as
  // descriptor 3, in append mode to leave its content alone. The exec keeps that descriptor open
  // in the sleep process.
  auto holder = platform::spawn_piped(
      platform::Command{"/bin/sh",
                        {"-c", "exec 3>>\"$0\"; echo held; exec sleep 30", in_progress.string()},
                        platform::environment_map(),
                        std::nullopt},
      platform::StdinMode::null_device);
  ASSERT_TRUE(holder) << holder.error().text();
  char buf[8];
  // Waits for the word "held", which is printed only after the file is open. Starting the host
  // earlier could let it look at the folder before anyone holds the file.
  ASSERT_TRUE(holder->stdout_pipe.read_some(buf).value_or(0) > 0);

  // The result is checked only after the holder has been killed and reaped, so a failed start
  // leaves no sleeping process behind.
  auto host = start_local_host(dir / "host.json", std::nullopt);
  (void)platform::kill_process_group(holder->process_group);
  (void)holder->child.wait();
  ASSERT_TRUE(host);
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const auto& k : kept) EXPECT_TRUE(std::filesystem::exists(k)) << k;
}

TEST(LocalHostStart, AnEndpointPathWithoutAFolderIsRefused) {
  auto host = start_local_host("host.json", std::nullopt);
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(host.error().message, "the endpoint file lies in no directory");
}

// Ownership is decided by the token alone, since the port differs from the host's in both files
// written here.
TEST(LocalHostStart, RemovesOnlyItsOwnEndpointFileAtExit) {
  StartedHost s = start_host();
  const auto file = s.dir / "host.json";
  // A later instance wrote its own file: it stays.
  write_text(file, R"({"port":5,"token":"11111111111111111111111111111111"})");
  remove_endpoint_file_if_ours(s.host);
  EXPECT_TRUE(std::filesystem::exists(file));
  // Our token under another port: ours, removed.
  write_text(file, fmt::format(R"({{"port":7,"token":"{}"}})", s.host.token));
  remove_endpoint_file_if_ours(s.host);
  EXPECT_FALSE(std::filesystem::exists(file));
  remove_endpoint_file_if_ours(s.host);  // a missing file is no trouble
}

// Unknown fields and blanks after the object are accepted; a missing field, a repeated field and
// any other text after the object are not. 65536 is one more than a 16-bit port can hold. The
// reader does not check the token's length, as "ab" passes.
TEST(EndpointFile, ReadsStrictly) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {R"({"port":4000,"token":"ab","extra":[1,2]})", true, ""},
      {R"({"token":"ab","port":4000}  )", true, ""},
      {R"({"port":4000})", false, "token"},
      {R"({"port":65536,"token":"ab"})", false, ""},
      {R"({"port":4000,"token":"ab"} x)", false, ""},
      {R"({"port":4000,"token":"ab","port":1})", false, "duplicate"},
  };
  auto dir = testing::fresh_dir();
  for (const auto& c : cases) {
    write_text(dir / "host.json", c.text);
    auto e = read_endpoint_file(dir / "host.json");
    EXPECT_EQ(e.has_value(), c.ok) << c.text;
    if (!e) {
      EXPECT_EQ(e.error().kind, IoErrorKind::invalid_data) << c.text;
      EXPECT_THAT(e.error().message, HasSubstr(c.error_part)) << c.text;
    }
  }
  // The message has to name the file, so that a user can tell which path was tried.
  auto missing = read_endpoint_file(dir / "nothing.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("nothing.json"));
}

TEST(DataFolder, ComesFromTheHomeFolder) {
  const char* old = std::getenv("HOME");
  // Copies the text because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(zelto_home_dir(false).value(), "/home/someone/.zelto");
  EXPECT_EQ(zelto_home_dir(true).value(), "/home/someone/.zelto-dev");
  EXPECT_EQ(local_endpoint_file().value(), "/home/someone/.zelto/host.json");
  unsetenv("HOME");
  EXPECT_EQ(zelto_home_dir(false).error(), "Could not determine home directory");
  EXPECT_EQ(local_endpoint_file().error(), "Could not determine home directory");
  // Other tests in this process share the environment. If HOME was not set at the start, the
  // unsetenv above has already restored that state.
  if (old) setenv("HOME", saved.c_str(), 1);
}

TEST(TokenLine, OnlyTheExactTokenIsGreeted) {
  StartedHost s = start_host();
  const std::string token = s.host.token;
  std::string last_differs = token;
  // Swapping to '0' or '1' guarantees a different character that is still a hexadecimal digit, so
  // the token is refused for its value and not for its form. Changing the first and the last digit
  // covers both ends of the comparison.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  std::string first_differs = token;
  first_differs.front() = first_differs.front() == '0' ? '1' : '0';

  struct Case {
    std::string sent;
    bool greeted;
  };
  const std::vector<Case> cases = {
      {token + "\n", true},
      {token + "0\n", false},  // a 33rd byte before the line feed
      {"\n", false},
      {last_differs + "\n", false},
      {first_differs + "\n", false},
      {token.substr(0, 31) + "\n", false},
      {token + token + "\n", false},
  };
  // Each case needs its own connection, because a refused one is closed and cannot be tried again.
  for (const auto& c : cases) {
    auto sock = raw_connect(s.host.port);
    ASSERT_TRUE(sock.write_all(c.sent));
    if (c.greeted) {
      EXPECT_EQ(drain(sock, 3s).substr(0, kGreeting.size()),
                std::string(kGreeting.data(), kGreeting.size()))
          << c.sent;
    } else {
      EXPECT_TRUE(closed_without_a_word(sock)) << c.sent;
    }
  }
}

TEST(TokenLine, ASilentClientIsDroppedAfterFiveSeconds) {
  StartedHost s = start_host();
  auto sock = raw_connect(s.host.port);
  // The clock starts after the connect, so the measured wait can fall a little short of the host's
  // five seconds; the lower bound of 4500 ms allows for that. The read limit of ten seconds lies
  // above the upper bound, so the end has to come from the host.
  const auto began = std::chrono::steady_clock::now();
  (void)sock.set_read_timeout(10s);
  char buf[16];
  auto n = sock.read_some(buf);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);  // closed, no greeting
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 8s);
}

// The bytes go out at about 0, 2 and 4 seconds and the rest at 6. A limit that restarted with each
// read would let this client in, as no gap exceeds two seconds; a single deadline counted from the
// accept does not.
TEST(TokenLine, TheWholeLineHasFiveSecondsFromTheAccept) {
  StartedHost s = start_host();
  auto sock = raw_connect(s.host.port);
  // Three bytes two seconds apart, the rest after six: never five seconds between two reads,
  // but over five in all.
  for (char c : s.host.token.substr(0, 3)) {
    ASSERT_TRUE(sock.write_all(std::string(1, c)));
    std::this_thread::sleep_for(2s);
  }
  (void)sock.write_all(s.host.token.substr(3) + "\n");  // the host may have closed already
  EXPECT_TRUE(closed_without_a_word(sock));
}

// Connection threads change the list while the test looks at it, so it is read under the host's
// own lock.
std::size_t tokenless_count(HostShared& host) {
  std::lock_guard lock(host.tokenless.mutex);
  return host.tokenless.waiting.size();
}

// A connect returns before the host's accept thread has entered the client, so the count is
// polled, 500 times 10 ms or about five seconds at most. The final recount decides the result.
bool wait_tokenless(HostShared& host, std::size_t want) {
  for (int i = 0; i < 500 && tokenless_count(host) != want; ++i) std::this_thread::sleep_for(10ms);
  return tokenless_count(host) == want;
}

TEST(TokenLine, ConnectionsWithoutATokenAreCappedAndTheOldestMakesRoom) {
  StartedHost s = start_host();
  std::vector<platform::Socket> waiting;
  for (std::size_t i = 0; i < kTokenlessMax; ++i) {
    waiting.push_back(raw_connect(s.host.port));
    // Waiting after each connect fixes the order of entry, which makes the front of the vector the
    // oldest connection. Without it the host could enter two clients the other way round.
    ASSERT_TRUE(wait_tokenless(*s.host.shared, i + 1));  // counted in the order they came
  }
  // A client that says its token at once gets in past the cap, long before the five seconds of
  // the token line have passed, and the oldest idle one is cut for it.
  auto dialed = dial_local_host(s.endpoint());
  ASSERT_TRUE(dialed) << (dialed ? "" : dialed.error().message);
  EXPECT_TRUE(closed_without_a_word(waiting.front()));
  // The others still get their greeting when they say the token.
  ASSERT_TRUE(waiting.back().write_all(s.host.token + "\n"));
  EXPECT_EQ(drain(waiting.back(), 3s).substr(0, kGreeting.size()),
            std::string(kGreeting.data(), kGreeting.size()));
  // As they leave, the list empties.
  waiting.clear();
  EXPECT_TRUE(wait_tokenless(*s.host.shared, 0));
}

// The soft limit is first lowered to 256, so the raise shows even where the process began with
// both limits equal. The limit belongs to the whole process, which is why the test can read the
// host's change directly.
TEST(LocalHostStart, RaisesTheSoftLimitOnOpenFilesToTheHardLimit) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 512) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  StartedHost s = start_host();
  struct rlimit after {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

TEST(Dial, FindsALiveHostAndLeavesTheGreetingUnread) {
  StartedHost s = start_host();
  auto sock = dial_local_host(s.endpoint());
  ASSERT_TRUE(sock) << sock.error().message;
  std::array<char, kGreeting.size()> got{};
  ASSERT_TRUE(sock->set_read_timeout(2s));
  std::size_t n = 0;
  // A stream may deliver the greeting in pieces, so the loop reads until the array is full. Had
  // the dial consumed any of it, the bytes would not match or the read would time out.
  while (n < got.size()) {
    auto r = sock->read_some(std::span<char>(got).subspan(n));
    ASSERT_TRUE(r && *r > 0);
    n += *r;
  }
  EXPECT_EQ(got, kGreeting);
}

// A listener on 127.0.0.1 that does `act` with each connection it accepts.
struct OddListener {
  std::uint16_t port = 0;
  std::filesystem::path endpoint;
  std::thread thread;
  OddListener(std::function<void(platform::Socket&)> act) {
    auto l = platform::Listener::bind_loopback();
    EXPECT_TRUE(l);
    port = l->port();
    endpoint = testing::fresh_dir() / "host.json";
    write_text(endpoint, fmt::format(R"({{"port":{},"token":"{}"}})", port, std::string(32, 'a')));
    // The listener is moved into the thread, and accepting from it needs a mutable lambda. One
    // connection is served, then the thread ends and the port closes.
    thread = std::thread([l = std::move(*l), act]() mutable {
      auto s = l.accept();
      if (s) act(*s);
    });
  }
  // Blocks until the one connection has been accepted and handled. A test therefore has to dial
  // before the object goes out of scope, or the join would wait forever.
  ~OddListener() { thread.join(); }
};

TEST(Dial, RefusesWhatIsNoZeltoHost) {
  {
    OddListener other([](platform::Socket& s) {
      (void)s.write_all("HTTP/1.1 400 Bad Request\r\n");
      // Keeps the socket open long enough for the dial to read the answer. Closing at once with
      // the token line still unread could reset the connection and lose it.
      std::this_thread::sleep_for(300ms);
    });
    auto r = dial_local_host(other.endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data);
    EXPECT_EQ(r.error().message, "what answers on the port is no Zelto host");
  }
  {
    // Reads the token line first: closing with unread bytes would reset the connection instead.
    OddListener closes([](platform::Socket& s) {
      char buf[64];
      (void)s.read_some(buf);
      s.close();
    });
    auto r = dial_local_host(closes.endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "what answers on the port is no Zelto host");
  }
  {
    // The start of the greeting, and then nothing more.
    OddListener half([](platform::Socket& s) {
      (void)s.write_all(std::string_view(kGreeting.data(), 5));
      // Sleeps longer than the dial's limit, so the dial sees an unfinished greeting on an open
      // connection, which is a timeout and not a foreign server.
      std::this_thread::sleep_for(3s);
    });
    const auto began = std::chrono::steady_clock::now();
    auto r = dial_local_host(half.endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);
    EXPECT_EQ(r.error().message, "the Zelto host did not finish its answer");
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
  }
  {
    OddListener silent([](platform::Socket&) { std::this_thread::sleep_for(3s); });
    const auto began = std::chrono::steady_clock::now();
    auto r = dial_local_host(silent.endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);
    // Timed out by the dial's own limit, not ended by the listener's close a second later.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1900ms);
  }
}

// The two error kinds tell the stages apart: a well-formed file with a dead port fails at the
// connect, while an object without the fields fails at the reading.
TEST(Dial, ADeadPortOrBadFileFails) {
  auto dir = testing::fresh_dir();
  std::uint16_t dead_port = 0;
  {
    auto l = platform::Listener::bind_loopback();
    ASSERT_TRUE(l);
    dead_port = l->port();
  }  // closed: nothing listens there now
  write_text(dir / "host.json",
             fmt::format(R"({{"port":{},"token":"{}"}})", dead_port, std::string(32, 'a')));
  auto r = dial_local_host(dir / "host.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::connection_refused);

  write_text(dir / "host.json", "{}");
  auto bad = dial_local_host(dir / "host.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
}

TEST(ClientIds, CountFromOneInAcceptOrder) {
  StartedHost s = start_host();
  TestClient a = TestClient::open(s.endpoint());
  TestClient b = TestClient::open(s.endpoint());
  // Registration follows the opening: ask for something so both are surely entered.
  a.request(req::ListSessions{}, 1);
  b.request(req::ListSessions{}, 1);
  ASSERT_TRUE(a.reply());
  ASSERT_TRUE(b.reply());
  std::vector<std::uint64_t> ids;
  {
    // Connection threads enter and remove clients under this lock. Both replies have been read
    // before it is taken, so both clients are entered by now.
    std::lock_guard lock(s.host.shared->clients.mutex);
    for (const auto& [id, c] : s.host.shared->clients.clients) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  // A paired machine's connection takes the next id of the same counter.
  EXPECT_EQ(s.host.shared->next_client_id(), 3u);
}

// From the second failure on the pause is 100 ms doubled each time: the fifth gives 800, and the
// sixth would give 1600 but is capped at 1000. The case of 50 shows that the growth does not
// overflow on a long row of failures.
TEST(AcceptLoop, BacksOffOnFailuresInARow) {
  const std::vector<std::pair<unsigned, int>> cases = {{1, 0},   {2, 100},  {3, 200},  {4, 400},
                                                       {5, 800}, {6, 1000}, {50, 1000}};
  for (auto [failures, ms] : cases) {
    EXPECT_EQ(accept_backoff(failures).count(), ms) << failures;
  }
}

// Git numbers its pairs from zero, so the count already given is also the index of the added pair:
// "2" leads to GIT_CONFIG_KEY_2 and a new count of 3.
TEST(GitCredentialEnv, AddsOneIncludeAfterTheGivenOnes) {
  const std::filesystem::path data = "/d/.zelto";
  const std::filesystem::path exe = "/opt/zelto/zelto";
  auto none = git_credential_env(data, std::nullopt, exe);
  using Vars = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(none.vars, (Vars{{"ZELTO_GIT_CREDENTIAL", "/opt/zelto/zelto"},
                             {"GIT_CONFIG_COUNT", "1"},
                             {"GIT_CONFIG_KEY_0", "include.path"},
                             {"GIT_CONFIG_VALUE_0", "/d/.zelto/git-credentials.gitconfig"}}));
  // WSLENV names the variables that cross between Windows and WSL, and the /p flag translates a
  // path on the way. The count and the key hold no path, so they go without the flag.
  EXPECT_EQ(none.wslenv, (std::vector<std::string>{"ZELTO_GIT_CREDENTIAL/p", "GIT_CONFIG_COUNT",
                                                   "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0/p"}));

  auto two = git_credential_env(data, std::string("2"), exe);
  EXPECT_EQ(two.vars[1].second, "3");
  EXPECT_EQ(two.vars[2].first, "GIT_CONFIG_KEY_2");
  // The pairs set earlier are named too, after the new one. With a count of 3 crossing over but
  // pairs 0 and 1 left behind, git would look for keys that are not there.
  EXPECT_EQ(two.wslenv, (std::vector<std::string>{"ZELTO_GIT_CREDENTIAL/p", "GIT_CONFIG_COUNT",
                                                  "GIT_CONFIG_KEY_2", "GIT_CONFIG_VALUE_2/p",
                                                  "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0",
                                                  "GIT_CONFIG_KEY_1", "GIT_CONFIG_VALUE_1"}));
  // A count is taken when it is digits with at most one leading plus and fits 32 bits without a
  // sign; otherwise it counts as zero and the result is "1". The largest accepted value,
  // 4294967295, still has to grow by one without wrapping to 0.
  const std::pair<const char*, const char*> counts[] = {{"", "1"},
                                                        {"+2", "3"},
                                                        {"-1", "1"},
                                                        {" 2", "1"},
                                                        {"x3", "1"},
                                                        {"+", "1"},
                                                        {"4294967295", "4294967296"},
                                                        {"4294967296", "1"},
                                                        {"abc", "1"},
                                                        {"0002", "3"}};
  for (const auto& [count, want] : counts)
    EXPECT_EQ(git_credential_env(data, std::string(count), exe).vars[1].second, want) << count;
  // A huge count names only its own pair.
  EXPECT_EQ(git_credential_env(data, std::string("4294967295"), exe).wslenv.size(), 4u);
  // Without an executable there is no helper to name, so nothing is set at all, not even the
  // include.
  auto unknown_exe = git_credential_env(data, std::string("2"), std::nullopt);
  EXPECT_TRUE(unknown_exe.vars.empty());
  EXPECT_TRUE(unknown_exe.wslenv.empty());
}

TEST(Starter, RunsTheExecutableWithItsArguments) {
  auto dir = testing::fresh_dir();
  // A stand-in executable that prints its arguments, at a path with a quote and a blank in it.
  const auto exe = dir / "it's here" / "prog";
  std::filesystem::create_directories(exe.parent_path());
  write_text(exe, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
  // The starter runs this file with exec, which needs the execute permission that a freshly
  // written file lacks.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  auto starter = write_starter(dir, exe);
  ASSERT_TRUE(starter) << starter.error();
  const auto out = dir / "out.txt";
  // The shell passes three arguments, one with a blank and one empty. The starter has to hand on
  // each as it is: splitting would print [a] and [b] on separate lines, and dropping the empty one
  // would lose the [] line.
  const auto cmd = fmt::format("'{}' 'a b' '' c > '{}'", starter->string(), out.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(out), "[a b]\n[]\n[c]\n");
}

}  // namespace
}  // namespace zelto::host
