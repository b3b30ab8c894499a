/*
 * Answers a relayed question by its kind: the list of actions comes straight from the state, while
 * the other kinds first need a window. A request to the front end parks a slot under a fresh id,
 * sends that id with an event and blocks until `answer_agent_window_question` fills the slot from
 * another thread or the limit passes. The table of waiting requests is what these two sides share,
 * and it is locked only briefly, not during the wait.
 */
#include "src/commands/agent_questions.h"

#include "platform/random.h"
#include "src/actions/action_table.h"

namespace zelto::commands {

void AgentQuestions::insert(std::string request_id, PendingAgentQuestion question) {
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(std::move(request_id), std::move(question));
}

void AgentQuestions::remove(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  // An id that is already gone is normal: an answer takes the entry out before the waiter gets
  // here.
  if (auto it = pending_.find(request_id); it != pending_.end()) pending_.erase(it);
}

std::optional<PendingAgentQuestion> AgentQuestions::take_of(std::string_view request_id,
                                                            std::string_view window) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(request_id);
  // A question put to another window stays in the table, so the right window can still answer it.
  if (it == pending_.end() || it->second.window != window) return std::nullopt;
  auto question = std::move(it->second);
  pending_.erase(it);
  return question;
}

std::size_t AgentQuestions::size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::string join_action_request(std::string_view name, const std::vector<std::string>& args) {
  std::string line(name);
  for (const auto& arg : args) {
    line += ':';
    line += arg;
  }
  return line;
}

namespace {

relayed::Answer list_actions(const RunnableActionsState& actions) {
  relayed::answer::Actions listed;
  for (const auto& row : cli::action_table()) {
    auto status = actions.action_status(row.name);
    // Rows the state does not know are left out; the others are listed with whatever status they
    // have.
    if (status == relayed::ActionStatus::not_found) continue;
    listed.actions.push_back(
        relayed::ListedAction{std::string(row.name), std::string(row.description), status});
  }
  return listed;
}

relayed::Answer ask_window(const AgentAnswerContext& context, const std::string& window,
                           const std::optional<std::string>& terminal_id,
                           const relayed::question::AskWindow& ask) {
  auto request_id = random::uuid_v4_simple();
  auto slot = std::make_shared<AnswerSlot>();
  // Registered before the event goes out; otherwise a quick answer would find no entry and be
  // lost.
  context.pending.insert(request_id, PendingAgentQuestion{window, slot});
  nlohmann::json asked = nlohmann::json::object();
  asked["requestId"] = request_id;
  if (terminal_id) asked["terminalId"] = *terminal_id;
  // The `false` turns exceptions off, so text that is no JSON does not throw here.
  asked["request"] = nlohmann::json::parse(ask.request.text, nullptr, false);
  context.windows.emit_to(window, "agent-question", asked);
  auto got = slot->wait_until(
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(context.limit));
  // After a timeout the entry is still there and has to go, so that a late answer finds nothing to
  // take.
  context.pending.remove(request_id);
  relayed::answer::Window answer;
  if (got && *got) answer.reply = json::RawValue{(*got)->dump()};
  return answer;
}

}  // namespace

relayed::Answer answer_agent_question(const AgentAnswerContext& context,
                                      const std::optional<std::string>& terminal_id,
                                      const relayed::Question& question) {
  // Answered before a window is sought, so the list comes even when no window is open.
  if (std::holds_alternative<relayed::question::ListActions>(question))
    return list_actions(context.actions);

  std::optional<std::string> window;
  if (terminal_id && context.terminal_window_label)
    window = context.terminal_window_label(*terminal_id);
  // Reached without a terminal id as well as for a terminal that no window here shows.
  if (!window) window = context.windows.focused_or_any();
  if (!window) return relayed::answer::NoWindow{};

  if (auto* run = std::get_if<relayed::question::RunAction>(&question)) {
    auto status = context.actions.action_status(run->name);
    // Any other status is only reported back and nothing is sent. The answer tells that the event
    // went out, not how the action ended.
    if (status == relayed::ActionStatus::dispatched)
      context.windows.emit_to(*window, "cli-action",
                              nlohmann::json(join_action_request(run->name, run->args)));
    return relayed::answer::ActionRun{status};
  }
  if (auto* ask = std::get_if<relayed::question::AskWindow>(&question))
    return ask_window(context, *window, terminal_id, *ask);
  return json::Unknown{};
}

bool answer_agent_window_question(AgentQuestions& pending, std::string_view request_id,
                                  std::string_view calling_window, nlohmann::json answer) {
  auto taken = pending.take_of(request_id, calling_window);
  // A second answer to the same request ends here, since the first one took the entry out.
  if (!taken || !taken->answer) return false;
  return taken->answer->send(std::move(answer));
}

}  // namespace zelto::commands
