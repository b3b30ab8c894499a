// Question routing and runs through a started host, with real clients over loopback (and a paired
// machine's client over a socket pair).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/dispatch.h"
#include "host/host_test_support.h"
#include "host/runner.h"
#include "host/server.h"
#include "host/sessions.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::StartedHost;
using testing::TestClient;

// Compared word for word with the host's refusal, so a change to that message has to be made here
// too.
constexpr std::string_view kNoAddressee = "No Zelto shows that terminal or answers those prompts";

// Startup files, shell integration and the injected command line tool are all switched off, so a
// spawned session doesn't depend on the setup of whoever runs the tests.
ShellProfile plain_bash() {
  ShellProfile p;
  p.shell_type = ShellType::Bash;
  p.path = std::filesystem::exists("/bin/bash") ? "/bin/bash" : "/usr/bin/bash";
  p.enable_shell_integration = false;
  p.load_user_rc = false;
  p.inject_zelto_cli = false;
  return p;
}

// Records what the host sends a client that has no connection (for calls made straight to the
// routing functions).
struct RecordingSink final : ClientSink {
  // Held while a reply is stored. The test reads `replies` without it, right after `route_ask`
  // returns, and so expects refusals to be sent before that call returns.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, Reply>> replies;
  bool send_item(const Event&) override { return true; }
  void queue_program_status(const ProgramStatus&, bool) override {}
  bool send_reply(std::uint64_t id, const Reply& reply) override {
    std::lock_guard lock(mutex);
    replies.emplace_back(id, reply);
    return true;
  }
  bool send_output(const OutputChunk&) override { return true; }
  bool dead() const override { return false; }
};

struct RelayTest : ::testing::Test {
  // googletest builds a new fixture for each test, so every test has its own host. That is why a
  // test can expect the first relay id to be 1.
  StartedHost started = testing::start_host();
  HostShared& host() { return *started.host.shared; }
  // A client known to the registry: a reply proves it was entered.
  TestClient client(const std::string& name, bool zelto) {
    auto c = TestClient::open(started.endpoint(), zelto, name);
    // Nobody claims the prompt session "-", so this request changes nothing and serves only to get
    // a reply. Waiting for it also fixes the order of clients: one opened later is entered later,
    // which the "latest application" test relies on.
    c.request(req::DisownPrompts{"-"}, 999);
    EXPECT_TRUE(c.reply());
    return c;
  }
  TestClient app(const std::string& name) { return client(name, true); }

  // The next question the client is handed, skipping other events.
  static std::optional<ev::Asked> asked(TestClient& c, std::chrono::milliseconds limit = 10s) {
    // The end time is fixed once, so skipped events use up the same limit and a steady stream of
    // them can't stretch the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto e = c.event(left);
      if (!e) return std::nullopt;
      if (auto* a = std::get_if<ev::Asked>(&*e)) return *a;
    }
  }
  // Done means only that the host took the request. An answer that is dropped, or a disowning that
  // has no effect, gets it as well, so the tests check the effect separately.
  static bool is_done(const std::optional<ReplyMessage>& r) {
    return r && r->reply && std::holds_alternative<resp::Done>(*r->reply);
  }
  // A missing reply, an error and any other kind of reply all become nullopt, so comparing the
  // result with a text fails cleanly in each of those cases.
  static std::optional<std::string> answered(const std::optional<ReplyMessage>& r) {
    if (!r || !r->reply) return std::nullopt;
    if (auto* a = std::get_if<resp::Answered>(&*r->reply)) return a->answer;
    return std::nullopt;
  }
  // A session owned by `owner`'s window "main".
  std::string spawn(TestClient& owner) {
    const std::string id = random::uuid_v4();
    req::PtySpawn r;
    r.options.terminal_id = id;
    r.options.size = TerminalSize{80, 24};
    r.options.profile = plain_bash();
    r.options.integration_version = "1.0.0";
    r.window = "main";
    r.stream = 1;
    // The next reply is taken to be the one to this request, so the owner must have no earlier
    // reply still unread when this is called.
    owner.request(r, 900);
    auto got = owner.reply();
    EXPECT_TRUE(got && got->reply && std::holds_alternative<resp::Spawned>(*got->reply));
    return id;
  }
};

