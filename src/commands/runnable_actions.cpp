/*
 * Holds the last reported action names in two sets and answers look-ups by name from them.
 */
#include "src/commands/runnable_actions.h"

namespace zelto::commands {

void RunnableActionsState::set(const std::vector<std::string>& dispatched,
                               const std::vector<std::string>& inactive) {
  // The sets are built before the lock and, being declared ahead of it, the old contents are freed
  // after it is released. Duplicate names collapse.
  std::set<std::string, std::less<>> d(dispatched.begin(), dispatched.end());
  std::set<std::string, std::less<>> i(inactive.begin(), inactive.end());
  std::lock_guard lock(mutex_);
  dispatched_.swap(d);
  inactive_.swap(i);
}

relayed::ActionStatus RunnableActionsState::action_status(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (dispatched_.contains(name)) return relayed::ActionStatus::dispatched;
  if (inactive_.contains(name)) return relayed::ActionStatus::inactive;
  return relayed::ActionStatus::not_found;
}

}  // namespace zelto::commands
