// The credential answerer against a real store under a private keyring, windows that answer from
// a script, and an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "platform/desktop/keyring_testing.h"
#include "src/run_questions/run_questions.h"
#include "src/sign_ins/helper.h"
#include "src/sign_ins/sign_ins_testing.h"
#include "src/sign_ins/tokens.h"

namespace zelto::sign_ins {
namespace {

using namespace testing;
using nlohmann::json;
using relayed::CredentialOperation;
using relayed::CredentialRequest;

// Answers each "run-question" with the next scripted answer (none: leaves it unanswered, as a
// closed run does) and records every question.
class ScriptedWindows final : public commands::QuestionWindows {
 public:
  explicit ScriptedWindows(commands::RunQuestions& questions) : questions_(questions) {}
  bool is_open(std::string_view label) const override { return label == "w1"; }
  std::optional<std::string> focused_or_any() const override { return "w1"; }
  // The answer is given inside this call, so a question is already settled when the emit returns
  // and the tests need no second thread. Events other than run-question are dropped.
  void emit_to(std::string_view, std::string_view event, const json& payload) override {
    if (event != "run-question") return;
    asked.push_back({payload["kind"], payload["payload"]});
    const auto id = payload["requestId"].get<std::string>();
    // With no script left the pending question is taken out and sent an empty value, which ends
    // the wait for an answer.
    if (script.empty()) {
      if (auto taken = questions_.take_pending_run_question(id)) (void)taken->answer->send({});
      return;
    }
    (void)commands::answer_run_question(questions_, id, "w1", script.front());
    script.pop_front();
  }
  std::deque<json> script;
  std::vector<std::pair<std::string, json>> asked;

 private:
  commands::RunQuestions& questions_;
};

std::string describe(const relayed::Reply& reply) {
  if (auto* c = std::get_if<relayed::reply::Credential>(&reply))
    return "credential " + c->username + " " + c->password;
  return std::holds_alternative<relayed::reply::Quit>(reply) ? "quit" : "nothing";
}

CredentialRequest request(CredentialOperation op, std::string host,
                          std::optional<std::string> username = std::nullopt,
                          std::optional<std::string> password = std::nullopt,
                          std::string protocol = "https") {
  return {op, protocol, std::move(host), std::move(username), std::move(password)};
}

class Answerer : public ::testing::Test {
 protected:
  // Both sessions belong to the same open window and take both question kinds, so differences
  // between s1 and s2 come from the session alone.
  void SetUp() override {
    recorded_log()->clear();
    questions.register_prompt_session("s1", "w1", {"credential", "credential_rejected"});
    questions.register_prompt_session("s2", "w1", {"credential", "credential_rejected"});
  }
  // A new answerer is built for every question; what one question leaves for the next lives in the
  // store, the typed list and the registered questions it refers to.
  std::string ask(const CredentialRequest& r, std::optional<std::string> session) {
    CredentialAnswerer a{*store, typed, &windows, &questions, [this] { return now.load(); }};
    return describe(answer_credential_question(a, r, session));
  }
  std::string get(std::string host, std::optional<std::string> session,
                  std::optional<std::string> user = std::nullopt) {
    return ask(request(CredentialOperation::get, std::move(host), std::move(user)),
               std::move(session));
  }
  static json typed_answer(std::string user, std::string password, bool remember = false) {
    return {{"kind", "typed"}, {"username", user}, {"password", password}, {"remember", remember}};
  }

