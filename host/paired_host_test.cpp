// Paired machines' clients and local clients served over socket pairs by the host's own connection
// code, with real bash shells started from offered profiles.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "host/host_shared.h"
#include "host/host_test_support.h"
#include "host/offered_profiles.h"
#include "host/server.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;

const std::string kMachine(64, 'e');
constexpr std::string_view kNotForPaired = "This is not for a Zelto on another machine to ask";
constexpr std::string_view kNoSuchProfile = "This machine offers no profile of that name";
constexpr std::string_view kShellsOff = "This machine lets others open no new shells";

std::string bash_path() {
  for (const char* p : {"/bin/bash", "/usr/bin/bash"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "bash";
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// The live (not zombie) processes whose environment has ZELTO_TERMINAL_ID=id, with that
// environment.
std::map<int, std::map<std::string, std::string>> shells_of(const std::string& terminal_id) {
  std::map<int, std::map<std::string, std::string>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_proc_file(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    const std::string env = testing::read_proc_file(e.path() / "environ");
    std::map<std::string, std::string> vars;
    for (std::size_t at = 0; at < env.size();) {
      auto end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      auto entry = env.substr(at, end - at);
      if (auto eq = entry.find('='); eq != std::string::npos) {
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
      at = end + 1;
    }
    auto id = vars.find("ZELTO_TERMINAL_ID");
    if (id != vars.end() && id->second == terminal_id) found[std::stoi(name)] = std::move(vars);
  }
  return found;
}

// Plain bash without start-up files or integration; `mark` tells which offered profile it came
// from.
ShellProfile marked_bash(const std::string& mark, std::optional<std::string> working_dir = {}) {
  ShellProfile p;
  p.shell_type = ShellType::Bash;
  p.path = bash_path();
  p.enable_shell_integration = false;
  p.load_user_rc = false;
  p.inject_zelto_cli = false;
  p.env = std::map<std::string, std::string>{{"MARK", mark}};
  p.working_dir = std::move(working_dir);
  return p;
}

OfferedProfile offered(const std::string& name, const std::string& mark,
                       std::string version = "1.0.0") {
  return OfferedProfile{name, marked_bash(mark), std::move(version)};
}

// One connected client: what it has seen so far, and the thread that serves it on the host side.
struct Peer {
  TestClient client;
  std::thread served;
  std::string output;
  std::vector<Event> events;
  std::map<std::uint64_t, Reply> replies;
  std::uint64_t next_id = 1;

  Peer() = default;
  Peer(Peer&&) = default;
  ~Peer() { drop(); }

  // The client's end closes; returns once the host has forgotten the client.
  void drop() {
    if (!served.joinable()) return;
    client.socket.shutdown();
    client.socket.close();
    served.join();
  }

  bool pump(std::chrono::milliseconds limit) {
    auto m = client.next(limit);
    if (!m) return false;
    if (auto* chunk = std::get_if<OutputChunk>(&*m)) {
      output += chunk->bytes;
    } else if (auto* json = std::get_if<HostJson>(&*m)) {
      if (auto* r = std::get_if<ReplyMessage>(json)) replies.emplace(r->id, r->reply);
      if (auto* e = std::get_if<EventMessage>(json)) events.push_back(e->event);
    }
    return true;
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(std::min<std::chrono::milliseconds>(left, 100ms));
    }
    return true;
  }
  // Reads whatever arrives within `span`.
  void settle(std::chrono::milliseconds span = 300ms) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) pump(50ms);
  }
  Reply call(const Request& r) {
    const auto id = next_id++;
    client.request(r, id);
    if (!until([&] { return replies.contains(id); })) {
      ADD_FAILURE() << "no reply to request " << id;
      return std::unexpected(HostError{});
    }
    return replies.at(id);
  }
  std::vector<ev::ProfilesOffered> offers_heard() const {
    std::vector<ev::ProfilesOffered> out;
    for (const auto& e : events) {
      if (auto* x = std::get_if<ev::ProfilesOffered>(&e)) out.push_back(*x);
    }
    return out;
  }
};

std::string error_text(const Reply& r) {
  return r ? std::string("(no error)") : r.error().message;
}

struct PairedHostTest : ::testing::Test {
  std::filesystem::path dir = testing::fresh_dir();
  std::shared_ptr<HostShared> host = make_host_shared(dir, dir / "host.json", std::nullopt, {});

  // A client served over a socket pair: a paired machine's stream when `machine` is given, else a
  // local client's stream after its token line.
  std::unique_ptr<Peer> connect(std::optional<std::string> machine) {
    auto peer = std::make_unique<Peer>();
    auto pair = platform::socket_pair();
    EXPECT_TRUE(pair);
    if (!pair) return peer;
    auto ours = std::make_shared<platform::Socket>(std::move(pair->first));
    std::optional<std::uint64_t> local_id;
    if (!machine) local_id = host->next_client_id();
    peer->served = std::thread([host = host, ours, machine, local_id] {
      auto writing = ours->duplicate();
      auto cutting = ours->duplicate();
      if (!writing || !cutting) return;
      auto cut_handle = std::make_shared<platform::Socket>(std::move(*cutting));
      auto cut = [cut_handle] { cut_handle->shutdown(); };
      auto send = std::make_unique<platform::Socket>(std::move(*writing));
      if (machine) {
        serve_remote_client(host, *ours, std::move(send), *machine, cut);
      } else {
        serve_stream(host, *ours, std::move(send),
                     StreamServing{*local_id, std::nullopt, false, cut});
      }
    });
    auto opened = open_client_side(pair->second, ClientHello{3, 3, "peer", true});
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().error.message);
    peer->client.socket = std::move(pair->second);
    return peer;
  }
  std::unique_ptr<Peer> local() { return connect(std::nullopt); }
  std::unique_ptr<Peer> paired() { return connect(kMachine); }

  Reply offer(Peer& from, std::vector<OfferedProfile> profiles,
              std::optional<std::string> default_profile = std::nullopt) {
    return from.call(req::OfferProfiles{std::move(profiles), std::move(default_profile)});
  }

  // The terminal id a start answered with, or empty after a failure (reported).
  std::string started_id(const Reply& r) {
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return {};
    }
    auto* s = std::get_if<resp::Started>(&*r);
    if (!s) ADD_FAILURE() << "not a started answer";
    return s ? s->terminal_id : std::string{};
  }

  // The environment of the one shell of a terminal.
  std::map<std::string, std::string> shell_env(const std::string& terminal_id) {
    std::map<int, std::map<std::string, std::string>> shells;
    EXPECT_TRUE(eventually([&] {
      shells = shells_of(terminal_id);
      return shells.size() == 1;
    })) << "shells of "
        << terminal_id << ": " << shells.size();
    return shells.empty() ? std::map<std::string, std::string>{} : shells.begin()->second;
  }

  bool in_table(const std::string& terminal_id) {
    std::lock_guard lock(host->sessions.mutex);
    return host->sessions.sessions.contains(terminal_id);
  }

  void TearDown() override {
    forget_remote_machine(*host, kMachine);  // ends whatever shells the machine still has
    std::unique_lock lock(host->cleanups.mutex);
    host->cleanups.idle.wait_for(lock, 10s, [&] { return host->cleanups.running == 0; });
  }
};

