#pragma once
// The questions of coding agents and of `action run` that this machine's host relays: the list of
// actions that can run, running one in a window ("cli-action"), and requests passed to a window's
// front end ("agent-question") whose answers come back through `agent_question_answer`.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/commands/runnable_actions.h"
#include "src/relayed/relayed.h"
#include "src/run_questions/run_questions.h"
#include "src/windows/window_asks.h"

namespace zelto::commands {

struct PendingAgentQuestion {
  std::string window;
  std::shared_ptr<AnswerSlot> answer;
};

// Managed state, registered at start-up: the window requests still waiting for their answer. One
// lock, held for an insertion, a look-up or a removal.
class AgentQuestions {
 public:
  void insert(std::string request_id, PendingAgentQuestion question);
  void remove(std::string_view request_id);
  // Takes the question only when `window` is the one it was put to.
  std::optional<PendingAgentQuestion> take_of(std::string_view request_id, std::string_view window);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PendingAgentQuestion, std::less<>> pending_;
};

inline constexpr std::chrono::seconds kAgentQuestionLimit{10};

// The action line: the name, then each argument after a ":"; nothing is escaped.
std::string join_action_request(std::string_view name, const std::vector<std::string>& args);

struct AgentAnswerContext {
  QuestionWindows& windows;
  AgentQuestions& pending;
  const RunnableActionsState& actions;
  // The window that shows the terminal in this application, if any.
  std::function<std::optional<std::string>(std::string_view)> terminal_window_label;
  std::chrono::nanoseconds limit = kAgentQuestionLimit;
};

relayed::Answer answer_agent_question(const AgentAnswerContext& context,
                                      const std::optional<std::string>& terminal_id,
                                      const relayed::Question& question);

// A window's answer to one of its agent questions (a JSON null is a value): true only when the
// answerer still waited and took it.
bool answer_agent_window_question(AgentQuestions& pending, std::string_view request_id,
                                  std::string_view calling_window, nlohmann::json answer);

}  // namespace zelto::commands
