/*
 * Checks reading and writing of relayed questions and answers against fixed tables of JSON text.
 * Two tests read a text and compare the result with an expected value, where an empty expectation
 * means the text must be refused; json::Unknown is a value of its own, so it counts as a
 * successful read. The third test goes from a value to its exact text and then reads that text
 * back. Nothing is carried from one test to another.
 */
#include "src/relayed/relayed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelto::relayed {
namespace {

using json::RawValue;

// A credential request that knows only its operation and the host.
CredentialRequest knowing_host(CredentialOperation operation, std::string host) {
  // Fields not set here keep their defaults, which the tables below expect to equal a request read
  // without protocol, username and password.
  CredentialRequest r;
  r.operation = operation;
  r.host = std::move(host);
  return r;
}

// Pins where reading is tolerant and where it refuses: an unfamiliar type or action status still
// reads, while a missing required field, a wrong JSON type, a repeated key or text after the
// object fails the whole read.
TEST(RelayedAnswers, ReadAsTheirKindOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<Answer> want;  // none: unreadable
  };
  // The window reply [1, "two", {"b":0,"a":null}] is expected without its spaces and with key a
  // before b. The last row is an ordinary literal instead of a raw one because it needs the byte
  // 0xff, which cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {R"({"type":"actionRun","status":"dispatched"})",
       answer::ActionRun{ActionStatus::dispatched}},
      {R"({"status":"inactive","type":"actionRun"})", answer::ActionRun{ActionStatus::inactive}},
      {R"({"type":"actionRun","status":"notFound"})", answer::ActionRun{ActionStatus::not_found}},
      // A status of a newer application is no failure; a missing or non-text one is.
      {R"({"type":"actionRun","status":"queued"})", answer::ActionRun{ActionStatus::unknown}},
      {R"({"type":"actionRun"})", std::nullopt},
      {R"({"type":"actionRun","status":null})", std::nullopt},
      {R"({"type":"actionRun","status":1})", std::nullopt},
      {R"({"type":"actionRun","status":"dispatched","status":"inactive"})", std::nullopt},
      // A prompt answer's text: missing and null both mean none; the empty text is a text.
      {R"({"type":"prompt","answer":"pw"})", answer::Prompt{"pw"}},
      {R"({"type":"prompt","answer":""})", answer::Prompt{""}},
      {R"({"type":"prompt","answer":null})", answer::Prompt{std::nullopt}},
      {R"({"type":"prompt"})", answer::Prompt{std::nullopt}},
      {R"({"type":"prompt","answer":false})", std::nullopt},
      // The window's reply is kept as it came, an error object included.
      {R"({"type":"window"})", answer::Window{std::nullopt}},
      {R"({"type":"window","reply":null})", answer::Window{std::nullopt}},
      {R"({"type":"window","reply":{"error":"no such setting"}})",
       answer::Window{RawValue{R"({"error":"no such setting"})"}}},
      {R"({"type":"window","reply":[1, "two", {"b":0,"a":null}]})",
       answer::Window{RawValue{R"([1,"two",{"a":null,"b":0}])"}}},
      // Credential replies have no unknown kind.
      {R"({"type":"credential","reply":{"kind":"credential","username":"u","password":"p"}})",
       answer::Credential{reply::Credential{"u", "p"}}},
      {R"({"type":"credential","reply":{"kind":"nothing"}})", answer::Credential{reply::Nothing{}}},
      {R"({"type":"credential","reply":{"kind":"quit","why":"x"}})",
       answer::Credential{reply::Quit{}}},
      {R"({"type":"credential","reply":{"kind":"later"}})", std::nullopt},
      {R"({"type":"credential","reply":{"kind":"credential","username":"u"}})", std::nullopt},
      {R"({"type":"credential","reply":{"username":"u","password":"p"}})", std::nullopt},
      {R"({"type":"credential"})", std::nullopt},
      {R"({"type":"actions","actions":[]})", answer::Actions{}},
      {R"({"type":"actions","actions":[{"name":"copy","description":"Copy","status":"inactive"},)"
       R"({"name":"x","description":"","status":"beta"}]})",
       answer::Actions{
           {{"copy", "Copy", ActionStatus::inactive}, {"x", "", ActionStatus::unknown}}}},
      {R"({"type":"actions","actions":[{"name":"copy","description":"Copy"}]})", std::nullopt},
      {R"({"type":"actions","actions":null})", std::nullopt},
      {R"({"type":"noWindow"})", answer::NoWindow{}},
      {R"({"type":"refused","status":"whatever"})", answer::Refused{}},
      {R"({"type":"unknown"})", json::Unknown{}},
      // A kind of a newer application reads as unknown, whatever else it holds.
      {R"({"type":"actionRunV2","status":7,"x":[1]})", json::Unknown{}},
      {R"({"type":"ActionRun","status":"dispatched"})", json::Unknown{}},
      // Only one object, with its tag once, as a text.
      {R"({"status":"dispatched"})", std::nullopt},
      {R"({"type":3})", std::nullopt},
      {R"({"type":"noWindow","type":"noWindow"})", std::nullopt},
      {R"({"type":"noWindow"} {"type":"noWindow"})", std::nullopt},
      {R"({"type":"noWindow"} x)", std::nullopt},
      {R"(["noWindow"])", std::nullopt},
      {R"("noWindow")", std::nullopt},
      {"", std::nullopt},
      {"{\"type\":\"prompt\",\"answer\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace adds the row's text to a failure, which would otherwise name just a line shared by
    // the whole table.
    SCOPED_TRACE(c.text);
    auto got = parse_answer(c.text);
    // Rows without an expected value end here, because the last comparison dereferences want. The
    // message may use got->index() since gtest evaluates streamed values when the check fails,
    // which here means that a value was read.
    if (!c.want) {
      EXPECT_FALSE(got) << "read as kind " << got->index();
      continue;
    }
    // ASSERT leaves the whole test, so later rows do not run after an unexpected refusal; the
    // comparison below needs a value in got.
    ASSERT_TRUE(got) << got.error().reason;
    EXPECT_EQ(*got, *c.want);
  }
  // White space around the one object is fine.
  EXPECT_TRUE(parse_answer(" \n{\"type\":\"noWindow\"}\r\n\t"));
}

