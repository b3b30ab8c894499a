/*
 * Keeps the runs' prompt sessions and their open questions in two maps, each under its own mutex.
 * A waiting thread blocks on a question's AnswerSlot, which the pending entry shares, until a
 * window's answer or the end of the run fills it.
 */
#include "src/commands/run_questions.h"

#include <sodium.h>

#include "platform/random.h"

namespace zelto::commands {

bool AnswerSlot::send(std::optional<nlohmann::json> value) {
  {
    std::lock_guard lock(mutex_);
    if (sent_) return false;
    sent_ = true;
    value_ = std::move(value);
  }
  // Notified after the lock is released, so a woken waiter doesn't run straight into a mutex still
  // held here.
  cv_.notify_all();
  return true;
}

std::optional<nlohmann::json> AnswerSlot::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and an answer sent before the wait began, which returns
  // at once.
  cv_.wait(lock, [&] { return sent_; });
  return value_;
}

std::string RunQuestions::register_prompt_session(const std::string& session, std::string window,
                                                  std::vector<std::string> answers) {
  auto token = random::uuid_v4_simple();
  std::lock_guard lock(sessions_mutex_);
  // Registering an id again replaces its token, so the earlier token stops matching from then on.
  sessions_.insert_or_assign(session, RunSession{std::move(window), token, std::move(answers)});
  return token;
}

void RunQuestions::end_prompt_session(const std::string& session, hosts::WindowEvents& windows) {
  {
    std::lock_guard lock(sessions_mutex_);
    if (auto it = sessions_.find(session); it != sessions_.end()) sessions_.erase(it);
  }
  // Entries are moved out under the lock and answered after it, so neither a woken waiter nor an
  // event handler can meet a held pending_mutex_.
  std::vector<std::pair<std::string, PendingRunQuestion>> closed;
  {
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.session == session) {
        closed.emplace_back(it->first, std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [request_id, question] : closed) {
    // The result is dropped because an answer that got in first stands; the window is told of the
    // closing either way.
    if (question.answer) (void)question.answer->send(std::nullopt);
    windows.emit_to(question.window, "run-question-closed",
                    nlohmann::json{{"requestId", request_id}});
  }
}

bool RunQuestions::run_token_matches(std::string_view session, std::string_view token) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return false;
  const std::string& stored = it->second.token;
  // The token guards answers that carry passwords: no early exit on the first differing byte.
  if (stored.size() != token.size()) return false;
  // sodium_memcmp needs equal lengths, hence the size check before it.
  return sodium_memcmp(stored.data(), token.data(), stored.size()) == 0;
}

std::optional<RunSession> RunQuestions::find_prompt_session(std::string_view session) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void RunQuestions::insert_pending(std::string request_id, PendingRunQuestion question) {
  std::lock_guard lock(pending_mutex_);
  pending_.insert_or_assign(std::move(request_id), std::move(question));
}

std::optional<PendingRunQuestion> RunQuestions::find_pending_run_question(
    std::string_view request_id) const {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return std::nullopt;
  // A copy that shares the AnswerSlot; the question stays pending.
  return it->second;
}

// Look-up and removal happen under one lock, so of two callers with the same id only one gets the
// question and the other gets nullopt.
std::optional<PendingRunQuestion> RunQuestions::take_pending_run_question(
    std::string_view request_id) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return std::nullopt;
  auto question = std::move(it->second);
  pending_.erase(it);
  return question;
}

}  // namespace zelto::commands
