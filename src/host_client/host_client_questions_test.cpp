// The routing of the questions this machine's host relays: a real connection over a socket pair
// whose far end reads the answers, and answerers that record what reached them.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "host/wire.h"
#include "platform/log.h"
#include "platform/socket.h"
#include "src/host_client/connection.h"
#include "src/host_client/events.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/host_state.h"
#include "src/host_client/questions.h"

namespace zelto::hosts {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWindows;

// This machine's host as the far end of a socket pair: the test sends `asked` events through the
// router and reads the answers the connection posts.
class QuestionLink {
 public:
  // Builds the connection on one thread that plays both sides. The host's greeting and hello are
  // written to the peer end first, so they are already waiting when the opening handshake reads
  // them.
  QuestionLink() {
    HostStateConfig config;
    config.windows = std::make_shared<RecordingWindows>();
    config.event_relay = make_event_relay({});
    state_ = HostState::create(std::move(config));
    auto pair = platform::socket_pair();
    EXPECT_TRUE(pair);
    peer_ = std::move(pair->second);
    std::string opening(host::kGreeting.data(), host::kGreeting.size());
    EXPECT_TRUE(
        host::write_host_json_frame(opening, host::HostJson{host::HostHello{3, 3, "linux"}}));
    EXPECT_TRUE(peer_.write_all(opening));
    // Both duplicates must be taken before the socket is moved into the reader. Reading, writing
    // and shutting down then each own a handle to the same connection.
    auto writer = pair->first.duplicate();
    auto closer = pair->first.duplicate();
    auto reader = std::make_unique<platform::BufferedStream>(
        std::make_unique<platform::Socket>(std::move(pair->first)));
    EXPECT_TRUE(
        open_host_connection(*reader, *writer, host::ClientHello{3, 3, "me", true}, std::nullopt));
    // Shared ownership keeps the closing handle alive as long as the closer and lets the lambda be
    // copied, which a move-only capture would prevent.
    auto closing = std::make_shared<platform::Socket>(std::move(*closer));
    ConnectionParts parts;
    parts.reader = std::move(reader);
    parts.writer = std::make_unique<platform::Socket>(std::move(*writer));
    parts.closer = [closing] { closing->shutdown(); };
    parts.os = "linux";
    parts.identity = next_connection_identity();
    parts.sink = state_->new_connection_sink(std::nullopt);
    // The lost callback is given the same identity as the connection parts, so the two refer to
    // one connection.
    parts.lost_callback = state_->new_lost_callback(std::nullopt, parts.identity);
    connection = HostConnection::start(std::move(parts));
  }
  // Waits for the reader to end before the members are destroyed, because the connection's sink
  // and lost callback come from state_.
  ~QuestionLink() {
    connection->close();
    connection->reader_ended()->wait();
  }

  // The next answer posted, as {relay, answer text}; none when nothing comes within `limit`.
  std::optional<std::pair<std::uint64_t, std::string>> next_answer(
      std::chrono::milliseconds limit = 5s) {
    (void)peer_.set_read_timeout(limit);
    // Skips messages that are not posted answers. The limit is set on the socket and not on the
    // loop, so each skipped message starts another wait.
    for (;;) {
      auto read = host::read_client_message(peer_);
      // A failed read, which includes a timeout, and a read that yields no message both count as
      // no answer.
      if (!read || !*read) return std::nullopt;
      auto* json = std::get_if<host::ClientJson>(&**read);
      if (!json) continue;
      auto* post = std::get_if<host::PostMessage>(json);
      if (!post) continue;
      if (auto* a = std::get_if<host::req::Answer>(&post->request))
        return std::pair{a->relay, a->answer};
    }
  }

  std::shared_ptr<HostConnection> connection;

 private:
  std::shared_ptr<HostState> state_;
  platform::Socket peer_;
};

// Answerers that record each call as a line and give answers that tell them apart.
struct Recorder {
  // Guards calls and tasks, since answerers may run on the spawned threads while the test thread
  // reads the record.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<std::thread> tasks;