// The asker's request ids and the host's relay ids are two separate series. Here request 2 becomes
// relay 1 and request 3 becomes relay 2, while request 1 is refused and gets no relay.
TEST_F(RelayTest, ThisMachineGoesToTheLatestApplicationAndOnlyTheAskedMayAnswer) {
  auto tool = client("tool", false);
  tool.request(req::Ask{to::ThisMachine{}, "q0"}, 1);
  auto r = tool.reply();
  ASSERT_TRUE(r);
  // The tool is connected at this point, but as a client that is no Zelto application, so it
  // doesn't count as someone who could answer.
  EXPECT_EQ(error_of(*r).code, HostErrorCode::noAddressee);
  EXPECT_EQ(error_of(*r).message, kNoAddressee);

  auto first = app("first");
  auto second = app("second");
  tool.request(req::Ask{to::ThisMachine{}, "q1"}, 2);
  auto a = asked(second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->relay, 1u);  // the refused ask took no id
  EXPECT_EQ(a->question, "q1");
  EXPECT_TRUE(std::holds_alternative<to::ThisMachine>(a->to));
  // Shows that the question went to one application and wasn't sent to both. The short limit is
  // spent in full whenever the test passes.
  EXPECT_FALSE(asked(first, 200ms));

  // Answers from a client that was not asked, or to a relay never issued, change nothing.
  first.request(req::Answer{a->relay, "wrong"}, 10);
  EXPECT_TRUE(is_done(first.reply()));
  second.request(req::Answer{77, "nothing"}, 11);
  EXPECT_TRUE(is_done(second.reply()));
  EXPECT_FALSE(tool.reply(200ms));

  second.request(req::Answer{a->relay, "yes"}, 12);
  EXPECT_TRUE(is_done(second.reply()));
  r = tool.reply();
  ASSERT_TRUE(r);
  // The answer comes back under the asker's own request id, not under relay id 1 that the answerer
  // used.
  EXPECT_EQ(r->id, 2u);
  EXPECT_EQ(answered(r), "yes");
  // Answered once: the same answer again reaches nobody.
  second.request(req::Answer{a->relay, "again"}, 13);
  EXPECT_TRUE(is_done(second.reply()));
  EXPECT_FALSE(tool.reply(200ms));

  // The next ask takes the next id.
  tool.request(req::Ask{to::ThisMachine{}, "q2"}, 3);
  a = asked(second);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->relay, 2u);
}

TEST_F(RelayTest, PromptOwnersLastClaimWinsAndOnlyTheOwnerDisowns) {
  auto a = app("a");
  auto b = app("b");
  auto tool = client("askpass", false);
  a.request(req::OwnPrompts{"p"}, 1);
  EXPECT_TRUE(is_done(a.reply()));
  b.request(req::OwnPrompts{"p"}, 1);
  EXPECT_TRUE(is_done(b.reply()));
  // a lost the prompt session when b claimed it, so this gets Done but leaves b's claim in place.
  // The ask below proves it by reaching b.
  a.request(req::DisownPrompts{"p"}, 2);
  EXPECT_TRUE(is_done(a.reply()));

  tool.request(req::Ask{to::PromptSession{"p"}, "Password:"}, 5);
  auto q = asked(b);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->question, "Password:");
  EXPECT_FALSE(asked(a, 200ms));
  // The run's idle check sees the question of that prompt session waiting.
  EXPECT_TRUE(prompt_pending(host(), "p"));
  EXPECT_FALSE(prompt_pending(host(), "other"));
  b.request(req::Answer{q->relay, "secret"}, 3);
  EXPECT_EQ(answered(tool.reply()), "secret");
  // Taken here, so that the next reply read from b is the one of its disowning.
  EXPECT_TRUE(is_done(b.reply()));
  EXPECT_FALSE(prompt_pending(host(), "p"));

  b.request(req::DisownPrompts{"p"}, 4);
  EXPECT_TRUE(is_done(b.reply()));
  // b's disowning leaves no owner at all: a's earlier claim was replaced, not kept underneath to
  // come back.
  tool.request(req::Ask{to::PromptSession{"p"}, "Password:"}, 6);
  auto r = tool.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::noAddressee);
}

