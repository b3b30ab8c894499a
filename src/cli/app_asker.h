#pragma once
// Asking the running application one question through this machine's terminal host: the part of the
// relay that the command-line modes need. `AppAsker` is the seam between those modes and the relay
// client, so what a mode does with each outcome can also be run against a scripted asker.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "host/ask.h"
#include "src/relayed/relay_client.h"
#include "src/relayed/relayed.h"

namespace zelto::cli {

class AppAsker {
 public:
  virtual ~AppAsker() = default;

  // Asks the window that shows the terminal `own_terminal_id` (this machine's application when none
  // is given), waiting at most `within` for the answer.
  virtual relayed::AskOutcome ask_app(const std::filesystem::path& endpoint,
                                      const std::optional<std::string>& own_terminal_id,
                                      const relayed::Question& question,
                                      std::chrono::seconds within) = 0;

  // Asks the window of a prompt session, waiting as long as the application takes. Gives the answer
  // text as it came.
  virtual std::expected<std::string, host::AskError> ask_prompt_session(
      const std::filesystem::path& endpoint, const std::string& session,
      const relayed::Question& question) = 0;
};

// The asker over the relay client: one connection to the host for each question.
class RelayAsker final : public AppAsker {
 public:
  relayed::AskOutcome ask_app(const std::filesystem::path& endpoint,
                              const std::optional<std::string>& own_terminal_id,
                              const relayed::Question& question,
                              std::chrono::seconds within) override;
  std::expected<std::string, host::AskError> ask_prompt_session(
      const std::filesystem::path& endpoint, const std::string& session,
      const relayed::Question& question) override;
};

// ZELTO_TERMINAL_ID when it is set, valid text and not empty.
std::optional<std::string> own_terminal_id();

}  // namespace zelto::cli
