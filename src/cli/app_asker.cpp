/*
 * Passes questions from the command-line modes to the relay client or the terminal host, and reads
 * this terminal's id from the environment.
 */
#include "src/cli/app_asker.h"

#include "src/config/text.h"

namespace zelto::cli {

relayed::AskOutcome RelayAsker::ask_app(const std::filesystem::path& endpoint,
                                        const std::optional<std::string>& own_terminal_id,
                                        const relayed::Question& question,
                                        std::chrono::seconds within) {
  return relayed::ask_app(endpoint, own_terminal_id, question, within);
}

// Serializes the question here and hands back the reply unparsed, so the caller has to parse it,
// unlike with ask_app.
std::expected<std::string, host::AskError> RelayAsker::ask_prompt_session(
    const std::filesystem::path& endpoint, const std::string& session,
    const relayed::Question& question) {
  // No deadline: the application ends a prompt nobody answers on its own side.
  return host::ask_host_blocking(endpoint, host::to::PromptSession{session},
                                 relayed::serialize_question(question), std::nullopt);
}

std::optional<std::string> own_terminal_id() {
  auto id = config::env_text("ZELTO_TERMINAL_ID");
  // An empty variable counts as unset, so callers have one case to test.
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace zelto::cli
