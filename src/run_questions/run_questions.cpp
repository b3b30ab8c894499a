/*
 * Carries a question from a running program to its window and blocks the asking thread until an
 * answer, the end of the run or a time limit. Asking stores a pending entry that shares an
 * AnswerSlot with the waiter, then emits the event; answering removes the entry and sends into the
 * slot. Removal from the pending map decides who finishes a question: the party that took the
 * entry out answers it or tells the window that it is closed, so the others find nothing.
 */
#include "src/run_questions/run_questions.h"

#include <sodium.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/random.h"

namespace zelto::commands {

// The flag sent_ means that the slot is finished, by an answer or by a passed deadline, so a send
// after a timeout returns false just like a second send.
bool AnswerSlot::send(std::optional<nlohmann::json> value) {
  {
    std::lock_guard lock(mutex_);
    if (sent_) return false;
    sent_ = true;
    value_ = std::move(value);
  }
  // Notifying after the lock is released spares the woken waiter from blocking on the mutex again.
  cv_.notify_all();
  return true;
}

std::optional<nlohmann::json> AnswerSlot::wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers an answer sent before the wait began, as well as spurious wake-ups.
  cv_.wait(lock, [&] { return sent_; });
  return value_;
}

// The two optional layers tell three endings apart: outer none is a passed deadline, inner none is
// an answer without value, and otherwise the inner value is the answer.
std::optional<std::optional<nlohmann::json>> AnswerSlot::wait_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  if (!deadline) {
    cv_.wait(lock, [&] { return sent_; });
    return value_;
  }
  // The answer is looked at before the deadline on every wake.
  if (!cv_.wait_until(lock, *deadline, [&] { return sent_; })) {
    sent_ = true;  // closed: a late answer finds nobody waiting
    return std::nullopt;
  }
  return value_;
}

std::string RunQuestions::register_prompt_session(const std::string& session, std::string window,
                                                  std::vector<std::string> answers) {
  auto token = random::uuid_v4_simple();
  std::lock_guard lock(sessions_mutex_);
  sessions_.insert_or_assign(session, RunSession{std::move(window), token, std::move(answers)});
  return token;
}

void RunQuestions::end_prompt_session(const std::string& session, hosts::WindowEvents& windows) {
  {
    // The session goes first. open_run_question holds this mutex until its pending entry is
    // stored, so its question is either found by the sweep below or refused for lack of a session.
    std::lock_guard lock(sessions_mutex_);
    if (auto it = sessions_.find(session); it != sessions_.end()) sessions_.erase(it);
  }
  // Entries are moved out under the lock and finished after it, because sending and emitting must
  // not happen while a mutex is held.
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
    // The result is ignored, since the waiter may have reached its deadline already. An entry
    // stored through insert_pending may have no slot.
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
  // sodium_memcmp reads the same number of bytes from both sides, so the length check above must
  // come first.
  return sodium_memcmp(stored.data(), token.data(), stored.size()) == 0;
}

std::optional<RunSession> RunQuestions::find_prompt_session(std::string_view session) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  // Returns a copy, which stays valid when the session is replaced or removed after the lock is
  // released.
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
  return it->second;
}

std::optional<PendingRunQuestion> RunQuestions::take_pending_run_question(
    std::string_view request_id) {
  // Look-up and removal share one lock, so two callers racing for the same id cannot both get the
  // question.
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return std::nullopt;
  auto question = std::move(it->second);
  pending_.erase(it);
  return question;
}

std::optional<PendingRunQuestion> RunQuestions::take_pending_run_question_of(
    std::string_view request_id, std::string_view window) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  // Window and id are checked before anything is removed, so a wrong window cannot use up the
  // question.
  if (it == pending_.end() || it->second.window != window) return std::nullopt;
  auto question = std::move(it->second);
  pending_.erase(it);
  return question;
}

std::optional<std::pair<std::string, std::string>> RunQuestions::open_run_question(
    std::string_view session, std::string_view kind, const QuestionWindows& windows,
    std::shared_ptr<AnswerSlot> answer) {
  // Held until return, which also keeps the reference run valid. As std::mutex is not recursive,
  // is_open must not call back into a method that locks the sessions.
  std::lock_guard sessions_lock(sessions_mutex_);
  auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  const RunSession& run = it->second;
  if (std::find(run.answers.begin(), run.answers.end(), kind) == run.answers.end())
    return std::nullopt;
  if (!windows.is_open(run.window)) {
    log::target("run_questions")->warn("question for a closed window {}; unanswered", run.window);
    return std::nullopt;
  }
  auto request_id = random::uuid_v4_simple();
  std::lock_guard pending_lock(pending_mutex_);  // order: sessions, then pending
  // The key is copied here, because request_id is still needed for the result.
  pending_.insert_or_assign(
      request_id, PendingRunQuestion{run.window, std::string(session), std::move(answer)});
  return std::pair{std::move(request_id), run.window};
}

