/*
 * Checks the client against a scripted host, which serves one connection with a fixed reaction,
 * and then against a real one. The first tests hand ask_app the endpoint and look at which
 * alternative comes back; the later ones go through ask_app_for_tool, which finds the host by
 * ZELTO_HOST, and compare whole sentences. With the scripted host, ask() comes after the client's
 * call has returned, because it closes the listener and joins the serving thread.
 */
#include "src/relayed/relay_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/host_test_support.h"
#include "platform/platform_test_support.h"
#include "platform/process_environment.h"
#include "src/relayed/relay_test_host.h"

namespace zelto::relayed {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using testing::AnswerWith;
using testing::HangUp;
using testing::HostScript;
using testing::KeepSilent;
using testing::RefuseWith;
using testing::ScriptedRelayHost;

TEST(RelayClient, AsksTheOwnTerminalOrThisMachineWithTheQuestionsCompactText) {
  {
    ScriptedRelayHost host(AnswerWith{R"({"type":"actionRun","status":"dispatched"})"});
    auto outcome = ask_app(host.endpoint(), "t-7", question::RunAction{"new_tab", {}}, 5s);
    // Asserted first, because std::get throws when another alternative is held.
    ASSERT_TRUE(std::holds_alternative<Answer>(outcome));
    EXPECT_EQ(std::get<Answer>(outcome), Answer{answer::ActionRun{ActionStatus::dispatched}});
    auto ask = host.ask();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->to, host::Addressee{host::to::Terminal{"t-7"}});
    // Compared as raw text, so key order, the missing white space and the empty args written as []
    // are all part of the check.
    EXPECT_EQ(ask->question, R"({"type":"runAction","name":"new_tab","args":[]})");
  }
  {
    ScriptedRelayHost host(AnswerWith{R"({"type":"actions","actions":[]})"});
    auto outcome = ask_app(host.endpoint(), std::nullopt, question::ListActions{}, 5s);
    ASSERT_TRUE(std::holds_alternative<Answer>(outcome));
    EXPECT_EQ(std::get<Answer>(outcome), Answer{answer::Actions{}});
    auto ask = host.ask();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->to, host::Addressee{host::to::ThisMachine{}});
    EXPECT_EQ(ask->question, R"({"type":"listActions"})");
  }
}

TEST(RelayClient, UnreadableAnswersAndAskErrorsComeBackApart) {
  {
    // Valid JSON, but actionRun requires a status, so parse_answer fails and the outcome is
    // UnreadableAnswer rather than an AskError.
    ScriptedRelayHost host(AnswerWith{R"({"type":"actionRun"})"});
    auto outcome = ask_app(host.endpoint(), "t-1", question::RunAction{"copy", {}}, 5s);
    EXPECT_TRUE(std::holds_alternative<UnreadableAnswer>(outcome));
  }
  {
    ScriptedRelayHost host(RefuseWith{{host::HostErrorCode::noAddressee, "nobody"}});
    auto outcome = ask_app(host.endpoint(), "t-1", question::RunAction{"copy", {}}, 5s);
    ASSERT_TRUE(std::holds_alternative<host::AskError>(outcome));
    const auto& e = std::get<host::AskError>(outcome);
    EXPECT_EQ(e.what, host::AskError::Case::host_error);
    // The host's code and message must arrive unchanged, since the tool texts are built from them.
    EXPECT_EQ(e.host, (host::HostError{host::HostErrorCode::noAddressee, "nobody"}));
  }
  {
    // The deadline is counted from the call: a silent host costs the given seconds, no more.
    ScriptedRelayHost host(KeepSilent{});
    // Taken before ask_app reads the clock, so its deadline lies at least 1 s after this point and
    // the lower bound below holds.
    const auto began = std::chrono::steady_clock::now();
    auto outcome = ask_app(host.endpoint(), "t-1", question::RunAction{"copy", {}}, 1s);
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(std::holds_alternative<host::AskError>(outcome));
    EXPECT_EQ(std::get<host::AskError>(outcome).what, host::AskError::Case::no_answer);
    EXPECT_GE(waited, 1s);
    // Far below the 30 s for which the silent host holds the connection, so it is the client's own
    // deadline that ended the wait.
    EXPECT_LT(waited, 5s);
  }
}

