/*
 * Checks the question client against two kinds of peer. A real host with an application attached
 * covers the plain answer and the refusal; a scripted host, which serves one connection from its
 * own thread, produces the broken, late and noisy streams a real one would not. Scripts are built
 * from small helpers that greet, take the question and then hold the line open. Both helper types
 * join their thread in the destructor, so a script must come to an end by itself for the test to
 * finish.
 */
#include "host/ask.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "host/host_test_support.h"
#include "host/server.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using testing::start_host;
using testing::StartedHost;
using testing::TestClient;

// This machine's application: answers every question it is asked with `answer`.
struct AnsweringApp {
  // Built in the initialiser list, so the connection exists before the thread that uses it starts.
  // The thread captures this, so the object has to stay where it was made.
  TestClient client;
  std::thread thread;
  AnsweringApp(const std::filesystem::path& endpoint, std::string answer)
      : client(TestClient::open(endpoint, true, "desk")) {
    client.request(req::ListSessions{}, 1);
    EXPECT_TRUE(client.reply());  // registered from here on
    thread = std::thread([this, answer] {
      // The limit of 10 s lets the thread, and with it the destructor's join, finish even when no
      // question comes.
      auto e = client.event(10s);
      if (!e) return;
      // The first event has to be the question; any other one ends the thread without an answer.
      auto* asked = std::get_if<ev::Asked>(&*e);
      if (!asked) return;
      // Sends back the relay value that came with the question, which ties the answer to it.
      client.request(req::Answer{asked->relay, answer}, 2);
      (void)client.reply();
    });
  }
  ~AnsweringApp() { thread.join(); }
};

TEST(AskHost, GetsTheAnswerOfTheApplication) {
  StartedHost s = start_host();
  AnsweringApp app(s.endpoint(), "hunter2");
  auto answer = ask_host_blocking(s.endpoint(), to::ThisMachine{}, "password for git?",
                                  std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "hunter2");
}

// No application is connected and the session does not exist, so the host itself refuses. Code and
// sentence must both reach the caller unchanged.
TEST(AskHost, PassesTheHostsRefusalOn) {
  StartedHost s = start_host();
  auto answer = ask_host_blocking(s.endpoint(), to::PromptSession{"nobody"}, "q", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().what, AskError::Case::host_error);
  EXPECT_EQ(answer.error().host.code, HostErrorCode::noAddressee);
  EXPECT_EQ(answer.error().text(), "No Zelto shows that terminal or answers those prompts");
}

TEST(AskHost, ADeadPortTakesNothing) {
  auto dir = testing::fresh_dir();
  // The port comes from a listener that is closed at the end of the inner scope, so the endpoint
  // file is well formed but nobody listens behind it.
  std::uint16_t port = 0;
  {
    auto l = platform::Listener::bind_loopback();
    ASSERT_TRUE(l);
    port = l->port();
  }
  std::ofstream(dir / "host.json")
      << fmt::format(R"({{"port":{},"token":"{}"}})", port, std::string(32, 'a'));
  auto answer = ask_host_blocking(dir / "host.json", to::ThisMachine{}, "q", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().what, AskError::Case::not_taken);
  EXPECT_THAT(answer.error().text(), ::testing::StartsWith("no Zelto host took it: "));

  // A missing endpoint file must be reported like a dead port: in both cases no host took the
  // question.
  auto missing = ask_host_blocking(dir / "none.json", to::ThisMachine{}, "q", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what, AskError::Case::not_taken);
}

// A host of our own making for one connection: it takes the token line, then plays `script`.
struct ScriptedHost {
  std::filesystem::path endpoint;
  std::thread thread;
  explicit ScriptedHost(std::function<void(platform::Socket&)> script) {
    // Bound before the thread starts, so the port is known for the endpoint file and a client may
    // connect as soon as the constructor returns.
    auto l = platform::Listener::bind_loopback();
    EXPECT_TRUE(l);
    endpoint = testing::fresh_dir() / "host.json";
    std::ofstream(endpoint) << fmt::format(R"({{"port":{},"token":"{}"}})", l->port(),
                                           std::string(32, 'a'));
    // The listener moves into the thread and lives there. It accepts one connection, so a test has
    // to dial exactly once.
    thread = std::thread([l = std::move(*l), script]() mutable {
      auto s = l.accept();
      if (!s) return;
      char c = 0;
      // Reads one byte at a time so that nothing behind the newline is swallowed; the frames that
      // follow belong to the script. The token itself is not compared.
      while (s->read_some(std::span<char>(&c, 1)).value_or(0) == 1 && c != '\n') {
      }
      script(*s);
    });
  }
  // Waits for the script, which in turn waits in accept until a client has connected.
  ~ScriptedHost() { thread.join(); }
};