// ---------------------------------------------------------------------------------------------------

TEST_F(PairedHostTest, IdsComeFromOneCounterAndOnlyPairedClientsHearTheOffer) {
  auto a = local();
  auto b = local();
  auto p = paired();
  ASSERT_TRUE(p->until([&] { return !p->offers_heard().empty(); }));
  EXPECT_EQ(p->offers_heard().front(), (ev::ProfilesOffered{{}, std::nullopt}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(host->clients.mutex);
    return host->clients.clients.size() == 3;
  }));
  {
    std::lock_guard lock(host->clients.mutex);
    ASSERT_TRUE(host->clients.clients.contains(3));
    EXPECT_EQ(host->clients.clients.at(3).machine, kMachine);
    EXPECT_FALSE(host->clients.clients.at(1).machine);
    EXPECT_FALSE(host->clients.clients.at(2).machine);
  }

  ASSERT_TRUE(offer(*a, {offered("a", "1"), offered("b", "2"), offered("a", "3")}, "b"));
  const ev::ProfilesOffered expected{{"a", "b", "a"}, "b"};
  ASSERT_TRUE(p->until([&] { return p->offers_heard().size() == 2; }));
  EXPECT_EQ(p->offers_heard().back(), expected);

  // A client that connects later hears the current offer at once, and only once.
  auto q = paired();
  ASSERT_TRUE(q->until([&] { return !q->offers_heard().empty(); }));
  q->settle();
  ASSERT_EQ(q->offers_heard().size(), 1u);
  EXPECT_EQ(q->offers_heard().front(), expected);

  a->settle();
  b->settle();
  EXPECT_TRUE(a->offers_heard().empty());
  EXPECT_TRUE(b->offers_heard().empty());
}

