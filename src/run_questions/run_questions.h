#pragma once
// The questions programs started by the command runner put to the window that started them: the
// prompt sessions (one per run: its window, its secret token and the question kinds the window
// answers) and the questions still waiting for their window's answer.
//
// Lock order: prompt sessions, then pending questions; each is otherwise held only for its own
// look-up or change, never while an event is emitted or an answer handed over.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/host_client/windows.h"
#include "src/relayed/relayed.h"
#include "src/windows/window_asks.h"

namespace zelto::commands {

struct RunSession {
  std::string window;
  std::string token;  // a v4 UUID as 32 lower-case hex digits
  std::vector<std::string> answers;
};

// The one-shot hand-over of a question's answer: a value, or an answer without value (the run
// ended, or the window sent none).
class AnswerSlot {
 public:
  // Whether the waiter still waited and took it; only the first send counts.
  bool send(std::optional<nlohmann::json> value);
  // Blocks until an answer came.
  std::optional<nlohmann::json> wait();
  // Blocks until an answer came (then it, possibly without value) or the deadline passed (then
  // none, and the slot is closed: a later send is refused). No deadline waits as `wait` does.
  std::optional<std::optional<nlohmann::json>> wait_until(
      std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool sent_ = false;
  std::optional<nlohmann::json> value_;
};

struct PendingRunQuestion {
  std::string window;
  std::string session;
  std::shared_ptr<AnswerSlot> answer;
};

class RunQuestions {
 public:
  // Stores the session (replacing one of the same id) with a fresh token, which it returns.
  std::string register_prompt_session(const std::string& session, std::string window,
                                      std::vector<std::string> answers);
  // Removes the session, then closes each of its pending questions: its waiter gets an answer
  // without value and its window "run-question-closed" {requestId}.
  void end_prompt_session(const std::string& session, hosts::WindowEvents& windows);
  // Whether the session exists and its token equals `token`, compared in constant time.
  bool run_token_matches(std::string_view session, std::string_view token) const;

  std::optional<RunSession> find_prompt_session(std::string_view session) const;

  void insert_pending(std::string request_id, PendingRunQuestion question);
  std::optional<PendingRunQuestion> find_pending_run_question(std::string_view request_id) const;
  std::optional<PendingRunQuestion> take_pending_run_question(std::string_view request_id);
  // Takes the question only when `window` is the one it was put to; otherwise it stays.
  std::optional<PendingRunQuestion> take_pending_run_question_of(std::string_view request_id,
                                                                 std::string_view window);

  // The first steps of asking, under the prompt-session lock: the session must exist, take
  // `kind` and have its window open; then a new pending question of it is stored. Its request id
  // and window, or none (logged when the window was closed).
  std::optional<std::pair<std::string, std::string>> open_run_question(
      std::string_view session, std::string_view kind, const QuestionWindows& windows,
      std::shared_ptr<AnswerSlot> answer);

 private:
  mutable std::mutex sessions_mutex_;
  std::map<std::string, RunSession, std::less<>> sessions_;
  mutable std::mutex pending_mutex_;
  std::map<std::string, PendingRunQuestion, std::less<>> pending_;
};

struct RunQuestionOutcome {
  enum class Kind { not_asked, unanswered, answered };
  Kind kind = Kind::not_asked;
  nlohmann::json value;  // with `answered` only; null when the window answered without a value
};

inline constexpr std::chrono::seconds kRunQuestionLimit{1800};

// Shows the question to the session's window as "run-question" {requestId, sessionId, kind,
// payload} and waits for its answer at most `limit`; at the limit the window gets
// "run-question-closed" {requestId}. Not asked at all for an unknown session, a kind its window
// does not take, or a closed window.
RunQuestionOutcome ask_run_question_within(QuestionWindows& windows, RunQuestions& questions,
                                           std::string_view session, std::string_view kind,
                                           const nlohmann::json& payload,
                                           std::chrono::nanoseconds limit);
RunQuestionOutcome ask_run_question(QuestionWindows& windows, RunQuestions& questions,
                                    std::string_view session, std::string_view kind,
                                    const nlohmann::json& payload);

// A window's answer to one of its run questions: true only when the asker still waited and took
// it. An answer from another window, for an unknown or finished question, changes nothing.
bool answer_run_question(RunQuestions& questions, std::string_view request_id,
                         std::string_view calling_window, std::optional<nlohmann::json> answer);

// The askpass helper's prompt: refused on a wrong token, else asked as kind "prompt" with
// {"text": prompt}; only a JSON text from the window is an answer.
relayed::Answer answer_prompt_question(QuestionWindows& windows, RunQuestions& questions,
                                       std::string_view session, std::string_view token,
                                       std::string_view prompt);

}  // namespace zelto::commands
