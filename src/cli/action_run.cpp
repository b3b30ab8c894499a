/*
 * Runs one named action by asking the window that shows this terminal, and prints the action
 * table. With no terminal id, no host endpoint or a host that did not take the question, it falls
 * back to starting the application, provided the name is in the table. Once the question has been
 * taken, the application is not started and the outcome becomes a message and an exit code.
 */
#include <fmt/format.h>

#include "base/overloaded.h"
#include "src/actions/action_table.h"
#include "src/cli/modes.h"

namespace zelto::cli {
namespace {

// How long the caller's window has to answer before the command gives up.
constexpr std::chrono::seconds kActionRunDeadline{10};

constexpr const char* kSeeList = "Use `zelto action list` to see all supported actions.\n";

// Without an answer the application is started for a name it knows, so that setup hands the action
// to its first window.
ModeOutcome fall_back(const ActionRun& action, std::ostream& err) {
  // The table is consulted on this path alone; a question that reached a window is judged by its
  // answer.
  if (find_action(action.name) == nullptr) {
    err << fmt::format("Unsupported action name: {}\n", action.name) << kSeeList;
    return 1;
  }
  // The outcome holds either an exit code, as above, or this request to start the application.
  return StartApplication{};
}

// Gives 0 for a dispatched action, 2 for an inactive one and 1 for the rest, so a script can tell
// a feature that is off from a failure.
int report_answer(const ActionRun& action, const relayed::Answer& answer, std::ostream& out,
                  std::ostream& err) {
  namespace answer_kind = relayed::answer;
  // Shared by an unknown status and by answer kinds that do not belong to this question.
  const auto unexpected = [&] {
    err << fmt::format("Unexpected response for action '{}'.\n", action.name);
    return 1;
  };
  return std::visit(
      Overloaded{[&](const answer_kind::ActionRun& run) {
                   switch (run.status) {
                     case relayed::ActionStatus::dispatched:
                       out << fmt::format("dispatched: {}\n", action.name);
                       return 0;
                     case relayed::ActionStatus::inactive:
                       err << fmt::format("Action '{}' is not active (its feature is off).\n",
                                          action.name);
                       return 2;
                     case relayed::ActionStatus::not_found:
                       err << fmt::format("Unknown action: {}\n", action.name) << kSeeList;
                       return 1;
                     case relayed::ActionStatus::unknown:
                       break;
                   }
                   return unexpected();
                 },
                 [&](const answer_kind::NoWindow&) {
                   err << fmt::format("Action '{}': {}\n", action.name,
                                      "Zelto has no window open. Nothing was done.");
                   return 1;
                 },
                 [&](const answer_kind::Refused&) {
                   err << fmt::format(
                       "Action '{}': {}\n", action.name,
                       "Refused: this terminal is shown on another machine, and it does "
                       "not act for this one.");
                   return 1;
                 },
                 [&](const auto&) { return unexpected(); }},
      answer);
}

}  // namespace

int print_action_table(std::ostream& out) {
  // There is no heading, so a script can split each line at its first tab to get the name.
  for (const auto& row : action_table()) out << row.name << '\t' << row.description << '\n';
  return 0;
}

ModeOutcome run_action_command(const ActionRun& action, AppAsker& asker, std::ostream& out,
                               std::ostream& err) {
  // Outside a terminal of ours there is no window to ask.
  const auto terminal = own_terminal_id();
  if (!terminal) return fall_back(action, err);
  const auto endpoint = relayed::find_host_endpoint();
  // The terminal id is not enough: without an endpoint there is no host to put the question to.
  if (!endpoint) return fall_back(action, err);

  // Blocks until an answer, an error or the deadline. The name is sent without a look at the
  // table.
  const relayed::AskOutcome outcome =
      asker.ask_app(*endpoint, terminal, relayed::question::RunAction{action.name, action.args},
                    kActionRunDeadline);
  return std::visit(
      Overloaded{[&](const host::AskError& e) -> ModeOutcome {
                   // The one error case that allows the fallback. For a name outside the table the
                   // user sees two messages, this one and the unsupported name, and the exit code
                   // is 1.
                   if (e.what == host::AskError::Case::not_taken) {
                     err << fmt::format("Could not reach the Zelto host ({}); falling back.\n",
                                        e.io.message);
                     return fall_back(action, err);
                   }
                   // The window may still act on it later, so starting the application now
                   // could run the action twice.
                   err << fmt::format("Action '{}': {}.\n", action.name, e.text());
                   return 1;
                 },
                 [&](const relayed::UnreadableAnswer&) -> ModeOutcome {
                   // Something did reply here, so the command ends without a fallback.
                   err << fmt::format("Unexpected response for action '{}'.\n", action.name);
                   return 1;
                 },
                 [&](const relayed::Answer& a) -> ModeOutcome {
                   return report_answer(action, a, out, err);
                 }},
      outcome);
}

}  // namespace zelto::cli