RunQuestionOutcome ask_run_question_within(QuestionWindows& windows, RunQuestions& questions,
                                           std::string_view session, std::string_view kind,
                                           const nlohmann::json& payload,
                                           std::chrono::nanoseconds limit) {
  auto slot = std::make_shared<AnswerSlot>();
  // The entry is stored before the event goes out, so even an immediate answer finds it, and the
  // slot keeps that answer until the wait starts.
  auto opened = questions.open_run_question(session, kind, windows, slot);
  if (!opened) return {};
  auto& [request_id, window] = *opened;
  nlohmann::json question = nlohmann::json::object();
  question["requestId"] = request_id;
  question["sessionId"] = std::string(session);
  question["kind"] = std::string(kind);
  question["payload"] = payload;
  windows.emit_to(window, "run-question", question);

  using Clock = std::chrono::steady_clock;
  // No deadline only when the instant cannot be represented.
  std::optional<Clock::time_point> deadline;
  const auto now = Clock::now();
  // A negative limit becomes zero; an answer already sent is still taken then.
  const auto wait = std::max(limit, std::chrono::nanoseconds::zero());
  // Compares with the time left on the clock instead of adding first, since now + wait could
  // overflow for a huge limit such as nanoseconds::max().
  if (std::chrono::duration_cast<Clock::duration>(wait) <= Clock::time_point::max() - now)
    deadline = now + std::chrono::duration_cast<Clock::duration>(wait);
  auto got = slot->wait_until(deadline);
  if (!got) {
    // If an answer or the end of the run took the entry just before, no closing event is sent from
    // here.
    if (auto taken = questions.take_pending_run_question(request_id))
      windows.emit_to(taken->window, "run-question-closed",
                      nlohmann::json{{"requestId", request_id}});
    return {RunQuestionOutcome::Kind::unanswered, nullptr};
  }
  // The run ended, and end_prompt_session sends the closing event itself.
  if (!*got) return {RunQuestionOutcome::Kind::unanswered, nullptr};
  return {RunQuestionOutcome::Kind::answered, std::move(**got)};
}

RunQuestionOutcome ask_run_question(QuestionWindows& windows, RunQuestions& questions,
                                    std::string_view session, std::string_view kind,
                                    const nlohmann::json& payload) {
  return ask_run_question_within(windows, questions, session, kind, payload, kRunQuestionLimit);
}

bool answer_run_question(RunQuestions& questions, std::string_view request_id,
                         std::string_view calling_window, std::optional<nlohmann::json> answer) {
  // Taking the entry does not yet mean success: the deadline may pass before the send below, which
  // then returns false.
  auto taken = questions.take_pending_run_question_of(request_id, calling_window);
  if (!taken || !taken->answer) return false;
  // The window answered, if without a value (null: the user cancelled); a closed run or the time
  // limit leaves the waiter with no answer at all.
  return taken->answer->send(answer.value_or(nlohmann::json(nullptr)));
}

relayed::Answer answer_prompt_question(QuestionWindows& windows, RunQuestions& questions,
                                       std::string_view session, std::string_view token,
                                       std::string_view prompt) {
  // Checked before asking, so a wrong token never brings up a question in the window.
  if (!questions.run_token_matches(session, token)) {
    log::target("askpass")->warn("a prompt with a wrong token; refused");
    return relayed::answer::Prompt{std::nullopt};
  }
  auto outcome = ask_run_question(windows, questions, session, "prompt",
                                  nlohmann::json{{"text", std::string(prompt)}});
  // A cancelled prompt arrives as null and gives no answer, while an empty string is passed on as
  // an empty text.
  if (outcome.kind == RunQuestionOutcome::Kind::answered && outcome.value.is_string())
    return relayed::answer::Prompt{outcome.value.get<std::string>()};
  return relayed::answer::Prompt{std::nullopt};
}

}  // namespace zelto::commands