// Null and missing differ more here than in answers: askWindow with request null reads as the raw
// value null and is refused without request, whereas a window answer takes both as no reply. An
// unfamiliar operation such as approve is refused, while an unfamiliar action status is accepted.
TEST(RelayedQuestions, ReadAsTheirKindOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<Question> want;
  };
  // A member that the kind does not use is ignored, as verbose is on listActions. An explicit null
  // protocol reads like a missing one, while an empty text in args or token is kept as a value.
  const std::vector<Case> cases = {
      {R"({"type":"listActions","verbose":true})", question::ListActions{}},
      {R"({"type":"runAction","name":"send_text","args":["a b",""]})",
       question::RunAction{"send_text", {"a b", ""}}},
      {R"({"type":"runAction","name":"new_tab"})", std::nullopt},
      {R"({"type":"runAction","name":"new_tab","args":[1]})", std::nullopt},
      {R"({"type":"askWindow","request":{"kind":"getState"}})",
       question::AskWindow{RawValue{R"({"kind":"getState"})"}}},
      {R"({"type":"askWindow","request":null})", question::AskWindow{RawValue{"null"}}},
      {R"({"type":"askWindow"})", std::nullopt},
      {R"({"type":"prompt","token":"","prompt":"Password: "})", question::Prompt{"", "Password: "}},
      {R"({"type":"prompt","token":null,"prompt":"p"})", std::nullopt},
      // Of a credential request only the operation is required, and it is closed.
      {R"({"type":"credential","token":"t","request":{"operation":"erase","host":"h"}})",
       question::Credential{"t", knowing_host(CredentialOperation::erase, "h")}},
      {R"({"type":"credential","token":"t","request":{"operation":"get","protocol":null,)"
       R"("host":"h","username":"u","password":"p"}})",
       question::Credential{"t", {CredentialOperation::get, std::nullopt, "h", "u", "p"}}},
      {R"({"type":"credential","token":"t","request":{"operation":"approve"}})", std::nullopt},
      {R"({"type":"credential","token":"t","request":{"host":"h"}})", std::nullopt},
      {R"({"type":"credential","token":"t","request":{"operation":"get","host":5}})", std::nullopt},
      {R"({"type":"shutdown","name":"x"})", json::Unknown{}},
      {R"({"name":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_question(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << "read as kind " << got->index();
      continue;
    }
    ASSERT_TRUE(got) << got.error().reason;
    EXPECT_EQ(*got, *c.want);
  }
}

