#pragma once
// The questions programs started by the command runner put to the window that started them: the
// prompt sessions (one per run: its window, its secret token and the question kinds the window
// answers) and the questions still waiting for their window's answer.
//
// Lock order: prompt sessions, then pending questions; each is otherwise held only for its own
// look-up or change, never while an event is emitted or an answer handed over.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/hosts/windows.h"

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

 private:
  mutable std::mutex sessions_mutex_;
  std::map<std::string, RunSession, std::less<>> sessions_;
  mutable std::mutex pending_mutex_;
  std::map<std::string, PendingRunQuestion, std::less<>> pending_;
};

}  // namespace zelto::commands