TEST_F(RelayTest, AnAnswererThatLeavesSettlesItsQuestionsWithNoAnswer) {
  auto tool = client("tool", false);
  {
    // The inner scope ends the answerer's life while the question is open. `asked` has to succeed
    // first, or the connection might close before the question was ever handed over.
    auto answerer = app("leaving");
    answerer.request(req::OwnPrompts{"p"}, 1);
    EXPECT_TRUE(is_done(answerer.reply()));
    tool.request(req::Ask{to::PromptSession{"p"}, "q"}, 4);
    ASSERT_TRUE(asked(answerer));
  }  // its connection closes
  auto r = tool.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 4u);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::noAnswer);
  EXPECT_EQ(error_of(*r).message, "The Zelto that was to answer went away");
  // Its prompt ownership went with it.
  std::lock_guard lock(host().clients.mutex);
  EXPECT_FALSE(host().clients.prompt_owners.contains("p"));
}

TEST_F(RelayTest, TerminalAsksGoToTheOwnerAndTerminalOwnerAsksToTheHome) {
  auto owner = app("owner");
  auto tool = client("tool", false);
  const std::string id = spawn(owner);

  tool.request(req::Ask{to::Terminal{id}, "t"}, 1);
  auto q = asked(owner);
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<to::Terminal>(q->to).terminal_id, id);
  owner.request(req::Answer{q->relay, "ok"}, 2);
  EXPECT_EQ(answered(tool.reply()), "ok");

  // Without an owner (released), `terminal` finds nobody while the home window still answers.
  auto entry = find_session(host().sessions, id);
  ASSERT_TRUE(entry);
  {
    // Ownership is taken away directly in the session's state, under its mutex, with the owner and
    // its client id cleared together. The owner's connection stays open, so it can still be asked
    // as the home window.
    std::lock_guard lock((*entry)->session->mutex);
    (*entry)->session->state.owner.reset();
    (*entry)->session->owner_client_id = 0;
  }
  tool.request(req::Ask{to::Terminal{id}, "t"}, 3);
  auto r = tool.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).message, kNoAddressee);
  tool.request(req::Ask{to::TerminalOwner{id}, "home"}, 4);
  q = asked(owner);
  ASSERT_TRUE(q);
  // `asked` gives the next question in order, so getting "home" also shows that the refused "t"
  // was never delivered to this client.
  EXPECT_EQ(q->question, "home");

  for (const Addressee& to :
       {Addressee{to::Terminal{"no-such"}}, Addressee{to::TerminalOwner{"no-such"}}}) {
    tool.request(req::Ask{to, "x"}, 5);
    r = tool.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(error_of(*r).message, kNoAddressee);
  }
}

TEST_F(RelayTest, UnknownAddresseeIsRefusedAndAPairedMachineBeforeItsAddresseeIsRead) {
  auto sink = std::make_shared<RecordingSink>();
  // The fourth value is the machine a client comes from: none for a local client, a 64-character
  // string for a paired one. Both send the same unknown addressee, so the different refusals show
  // which check comes first.
  ClientRef local{std::string("x"), 50, sink, std::nullopt, true};
  route_ask(host(), local, 1, req::Ask{json::Unknown{}, "q"});
  ClientRef paired{std::string("x"), 51, sink, std::string(64, 'a'), true};
  route_ask(host(), paired, 2, req::Ask{json::Unknown{}, "q"});
  ASSERT_EQ(sink->replies.size(), 2u);
  EXPECT_EQ(sink->replies[0].second.error().message, "An addressee this host does not know");
  EXPECT_EQ(sink->replies[1].second.error().code, HostErrorCode::invalidRequest);
  EXPECT_EQ(sink->replies[1].second.error().message,
            "This is not for a Zelto on another machine to ask");
}