TEST(RelayClient, ToolTextsForEveryOutcome) {
  // The client's constant sits in an unnamed namespace and cannot be reached from here; a change
  // of its wording must be repeated in this copy.
  constexpr const char* kMayStillHappen =
      "What was asked may still happen. Check with get_state or read_settings before trying "
      "again.";
  // `terminal` is the asker's own terminal id. It also picks the wording: the same noAddressee
  // refusal reads "Zelto is not running." without one and "No Zelto shows your terminal." with
  // one.
  struct Case {
    const char* what;
    HostScript script;
    std::optional<std::string> terminal;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"unreadable", AnswerWith{R"({"type":"window"} [])"}, std::nullopt,
       "Zelto answered in words this one does not know."},
      {"hung up", HangUp{}, std::nullopt,
       std::string("Zelto did not answer (no answer came: the Zelto host hung up before the "
                   "answer came). ") +
           kMayStillHappen},
      {"invalid request",
       RefuseWith{{host::HostErrorCode::invalidRequest, "An addressee this host does not know"}},
       std::nullopt, "An addressee this host does not know. Nothing was done."},
      {"nobody, no terminal", RefuseWith{{host::HostErrorCode::noAddressee, "No Zelto shows it"}},
       std::nullopt, "Zelto is not running."},
      {"nobody shows the terminal",
       RefuseWith{{host::HostErrorCode::noAddressee, "No Zelto shows it"}}, "t-2",
       "No Zelto shows your terminal. Nothing was done."},
      {"answerer went away",
       RefuseWith{{host::HostErrorCode::noAnswer, "The Zelto that was to answer went away"}}, "t-2",
       std::string("Zelto did not answer (The Zelto that was to answer went away). ") +
           kMayStillHappen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A scripted host accepts a single connection, so each case starts its own and points
    // ZELTO_HOST at it.
    ScriptedRelayHost host(c.script);
    ScopedEnv env;
    env.set("ZELTO_HOST", host.endpoint().string());
    auto got = ask_app_for_tool(c.terminal, question::ListActions{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
  }

  {
    // A host of a newer protocol is told apart from one that is not there.
    ScriptedRelayHost host(KeepSilent{}, host::HostHello{99, 99, "linux"});
    ScopedEnv env;
    env.set("ZELTO_HOST", host.endpoint().string());
    auto got = ask_app_for_tool(std::nullopt, question::ListActions{});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "the Zelto host speaks no protocol version this Zelto does. Nothing was done.");
    // The client gives up after the host's hello, so serve() gets no request to store and ask()
    // returns none.
    EXPECT_FALSE(host.ask()) << "the question went out to a host that cannot read it";
  }
  {
    ScriptedRelayHost host(AnswerWith{R"({"type":"window","reply":{"error":"x"}})"});
    ScopedEnv env;
    env.set("ZELTO_HOST", host.endpoint().string());
    auto got = ask_app_for_tool("t-2", question::AskWindow{json::RawValue{R"({"get":"state"})"}});
    // The error sits inside the window's reply, which is passed through as raw JSON; for the relay
    // this is a successful answer.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Answer{answer::Window{json::RawValue{R"({"error":"x"})"}}});
    // The request is embedded as a JSON object, not as a quoted string.
    EXPECT_EQ(host.ask()->question, R"({"type":"askWindow","request":{"get":"state"}})");
  }
}

TEST(RelayClient, AgainstARealHost) {
  host::testing::StartedHost started = host::testing::start_host();
  ScopedEnv env;
  env.set("ZELTO_HOST", started.endpoint().string());

  // No application client yet: nobody is running, and the caller hears so at once.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(ask_app_for_tool(std::nullopt, question::ListActions{}).error(),
            "Zelto is not running.");
  // Well under the 15 s tool deadline, so a client that waited it out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // This machine's application answers what is addressed to this machine.
  auto app = host::testing::TestClient::open(started.endpoint(), true, "desk");
  // Waiting for this reply makes sure that the host has dealt with this client before the question
  // below is put.
  app.request(host::req::ListSessions{}, 1);
  ASSERT_TRUE(app.reply());
  // ask_app_for_tool blocks its caller, so the application's part needs a thread of its own. A
  // failed ASSERT in here leaves only the lambda; no answer is then sent, and the call below ends
  // with an error.
  std::thread answering([&] {
    auto e = app.event(10s);
    ASSERT_TRUE(e);
    auto* asked = std::get_if<host::ev::Asked>(&*e);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->to, host::Addressee{host::to::ThisMachine{}});
    auto q = parse_question(asked->question);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, Question{question::ListActions{}});
    // The event's relay value goes back with the answer, so the host can match it to the waiting
    // question.
    app.request(host::req::Answer{asked->relay, serialize_answer(answer::Actions{
                                                    {{"copy", "Copy", ActionStatus::inactive}}})},
                2);
  });
  auto got = ask_app_for_tool(std::nullopt, question::ListActions{});
  // Joined before the next ASSERT: a failing one returns from the test, and destroying a joinable
  // std::thread terminates the program.
  answering.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Answer{answer::Actions{{{"copy", "Copy", ActionStatus::inactive}}}}));

  // A terminal that no window shows.
  EXPECT_EQ(ask_app_for_tool("t-404", question::ListActions{}).error(),
            "No Zelto shows your terminal. Nothing was done.");

  // No host at all behind the endpoint file.
  env.set("ZELTO_HOST", (started.dir / "gone.json").string());
  // The text is the same although a terminal is given: when the question was not taken, tool_text
  // does not look at the terminal.
  EXPECT_EQ(ask_app_for_tool("t-404", question::ListActions{}).error(), "Zelto is not running.");
}

TEST(RelayClient, SmallHelpers) {
  ScopedEnv env;
  env.set("ZELTO_RELAY_TEST_VALUE", "tok en");
  EXPECT_EQ(env_text_or_empty("ZELTO_RELAY_TEST_VALUE"), "tok en");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the value is set
  // yet not valid text.
  env.set("ZELTO_RELAY_TEST_VALUE", "\xc3\x28");
  EXPECT_EQ(env_text_or_empty("ZELTO_RELAY_TEST_VALUE"), "");
  EXPECT_EQ(env_text_or_empty("ZELTO_RELAY_TEST_NEVER_SET"), "");

  EXPECT_EQ(reply_text_or_none(std::string("{}")), "{}");
  // A default error is enough, as the helper looks only at whether a reply is there.
  EXPECT_EQ(reply_text_or_none(std::unexpected(host::AskError{})), std::nullopt);
}

}  // namespace
}  // namespace zelto::relayed