  void note(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Joins before the fields go away, because the answerers use this object from the tasks. The
  // mutex is not held here: a task still inside note would need it, and the join would never
  // finish.
  ~Recorder() {
    for (auto& t : tasks) t.join();
  }

  QuestionAnswerers answerers() {
    QuestionAnswerers a;
    // Runs each task on its own thread, so a blocked answerer does not hold up the others.
    a.spawn = [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.emplace_back(std::move(task));
    };
    // Records the variant index of the question, so "agent t1 1" is a listActions for terminal t1
    // and "agent - 3" a prompt without a terminal.
    a.agent = [this](const std::optional<std::string>& terminal, const relayed::Question& q) {
      note("agent " + terminal.value_or("-") + " " + std::to_string(q.index()));
      return relayed::Answer{relayed::answer::NoWindow{}};
    };
    // Records the token without judging it, which lets a test see that a prompt with a bad token
    // still arrives here.
    a.prompt = [this](const std::string& session, const std::string& token,
                      const std::string& prompt) {
      note("prompt " + session + " " + token + " " + prompt);
      return relayed::Answer{relayed::answer::Prompt{"typed"}};
    };
    // Accepts one pair only and records nothing, so a refused credential request leaves the list
    // of calls empty.
    a.token_matches = [](std::string_view session, std::string_view token) {
      return session == "s1" && token == "good";
    };
    // Gives the same reply as the owner's answerer below, so only the recorded line shows which of
    // the two was reached.
    a.session_credential = [this](const std::string& session, const relayed::CredentialRequest& r) {
      note("session-credential " + session + " " + r.host.value_or("-"));
      return relayed::Answer{relayed::answer::Credential{relayed::reply::Quit{}}};
    };
    a.owner_credential = [this](const relayed::CredentialRequest& r) {
      note("owner-credential " + r.host.value_or("-"));
      return relayed::Answer{relayed::answer::Credential{relayed::reply::Quit{}}};
    };
    return a;
  }
};

constexpr const char* kCredential =
    R"({"type":"credential","token":"%s","request":{"operation":"get","host":"h"}})";
std::string credential(const std::string& token) {
  // The marker is replaced as plain text, not by a format call, and the token is not escaped, so
  // it must be valid inside a JSON string.
  std::string text = kCredential;
  text.replace(text.find("%s"), 2, token);
  return text;
}

TEST(HostQuestions, EachAddresseeAndKindReachesItsAnswererOrIsAnsweredAtOnceAndOnlyOnce) {
  const std::string nothing = R"({"type":"credential","reply":{"kind":"nothing"}})";
  const std::string unknown = R"({"type":"unknown"})";
  const std::string quit = R"({"type":"credential","reply":{"kind":"quit"}})";
  struct Case {
    host::Addressee to;
    std::string question;
    std::string answer;
    std::optional<std::string> call;  // what reached an answerer, none when nothing did
  };
  // The token decides only for credentials sent to a prompt session: "bad" for s1 and "good" for
  // s9 both get the nothing reply, while a terminal owner's request passes with any token. Kinds
  // that do not suit the addressee, text after the JSON value, and unreadable text get unknown
  // without a call.
  const std::vector<Case> cases = {
      {host::to::Terminal{"t1"}, R"({"type":"listActions"})", R"({"type":"noWindow"})",
       "agent t1 1"},
      {host::to::ThisMachine{}, R"({"type":"prompt","token":"","prompt":"P"})",
       R"({"type":"noWindow"})", "agent - 3"},
      {host::to::TerminalOwner{"t1"}, credential("anything"), quit, "owner-credential h"},
      {host::to::TerminalOwner{"t1"}, R"({"type":"listActions"})", unknown, std::nullopt},
      {host::to::PromptSession{"s1"}, R"({"type":"prompt","token":"bad","prompt":"Password:"})",
       R"({"type":"prompt","answer":"typed"})", "prompt s1 bad Password:"},
      {host::to::PromptSession{"s1"}, credential("good"), quit, "session-credential s1 h"},
      {host::to::PromptSession{"s1"}, credential("bad"), nothing, std::nullopt},
      {host::to::PromptSession{"s9"}, credential("good"), nothing, std::nullopt},
      {host::to::PromptSession{"s1"}, R"({"type":"runAction","name":"copy","args":[]})", unknown,
       std::nullopt},
      {host::to::PromptSession{"s1"}, R"({"type":"askWindow","request":1})", unknown, std::nullopt},
      {host::to::ThisMachine{}, R"({"type":"listActions"} {})", unknown, std::nullopt},
      {host::to::Terminal{"t1"}, "not json", unknown, std::nullopt},
      {json::Unknown{}, R"({"type":"listActions"})", unknown, std::nullopt},
  };
  // One sink collects the log of every case. It keeps the latest 64 entries, so more logging than
  // that would push out lines counted at the end.
  auto logged = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  log::add_sink(logged);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.question);
    QuestionLink link;
    // Declared outside the block so the record outlives the recorder, whose destructor joins the
    // tasks while the link is still open.
    std::vector<std::string> calls;
    {
      Recorder recorder;
      // The relay number differs from case to case and is never 0, so the answer must carry the
      // number of its own question.
      answer_local_question(recorder.answerers(), host::ev::Asked{i + 1, c.to, c.question},
                            link.connection);
      auto answer = link.next_answer();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->first, i + 1);
      EXPECT_EQ(answer->second, c.answer);
      // Exactly one: nothing more follows.
      EXPECT_FALSE(link.next_answer(200ms));
      // An answerer notes its call before it returns, so once the answer has been read the record
      // is already complete.
      calls = recorder.taken();
    }
    // A case without a call expects an empty list, so a stray call fails it too.
    EXPECT_EQ(calls, c.call ? std::vector<std::string>{*c.call} : std::vector<std::string>{});
  }
  // The two refused tokens are logged, nothing of any question is.
  auto lines = logged->last_formatted();
  // The two lines come from the credential cases for s1 with "bad" and s9 with "good".
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("[sign_ins]") != std::string::npos &&
                                   l.find("a credential request with a wrong token; unanswered") !=
                                       std::string::npos;
                          }),
            2);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Password:"), std::string::npos) << line;
    EXPECT_EQ(line.find("not json"), std::string::npos) << line;
  }
}

