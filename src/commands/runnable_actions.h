#pragma once
// Which actions a window can run now, as the front end last reported: dispatched ones run,
// inactive ones belong to a feature that is off, every other name is not found.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/relayed/relayed.h"

namespace zelto::commands {

// Managed state, registered at start-up with both sets empty. One lock, held for a look-up or the
// swap of both sets.
class RunnableActionsState {
 public:
  void set(const std::vector<std::string>& dispatched, const std::vector<std::string>& inactive);
  // Dispatched wins over inactive.
  relayed::ActionStatus action_status(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> dispatched_;
  std::set<std::string, std::less<>> inactive_;
};

}  // namespace zelto::commands