TEST_F(PairedHostTest, KindsForThisMachineAloneAreRefusedAndTheConnectionGoesOn) {
  auto a = local();
  auto p = paired();
  const std::vector<Request> refused = {
      req::PtySpawn{},        req::OfferProfiles{{offered("a", "1")}, std::nullopt},
      req::ListShells{},      req::InstallShellIntegration{},
      req::ShareStatus{true}, req::Ask{to::ThisMachine{}, "q"},
      req::OwnPrompts{},      req::DisownPrompts{},
  };
  for (const auto& r : refused) {
    auto reply = p->call(r);
    ASSERT_FALSE(reply) << request_kind_name(r);
    EXPECT_EQ(reply.error().code, HostErrorCode::invalidRequest) << request_kind_name(r);
    EXPECT_EQ(reply.error().message, kNotForPaired) << request_kind_name(r);
  }
  {
    std::lock_guard lock(host->offered.mutex);
    EXPECT_FALSE(host->offered.offer);  // the refused offer did not land
  }

  // A local client may not start a shell the paired way, even with profiles on offer.
  ASSERT_TRUE(offer(*a, {offered("a", "1")}));
  auto own = a->call(req::StartShell{});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().code, HostErrorCode::invalidRequest);
  EXPECT_EQ(own.error().message, "A shell of this machine is started by PtySpawn");
  // The paired machine's connection still serves what is its to ask.
  EXPECT_TRUE(started_id(p->call(req::StartShell{})).size() == 36);
}

TEST_F(PairedHostTest, StartShellChoosesTheProfileTheOfferSays) {
  auto a = local();
  auto p = paired();
  auto none = p->call(req::StartShell{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, HostErrorCode::newShellsOff);
  EXPECT_EQ(none.error().message, kShellsOff);

  struct Case {
    const char* what;
    std::vector<OfferedProfile> profiles;
    std::optional<std::string> default_profile;
    std::optional<std::string> wanted;
    std::optional<std::string> mark;  // the profile started; none: the start fails
    HostErrorCode code = HostErrorCode::invalidRequest;
    std::string message;
  };
  const auto ab = std::vector{offered("a", "a"), offered("b", "b")};
  const std::vector<Case> cases = {
      {"default b, none asked", ab, "b", std::nullopt, "b", {}, ""},
      {"default b, a asked", ab, "b", "a", "a", {}, ""},
      {"default b, c asked", ab, "b", "c", std::nullopt, HostErrorCode::invalidRequest,
       std::string(kNoSuchProfile)},
      {"no default, none asked", ab, std::nullopt, std::nullopt, "a", {}, ""},
      {"default z, none asked", ab, "z", std::nullopt, std::nullopt, HostErrorCode::invalidRequest,
       std::string(kNoSuchProfile)},
      {"two named a",
       {offered("a", "first"), offered("a", "second")},
       std::nullopt,
       "a",
       "first",
       {},
       ""},
      {"an empty offer",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       HostErrorCode::newShellsOff,
       std::string(kShellsOff)},
      {"a version that is none",
       {offered("a", "a", "..")},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       HostErrorCode::invalidRequest,
       "Not a version of the shell integration: \"..\""},
  };
  std::set<std::string> ids;
  std::set<std::string> tokens;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(offer(*a, c.profiles, c.default_profile));
    auto r = p->call(req::StartShell{c.wanted, std::nullopt});
    if (!c.mark) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().message, c.message);
      continue;
    }
    auto id = started_id(r);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(ids.insert(id).second);
    auto env = shell_env(id);
    EXPECT_EQ(env["MARK"], *c.mark);
    const auto& token = env["ZELTO_SESSION_TOKEN"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(tokens.insert(token).second) << "token given twice";
    EXPECT_EQ(id.find(token), std::string::npos);
  }
  // Every started shell still runs; the failed starts left the last offer as it was.
  for (const auto& id : ids) EXPECT_TRUE(in_table(id));
  std::lock_guard lock(host->offered.mutex);
  ASSERT_TRUE(host->offered.offer);
  EXPECT_EQ(host->offered.offer->profiles.front().integration_version, "..");
}