// Comparing whole texts also fixes field order, spacing and escaping: the prompt holding x"y must
// come out with a backslash before the quote.
TEST(RelayedTexts, WrittenTagFirstEveryFieldNullForNone) {
  struct Case {
    Question question;
    const char* text;
  };
  // The last row sets just operation and host, yet its text lists protocol, username and password
  // as null, so a writer that leaves out empty fields fails here.
  const std::vector<Case> questions = {
      {question::RunAction{"new_tab", {}}, R"({"type":"runAction","name":"new_tab","args":[]})"},
      {question::ListActions{}, R"({"type":"listActions"})"},
      {question::AskWindow{RawValue{R"({"a":[1]})"}},
       R"({"type":"askWindow","request":{"a":[1]}})"},
      {question::Prompt{"tok", "Password for 'x\"y':"},
       R"({"type":"prompt","token":"tok","prompt":"Password for 'x\"y':"})"},
      {question::Credential{"", knowing_host(CredentialOperation::get, "example.test")},
       R"({"type":"credential","token":"","request":{"operation":"get","protocol":null,)"
       R"("host":"example.test","username":null,"password":null}})"},
  };
  for (const auto& c : questions) {
    EXPECT_EQ(serialize_question(c.question), c.text);
    // Reads the fixed text, not the one just written, so an error in writing cannot hide or cause
    // one in reading.
    EXPECT_EQ(parse_question(c.text).value(), c.question) << c.text;
  }

  struct AnswerCase {
    Answer answer;
    const char* text;
  };
  // Together with the reading table this shows that an unknown kind is not passed on unchanged:
  // actionRunV2 with status 7 reads as json::Unknown, which is written as plain
  // {"type":"unknown"}.
  const std::vector<AnswerCase> answers = {
      {answer::ActionRun{ActionStatus::not_found}, R"({"type":"actionRun","status":"notFound"})"},
      {answer::Prompt{std::nullopt}, R"({"type":"prompt","answer":null})"},
      {answer::Window{std::nullopt}, R"({"type":"window","reply":null})"},
      {answer::Credential{reply::Credential{"u", "p"}},
       R"({"type":"credential","reply":{"kind":"credential","username":"u","password":"p"}})"},
      {answer::Credential{reply::Quit{}}, R"({"type":"credential","reply":{"kind":"quit"}})"},
      {answer::Actions{{{"copy", "Copy", ActionStatus::dispatched}}},
       R"({"type":"actions","actions":[{"name":"copy","description":"Copy","status":"dispatched"}]})"},
      {answer::NoWindow{}, R"({"type":"noWindow"})"},
      {json::Unknown{}, R"({"type":"unknown"})"},
  };
  for (const auto& c : answers) {
    EXPECT_EQ(serialize_answer(c.answer), c.text);
    EXPECT_EQ(parse_answer(c.text).value(), c.answer) << c.text;
  }
}

}  // namespace
}  // namespace zelto::relayed
