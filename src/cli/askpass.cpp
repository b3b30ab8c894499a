#include "src/cli/modes.h"
#include "src/config/text.h"

namespace zelto::cli {

int run_askpass(const std::string& session, const std::vector<std::string>& args, AppAsker& asker,
                std::ostream& out) {
  // Every failure is a bare exit code 1: the calling program takes it for a cancelled prompt.
  const auto endpoint = find_host_endpoint();
  if (!endpoint) return 1;
  std::string prompt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) prompt += ' ';
    prompt += args[i];
  }
  const PromptQuestion question{config::env_text("ZELTO_RUN_TOKEN").value_or(std::string()),
                                prompt};
  const AskOutcome outcome = asker.ask_prompt_session(*endpoint, session, question);
  const auto* answer = std::get_if<Answer>(&outcome);
  if (answer == nullptr) return 1;
  const auto* prompt_answer = std::get_if<PromptAnswer>(answer);
  if (prompt_answer == nullptr || !prompt_answer->answer) return 1;
  out << *prompt_answer->answer << '\n';
  return 0;
}

}  // namespace zelto::cli