TEST_F(PairedHostTest, AnExistingFolderAsWorkingDirReplacesTheProfilesOwn) {
  auto a = local();
  auto p = paired();
  const auto own = dir / "own";
  const auto asked = dir / "asked";
  std::filesystem::create_directories(own);
  std::filesystem::create_directories(asked);
  std::ofstream(dir / "a-file") << "x";
  ASSERT_TRUE(offer(*a, {OfferedProfile{"a", marked_bash("a", own.string()), "1.0.0"}}));

  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {asked.string(), asked},
      {(dir / "a-file").string(), own},
      {(dir / "missing").string(), own},
  };
  for (const auto& [working_dir, expected] : cases) {
    SCOPED_TRACE(working_dir);
    auto id = started_id(p->call(req::StartShell{std::nullopt, working_dir}));
    ASSERT_FALSE(id.empty());
    std::map<int, std::map<std::string, std::string>> shells;
    ASSERT_TRUE(eventually([&] { return (shells = shells_of(id)).size() == 1; }));
    std::error_code ec;
    auto cwd =
        std::filesystem::read_symlink(fmt::format("/proc/{}/cwd", shells.begin()->first), ec);
    EXPECT_EQ(cwd, std::filesystem::canonical(expected));
  }
}

TEST_F(PairedHostTest, TheStartedShellIsEightyByTwentyFourAndThePairedClientCanTakeItOver) {
  auto a = local();
  auto p = paired();
  ASSERT_TRUE(offer(*a, {offered("a", "a")}));
  auto id = started_id(p->call(req::StartShell{}));
  ASSERT_FALSE(id.empty());
  auto attached = p->call(req::PtyAttach{id, "remote-window", 5});
  ASSERT_TRUE(attached) << error_text(attached);
  ASSERT_TRUE(p->call(req::PtyWrite{id, "stty size\n"}));
  EXPECT_TRUE(p->until([&] { return p->output.find("24 80") != std::string::npos; })) << p->output;
}

TEST_F(PairedHostTest, ShellsOutliveADroppedConnectionUntilTheMachineIsForgotten) {
  auto a = local();
  auto p = paired();
  ASSERT_TRUE(offer(*a, {offered("a", "a")}));
  auto id = started_id(p->call(req::StartShell{}));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(shell_env(id)["MARK"], "a");

  p->drop();  // still paired: nobody forgets the machine
  {
    std::lock_guard lock(host->clients.mutex);
    EXPECT_FALSE(host->clients.clients.contains(3));
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(in_table(id));
  EXPECT_EQ(shells_of(id).size(), 1u);

  // A new connection of the machine gets the next id and may take the shell over.
  auto again = paired();
  auto attached = again->call(req::PtyAttach{id, "w", 1});
  EXPECT_TRUE(attached) << error_text(attached);
  again->drop();

  forget_remote_machine(*host, kMachine);
  EXPECT_FALSE(in_table(id));
  EXPECT_TRUE(eventually([&] { return shells_of(id).empty(); }));
}

TEST_F(PairedHostTest, AnOfferIsReplacedByTheNextAndWithdrawnOnlyWithItsClient) {
  auto a = local();
  auto b = local();
  auto p = paired();
  ASSERT_TRUE(p->until([&] { return p->offers_heard().size() == 1; }));

  ASSERT_TRUE(offer(*a, {offered("a", "a")}));
  ASSERT_TRUE(offer(*b, {offered("b", "b")}, "b"));
  ASSERT_TRUE(p->until([&] { return p->offers_heard().size() == 3; }));
  EXPECT_EQ(p->offers_heard()[1], (ev::ProfilesOffered{{"a"}, std::nullopt}));
  EXPECT_EQ(p->offers_heard()[2], (ev::ProfilesOffered{{"b"}, "b"}));
  auto id = started_id(p->call(req::StartShell{}));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(shell_env(id)["MARK"], "b");

  // The first offerer leaving changes nothing: its offer was already replaced.
  a->drop();
  p->settle();
  EXPECT_EQ(p->offers_heard().size(), 3u);
  auto second = started_id(p->call(req::StartShell{std::string("b"), std::nullopt}));
  EXPECT_FALSE(second.empty());

  // The offering client leaving withdraws the offer; the shells started from it go on.
  b->drop();
  ASSERT_TRUE(p->until([&] { return p->offers_heard().size() == 4; }));
  EXPECT_EQ(p->offers_heard()[3], (ev::ProfilesOffered{{}, std::nullopt}));
  auto off = p->call(req::StartShell{});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code, HostErrorCode::newShellsOff);
  EXPECT_TRUE(in_table(id));
  EXPECT_EQ(shells_of(id).size(), 1u);
}

}  // namespace
}  // namespace zelto::host