  TempFolder folder;
  Changes changes;
  // Counted in seconds and read by both the store and the answerer, so both see the same time
  // move. It stands before the store because members are built in this order.
  std::atomic<std::uint64_t> now{1'000'000};
  std::unique_ptr<SignIns> store = std::make_unique<SignIns>(
      folder.path(), platform::SecretStore(), changes.callback(), [this] { return now.load(); });
  Typed typed;
  commands::RunQuestions questions;
  ScriptedWindows windows{questions};
};

TEST_F(Answerer, AStoredSignInAnswersAtOnceWithOrWithoutASession) {
  ASSERT_TRUE(store->save_sign_in("https://forge.test", SignIn{test_provider(), now + 7200},
                                  "tok-1", "ref-1"));
  EXPECT_EQ(get("forge.test", std::nullopt), "credential oauth2 tok-1");
  EXPECT_EQ(get("forge.test", "s1"), "credential oauth2 tok-1");
  EXPECT_TRUE(windows.asked.empty());
  // No origin, or no sign-in and no session: nothing, and no window.
  EXPECT_EQ(ask(request(CredentialOperation::get, "forge.test", {}, {}, "ftp"), "s1"), "nothing");
  // Built by hand because request() always fills in a protocol; without one there is no origin to
  // look up.
  EXPECT_EQ(
      ask({CredentialOperation::get, std::nullopt, "forge.test", std::nullopt, std::nullopt}, "s1"),
      "nothing");
  EXPECT_EQ(get("other.test", std::nullopt), "nothing");
  EXPECT_TRUE(windows.asked.empty());
}

// Follows one list of typed credentials through session, user name and age. A question that
// nothing in the list answers reaches the window, so the asked count tells memory hits from new
// questions.
TEST_F(Answerer, TypedCredentialsFollowTheirSessionUserAndLifetime) {
  windows.script = {typed_answer("tester", "pw1")};
  EXPECT_EQ(get("git.test", "s1"), "credential tester pw1");
  ASSERT_EQ(windows.asked.size(), 1u);
  EXPECT_EQ(windows.asked[0],
            (std::pair<std::string, json>{
                "credential", {{"origin", "https://git.test"}, {"username", nullptr}}}));
  // The same session and origin is answered from memory; git naming the typed user is fine.
  EXPECT_EQ(get("git.test", "s1"), "credential tester pw1");
  EXPECT_EQ(get("git.test", "s1", "tester"), "credential tester pw1");
  // Another session is asked (and here gets no answer) until git reports "store".
  EXPECT_EQ(get("git.test", "s2"), "nothing");
  // git reports store once the server has accepted the credential. The entry of s1 is matched and
  // freed from its session, which is why s2 gets it next without a question.
  EXPECT_EQ(ask(request(CredentialOperation::store, "git.test", "tester", "pw1"), "s1"), "nothing");
  EXPECT_EQ(get("git.test", "s2"), "credential tester pw1");
  EXPECT_EQ(windows.asked.size(), 2u);
  EXPECT_TRUE(store->list_sign_ins().empty());  // not remembered: nothing stored

  // A credential typed for a named user serves only that user; a newer answer replaces it.
  windows.script = {typed_answer("alice", "a1")};
  // The shared entry for tester does not fit alice, so the window is asked a third time; bob on
  // the next line is the fourth question and finds no script.
  EXPECT_EQ(get("git.test", "s1", "alice"), "credential alice a1");
  EXPECT_EQ(get("git.test", "s1", "bob"), "nothing");
  EXPECT_EQ(windows.asked.size(), 4u);
  windows.script = {typed_answer("alice", "a2")};
  // The entry a1 belongs to s1, so s2 is asked, and its answer takes the place of a1 although the
  // sessions differ. The second call is served from memory.
  EXPECT_EQ(get("git.test", "s2", "alice"), "credential alice a2");
  EXPECT_EQ(get("git.test", "s2", "alice"), "credential alice a2");
  EXPECT_EQ(get("git.test", "s1", "alice"), "nothing");  // a1 was replaced; s2's is not offered
  ASSERT_EQ(typed.entries().size(), 2u);
  EXPECT_EQ(typed.entries()[1].password, "a2");

  // Exactly at 3600 s it is gone.
  now += kTypedLifetime - 1;
  EXPECT_EQ(get("git.test", "s2", "alice"), "credential alice a2");
  now += 1;
  EXPECT_EQ(get("git.test", "s2", "alice"), "nothing");
  EXPECT_TRUE(typed.entries().empty());
}

TEST_F(Answerer, NullAndUnreadableAnswersQuitAndUnfitCredentialsAreNotRecorded) {
  // The results quit and nothing differ: an answer that is null, incomplete or of the wrong type
  // stops git from asking further, while a well-formed credential with a line feed, carriage
  // return or NUL is just not offered, as git's protocol puts one value on each line.
  const std::pair<json, std::string> cases[] = {
      {json(nullptr), "quit"},  // the user cancelled the dialog
      {json{{"kind", "typed"}, {"username", "u"}, {"password", "p"}}, "quit"},
      {json("text"), "quit"},
      {json(5), "quit"},
      {json{{"kind", "other"}}, "quit"},
      {json{{"kind", "typed"}, {"username", "u"}, {"password", 1}, {"remember", true}}, "quit"},
      {json{{"kind", "signed_in"}}, "quit"},  // nothing stored afterwards
      {typed_answer("u", "line\nfeed"), "nothing"},
      {typed_answer("u\r", "p"), "nothing"},
      {typed_answer("u", std::string("nul\0", 4)), "nothing"},
  };
  for (const auto& [answer, want] : cases) {
    windows.script = {answer};
    EXPECT_EQ(get("git.test", "s1"), want) << answer.dump();
    EXPECT_TRUE(typed.entries().empty()) << answer.dump();
  }
  // "signed_in" reads the store once more.
  windows.script = {json{{"kind", "signed_in"}, {"extra", 1}}};
  CredentialAnswerer a{*store, typed, &windows, &questions, [this] { return now.load(); }};
  ASSERT_TRUE(store->save_sign_in("https://git.test", SignIn{test_provider(), now + 7200}, "t",
                                  std::nullopt));
  // Saved and erased before the question, so the second look into the store finds no sign-in and
  // the answer becomes quit.
  store->erase_entry("https://git.test");
  EXPECT_EQ(get("git.test", "s1"), "quit");
  // A session that does not take credential questions is not asked.
  questions.register_prompt_session("s3", "w1", {"prompt"});
  // The session exists, but credential is not among its kinds, so the result is nothing and not
  // the quit of a cancelled dialog.
  EXPECT_EQ(get("git.test", "s3"), "nothing");
  // An equals sign inside a value is fine, since git splits a line at the first one only.
  EXPECT_TRUE(fits_credential_protocol("user", "pass=word"));
}

TEST_F(Answerer, ARememberedCredentialIsStoredOnlyForHttps) {
  windows.script = {typed_answer("tester", "s3cret", true)};
  EXPECT_EQ(get("127.0.0.1:8443", "s1", "tester"), "credential tester s3cret");
  // After git's store request the typed entry has become a sign-in in the store, keyed with its
  // user name; from then on it also answers without a session.
  EXPECT_EQ(ask(request(CredentialOperation::store, "127.0.0.1:8443", "tester", "s3cret"), "s1"),
            "nothing");
  const std::vector<SignInStatus> want = {{"https://tester@127.0.0.1:8443", "tester", true}};
  EXPECT_EQ(store->list_sign_ins(), want);
  EXPECT_EQ(changes.count(), 1u);
  EXPECT_TRUE(typed.entries().empty());
  EXPECT_EQ(get("127.0.0.1:8443", std::nullopt, "tester"), "credential tester s3cret");

  windows.script = {typed_answer("tester", "plain", true)};
  EXPECT_EQ(ask(request(CredentialOperation::get, "web.test", {}, {}, "http"), "s1"),
            "credential tester plain");
  // Over http the wish to remember is not followed: the entry stays in the typed list, freed from
  // its session, and the store keeps its one sign-in.
  EXPECT_EQ(ask(request(CredentialOperation::store, "web.test", "tester", "plain", "http"), "s1"),
            "nothing");
  EXPECT_EQ(store->list_sign_ins().size(), 1u);
  // A store from another session, or of an unknown password, matches nothing.
  EXPECT_EQ(typed.entries().size(), 1u);
  EXPECT_FALSE(typed.entries()[0].session);
}

TEST_F(Answerer, EraseForgetsTypedSignsOutTypedSignInsAndTellsTheWindow) {
  // Two sign-ins share the host: one typed, kept under its user name with the password pw, and one
  // OAuth with a different token. The erase below names pw, so it may hit just the first.
  ASSERT_TRUE(store->save_sign_in("https://tester@git.test", SignIn{TypedUser{"tester"}, {}}, "pw",
                                  std::nullopt));
  ASSERT_TRUE(store->save_sign_in("https://git.test", SignIn{test_provider(), now + 7200}, "other",
                                  std::nullopt));
  windows.script = {typed_answer("x", "pw")};
  EXPECT_EQ(get("elsewhere.test", "s1"), "credential x pw");
  // Copies the entry for elsewhere.test to git.test, so one password stands under two origins and
  // the erase has to tell them apart by origin.
  typed.edit([](auto& list) {
    list.push_back(list[0]);
    list.back().origin = "https://git.test";
  });

  EXPECT_EQ(ask(request(CredentialOperation::erase, "git.test", "tester", "pw"), "s1"), "nothing");
  const std::vector<SignInStatus> left = {{"https://git.test", std::nullopt, true}};
  EXPECT_EQ(store->list_sign_ins(), left);
  EXPECT_EQ(recorded_log()
                ->matching("zelto_lib::sign_ins",
                           "https://tester@git.test: the token was rejected and "
                           "cannot be renewed; signed out")
                .size(),
            1u);
  ASSERT_EQ(typed.entries().size(), 1u);
  EXPECT_EQ(typed.entries()[0].origin, "https://elsewhere.test");
  // The window is told just the origin; neither the user name nor the password goes with it.
  EXPECT_EQ(windows.asked.back(), (std::pair<std::string, json>{"credential_rejected",
                                                                {{"origin", "https://git.test"}}}));
  // A password matching no token changes no sign-in; no session asks no window.
  const auto asked = windows.asked.size();
  EXPECT_EQ(ask(request(CredentialOperation::erase, "git.test", {}, "nope"), std::nullopt),
            "nothing");
  EXPECT_EQ(store->list_sign_ins(), left);
  EXPECT_EQ(windows.asked.size(), asked);
  // The run's end drops its session's entries only.
  typed.edit([](auto& list) {
    list.push_back(list[0]);
    list.back().session = "s2";
  });
  typed.forget_session("s1");
  ASSERT_EQ(typed.entries().size(), 1u);
  EXPECT_EQ(typed.entries()[0].session, "s2");
}

}  // namespace
}  // namespace zelto::sign_ins
