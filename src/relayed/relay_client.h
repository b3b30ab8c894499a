#pragma once
// The asking half of the relay, for the short-lived processes of this executable that run beside
// the application: finds this machine's host, puts one question to the application through the
// host's one-shot ask exchange and reads the answer. Blocking, and nothing is kept between calls:
// every question opens its own connection, so threads may ask at the same time.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "host/ask.h"
#include "src/relayed/relayed.h"

namespace zelto::relayed {

// The host's endpoint file: ZELTO_HOST when it is set, valid text and not empty (the host puts it
// into its shells' environment), else host.json in the ordinary data folder. Fails with the data
// folder's lookup text when no home folder is known.
std::expected<std::filesystem::path, std::string> find_host_endpoint();

// The answer came but breaks the reading rules.
struct UnreadableAnswer {
  std::string reason;  // for logs only
};

// What became of one question: the answer, an answer that could not be read, or no answer.
using AskOutcome = std::variant<Answer, UnreadableAnswer, host::AskError>;

// Asks the application window that shows the terminal `own_terminal_id` (this machine's application
// when none is given), waiting at most `within` from now.
AskOutcome ask_app(const std::filesystem::path& endpoint,
                   const std::optional<std::string>& own_terminal_id, const Question& question,
                   std::chrono::seconds within);

// The agent tools' entry: finds the host, asks within 15 s and turns every failure into one text
// for the agent.
std::expected<Answer, std::string> ask_app_for_tool(
    const std::optional<std::string>& own_terminal_id, const Question& question);

// The variable's value, or the empty text when it is unset or not valid text.
std::string env_text_or_empty(const std::string& name);

// The answer text of an ask, or none (the error dropped) when the ask failed.
std::optional<std::string> reply_text_or_none(std::expected<std::string, host::AskError> reply);

}  // namespace zelto::relayed