TEST(HostQuestions, AnswersLeaveAsTheirAnswerersFinishAndAFailedAnswererStillAnswers) {
  QuestionLink link;
  Recorder recorder;
  auto answerers = recorder.answerers();
  // Declared after the recorder, so it is destroyed first. If an assertion leaves the test early,
  // the abandoned promise still wakes the waiting answerer, and the recorder's join can finish.
  std::promise<void> release;
  auto released = release.get_future().share();
  // The shared future is captured by value because the answerer must be copyable, which a plain
  // future is not.
  answerers.prompt = [released](const std::string&, const std::string&, const std::string&) {
    released.wait();
    return relayed::Answer{relayed::answer::Prompt{std::nullopt}};
  };
  answerers.agent = [](const std::optional<std::string>&,
                       const relayed::Question&) -> relayed::Answer {
    // An exception that escaped a spawned thread would end the whole process. The test expects it
    // to become an unknown answer instead.
    throw std::runtime_error("broken");
  };
  answer_local_question(answerers,
                        host::ev::Asked{1, host::to::PromptSession{"s1"},
                                        R"({"type":"prompt","token":"good","prompt":"P"})"},
                        link.connection);
  answer_local_question(answerers,
                        host::ev::Asked{2, host::to::ThisMachine{}, R"({"type":"listActions"})"},
                        link.connection);
  // Question 1 is still blocked here, so relay 2 must come first. Answers sent strictly in the
  // order asked would make this read time out.
  auto first = link.next_answer();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::pair<std::uint64_t, std::string>{2, R"({"type":"unknown"})"}));
  // Released only after the first answer has been read, which makes the order of the two certain.
  release.set_value();
  auto second = link.next_answer();
  ASSERT_TRUE(second);
  // A prompt answer without text is still sent, as a JSON null under the relay number of its
  // question.
  EXPECT_EQ(*second,
            (std::pair<std::uint64_t, std::string>{1, R"({"type":"prompt","answer":null})"}));
}

}  // namespace
}  // namespace zelto::hosts