void send_host(platform::Socket& s, const HostJson& m) {
  std::string frame;
  ASSERT_TRUE(write_host_json_frame(frame, m));
  ASSERT_TRUE(s.write_all(frame));
}

// By default sends this build's own hello, which the client's version check accepts; a test may
// pass another to provoke a refusal.
void greet(platform::Socket& s, HostHello hello = this_host_hello()) {
  ASSERT_TRUE(s.write_all(std::string_view(kGreeting.data(), kGreeting.size())));
  send_host(s, hello);
}

// Reads the client's hello and its question; true when both came as they should.
bool take_question(platform::Socket& s) {
  // The client sends both frames without waiting in between, so they can be read one after the
  // other.
  auto hello = next_json_frame(s);
  auto ask = next_json_frame(s);
  if (!hello || !*hello || !ask || !*ask) return false;
  auto h = parse_client_json_frame(**hello);
  auto a = parse_client_json_frame(**ask);
  if (!h || !a) return false;
  auto* ch = std::get_if<ClientHello>(&*h);
  auto* r = std::get_if<RequestMessage>(&*a);
  // Besides the request id, this checks that the client does not present itself as an application:
  // no flag and no name.
  return ch && !ch->zelto && !ch->name && r && r->id == 1 &&
         std::holds_alternative<req::Ask>(r->request);
}

// Keeps the connection open until the client closes it or is silent for 5 s. Returning from the
// script closes the socket, and the client could then see a hang-up instead of the frames it was
// meant to read.
void linger(platform::Socket& s) {
  (void)s.set_read_timeout(5s);
  char buf[64];
  while (s.read_some(buf).value_or(0) > 0) {
  }
}

Reply answered(std::string text) {
  return Response{resp::Answered{std::move(text)}};
}

// Puts everything the client must pass over ahead of the real reply: output, replayed output, a
// second hello, an event and a reply to another id.
TEST(AskHost, OnlyTheReplyToItsOwnIdCounts) {
  ScriptedHost host([](platform::Socket& s) {
    greet(s);
    if (!take_question(s)) return;
    std::string out;
    (void)write_output_frame(out, OutputChunk{"ls\r\n", 3, 0, {}, std::nullopt});
    (void)write_output_frame(out, OutputChunk{"old", 3, 1, {80, 24}, true});
    (void)s.write_all(out);
    send_host(s, this_host_hello());
    send_host(s, EventMessage{ev::SessionsChanged{}});
    send_host(s, ReplyMessage{2, answered("not yours")});
    // An event without its fields. The client has to skip it instead of ending the wait.
    ASSERT_TRUE(write_json_frame(s, R"({"type":"event","event":{"type":"asked"}})"));
    send_host(s, ReplyMessage{1, answered("yours")});
    linger(s);
  });
  auto answer = ask_host_blocking(host.endpoint, to::ThisMachine{}, "q", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "yours");
}