TEST_F(RelayTest, RunsAnswerUnderTheirIdAndPairedMachinesOnlyWhileShellsMayBeOpened) {
  auto owner = app("owner");
  const std::string id = spawn(owner);
  RunSpec spec;
  spec.program = "bash";
  // `${ZELTO_RUN_SESSION-unset}` prints "unset" only if the variable doesn't exist, so an empty
  // value can be told from a missing one. A local run has a session but no terminal variable and
  // prints "|ps"; a paired run prints the terminal id and "|unset".
  spec.args = {"-c", "echo -n \"$ZELTO_RUN_TERMINAL|${ZELTO_RUN_SESSION-unset}\""};
  spec.cwd = "/tmp";
  spec.prompt_session = "ps";

  owner.request(req::Run{"no-such", spec}, 30);
  auto r = owner.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 30u);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::sessionNotFound);
  EXPECT_EQ(error_of(*r).message, "No session runs under no-such");

  // This succeeds although no profiles are offered yet: the offer restricts paired machines, not
  // local clients.
  owner.request(req::Run{id, spec}, 31);
  r = owner.reply(10s);
  ASSERT_TRUE(r && r->reply);
  EXPECT_EQ(r->id, 31u);
  auto* ran = std::get_if<RunResult>(&*r->reply);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->stdout_text, "|ps");

  // A paired machine's client.
  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  auto& [ours, theirs] = *pair;
  auto shared = started.host.shared;
  // The thread takes the host's end and its own reference to the shared state. Shutting down the
  // `cut` duplicate ends the connection for every descriptor of that socket, which closing one
  // duplicate would not do.
  std::thread served([shared, s = std::move(ours)]() mutable {
    auto cut = std::make_shared<platform::Socket>(*s.duplicate());
    serve_remote_client(shared, s, std::make_unique<platform::Socket>(std::move(*s.duplicate())),
                        std::string(64, 'b'), [cut] { cut->shutdown(); });
  });
  // The opening exchange has to be finished on the raw socket before `TestClient` takes it over
  // for requests and replies.
  ASSERT_TRUE(open_client_side(theirs, ClientHello{3, 3, "laptop", true}));
  TestClient remote{std::move(theirs)};

  remote.request(req::Run{id, spec}, 40);
  r = remote.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::newShellsOff);
  EXPECT_EQ(error_of(*r).message, "This machine lets others open no new shells");

  {
    // The same mutex that `paired_may_run` takes. The offer is looked up for each request, so the
    // change applies to the connection that is already open.
    std::lock_guard lock(host().offered.mutex);
    host().offered.offer = ProfileOffer{{OfferedProfile{"bash", plain_bash(), "1.0.0"}}, {}, 1};
  }
  remote.request(req::Run{id, spec}, 41);
  r = remote.reply(10s);
  ASSERT_TRUE(r && r->reply) << (r ? r->reply.error().message : "no reply");
  ran = std::get_if<RunResult>(&*r->reply);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_text, id + "|unset");

  // An offer with no profiles lets nobody open shells.
  {
    std::lock_guard lock(host().offered.mutex);
    // The offer itself stays set and only its list becomes empty, which tests the second half of
    // the condition in `paired_may_run`.
    host().offered.offer->profiles.clear();
  }
  remote.request(req::Run{id, spec}, 42);
  r = remote.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::newShellsOff);

  // Closing comes before joining: the serving thread ends when its peer is gone, and `join` would
  // otherwise wait on an open connection.
  remote.socket.close();
  served.join();
}

}  // namespace
}  // namespace zelto::host
