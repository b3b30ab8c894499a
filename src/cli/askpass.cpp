/*
 * Puts the calling program's prompt to the window of a prompt session and writes the reply as one
 * line.
 */
#include "src/cli/modes.h"
#include "src/relayed/relay_client.h"

namespace zelto::cli {

int run_askpass(const std::string& session, const std::vector<std::string>& args, AppAsker& asker,
                std::ostream& out) {
  // Every failure is a bare exit code 1: the calling program takes it for a cancelled prompt.
  const auto endpoint = relayed::find_host_endpoint();
  if (!endpoint) return 1;
  std::string prompt;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Rejoins the words with single spaces: `Password` and `for host:` become `Password for
    // host:`.
    if (i > 0) prompt += ' ';
    prompt += args[i];
  }
  const relayed::question::Prompt question{relayed::env_text_or_empty("ZELTO_RUN_TOKEN"), prompt};
  const auto text =
      relayed::reply_text_or_none(asker.ask_prompt_session(*endpoint, session, question));
  if (!text) return 1;
  const auto answer = relayed::parse_answer(*text);
  if (!answer) return 1;
  const auto* prompt_answer = std::get_if<relayed::answer::Prompt>(&*answer);
  // Another kind of answer or a missing value fails; a value that is present but empty succeeds
  // and prints a bare newline.
  if (prompt_answer == nullptr || !prompt_answer->answer) return 1;
  out << *prompt_answer->answer << '\n' << std::flush;
  return 0;
}

}  // namespace zelto::cli