// Runs a table of faulty hosts and checks both the case and the sentence for each. The phase in
// which the host fails decides between not_taken and no_answer.
TEST(AskHost, FailsAsEachBrokenHostDeserves) {
  struct Case {
    std::string name;
    std::function<void(platform::Socket&)> script;
    AskError::Case what;
    // Compared as a beginning, since some messages go on with details from the parser.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a newer host",
       [](platform::Socket& s) {
         // The range 4 to 5 lies above what this client speaks and the next entry's 1 to 2 lies
         // below, so the refusal is tested from both sides.
         greet(s, HostHello{5, 4, "linux"});
       },
       AskError::Case::unsupported, "the Zelto host speaks no protocol version this Zelto does"},
      {"an older host",
       [](platform::Socket& s) {
         greet(s, HostHello{2, 1, "linux"});
       },
       AskError::Case::unsupported, "the Zelto host speaks no protocol version this Zelto does"},
      {"no hello",
       [](platform::Socket& s) {
         ASSERT_TRUE(s.write_all(std::string_view(kGreeting.data(), kGreeting.size())));
         // A valid frame of the wrong kind where the hello belongs.
         send_host(s, EventMessage{ev::SessionsChanged{}});
       },
       AskError::Case::not_taken, "no Zelto host took it: the host did not say hello"},
      {"hangs up before the answer",
       [](platform::Socket& s) {
         greet(s);
         // The script ends here, which closes the socket while the client is waiting.
         take_question(s);
       },
       AskError::Case::no_answer, "no answer came: the Zelto host hung up before the answer came"},
      {"an unreadable reply",
       [](platform::Socket& s) {
         greet(s);
         take_question(s);
         // The id can be read but the reply cannot. That still counts as the host's answer to this
         // question, so a host error is expected rather than a missing answer.
         ASSERT_TRUE(write_json_frame(s, R"({"type":"reply","id":1,"reply":{"Maybe":1}})"));
         linger(s);
       },
       AskError::Case::host_error, "The host's answer could not be read: "},
      {"another kind of answer",
       [](platform::Socket& s) {
         greet(s);
         take_question(s);
         // A well-formed reply with the right id whose kind does not answer a question.
         send_host(s, ReplyMessage{1, Response{resp::Done{}}});
         linger(s);
       },
       AskError::Case::host_error, "The host answered something else"},
      {"a cut output frame",
       [](platform::Socket& s) {
         greet(s);
         take_question(s);
         // Eleven bytes are too few for the header of an output frame, so parsing fails although
         // the frame itself arrived whole.
         std::string out;
         (void)write_frame(out, kOutputFrame, {std::string(11, '\0')});
         (void)s.write_all(out);
         linger(s);
       },
       AskError::Case::no_answer, "no answer came: an output frame without its header"},
      {"not JSON at all",
       [](platform::Socket& s) {
         greet(s);
         take_question(s);
         // The frame is intact but its payload is not JSON, so no id can be read and the failure
         // belongs to the connection.
         ASSERT_TRUE(write_json_frame(s, "abc"));
         linger(s);
       },
       AskError::Case::no_answer, "no answer came: "},
  };
  for (const auto& c : cases) {
    // A new host for each entry, since one serves a single connection. The deadline keeps a wrong
    // result from hanging the test.
    ScriptedHost host(c.script);
    auto answer = ask_host_blocking(host.endpoint, to::ThisMachine{}, "q",
                                    std::chrono::steady_clock::now() + 5s);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().what, c.what) << c.name;
    EXPECT_THAT(answer.error().text(), ::testing::StartsWith(c.text)) << c.name;
  }
}

// Regular news would keep a fixed per-read timeout from ever running out, so this passes only if
// the client counts down towards one point in time.
TEST(AskHost, ADeadlineHoldsAgainstAHostThatNeverAnswers) {
  ScriptedHost host([](platform::Socket& s) {
    greet(s);
    if (!take_question(s)) return;
    // News every 200 ms, never the answer, until the client goes.
    for (int i = 0; i < 40; ++i) {
      std::string frame;
      (void)write_host_json_frame(frame, HostJson{EventMessage{ev::SessionsChanged{}}});
      // The 40 rounds last 8 s, well past the 3 s deadline. The script normally ends earlier, when
      // writing fails because the client has gone.
      if (!s.write_all(frame)) return;
      std::this_thread::sleep_for(200ms);
    }
  });
  const auto began = std::chrono::steady_clock::now();
  auto answer = ask_host_blocking(host.endpoint, to::ThisMachine{}, "q", began + 3s);
  const auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().what, AskError::Case::no_answer);
  // Two endings are right: the deadline is found to have passed between two frames, or the last
  // read itself times out.
  EXPECT_THAT(answer.error().text(), AnyOf(::testing::Eq("no answer came: no answer came in time"),
                                           HasSubstr("timed out")));
  // The lower bound leaves 100 ms for timer inaccuracy, the upper one a second for a busy machine.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4s);
}

// The answer comes after 2.5 s, past the 2 s timeout of the opening, so this fails if that timeout
// is still set while the client waits.
TEST(AskHost, WithoutADeadlineWaitsForTheLateAnswer) {
  ScriptedHost host([](platform::Socket& s) {
    greet(s);
    if (!take_question(s)) return;
    std::this_thread::sleep_for(2500ms);  // longer than any limit of the opening
    send_host(s, ReplyMessage{1, answered("late")});
    linger(s);
  });
  auto answer = ask_host_blocking(host.endpoint, to::ThisMachine{}, "q", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, "late");
}

}  // namespace
}  // namespace zelto::host
