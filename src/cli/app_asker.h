#pragma once
// Asking the running application one question through this machine's terminal host: the part of the
// relay that the command-line modes need. `AppAsker` is the seam between those modes and the host's
// one-shot question client, so what a mode does with each outcome can be run against a scripted
// asker.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelto::cli {

// ---- Questions
// -----------------------------------------------------------------------------------

struct RunActionQuestion {
  std::string name;
  std::vector<std::string> args;
};
struct PromptQuestion {
  std::string token;  // the prompt session's token, empty when the asker has none
  std::string prompt;
};
using Question = std::variant<RunActionQuestion, PromptQuestion>;

// ---- Answers
// -------------------------------------------------------------------------------------

enum class ActionStatus { dispatched, inactive, not_found, unknown };
struct ActionRunAnswer {
  ActionStatus status = ActionStatus::unknown;
};
struct PromptAnswer {
  std::optional<std::string> answer;  // none when no text was given
};
struct NoWindowAnswer {};
struct RefusedAnswer {};
struct OtherAnswer {};  // any kind these modes do not look into, "unknown" included
using Answer =
    std::variant<ActionRunAnswer, PromptAnswer, NoWindowAnswer, RefusedAnswer, OtherAnswer>;

// The answer came but could not be read.
struct UnreadableAnswer {};

// Why the host gave no answer.
enum class AskErrorKind {
  unreachable,  // no connection, no greeting or hello, or the question could not be sent
  version,      // the host speaks no protocol version this program does
  no_answer,    // the deadline passed, the host hung up, or the reply could not be read
  host_error,   // the host refused the question
};
struct AskError {
  AskErrorKind kind = AskErrorKind::unreachable;
  std::string detail;  // the input/output error, the version message or the host's message

  // The text shown to the user.
  std::string text() const;
};

using AskOutcome = std::variant<Answer, UnreadableAnswer, AskError>;

// ---- The seam
// ------------------------------------------------------------------------------------

class AppAsker {
 public:
  virtual ~AppAsker() = default;

  // Asks the window that owns the terminal `own_terminal_id` (this machine's application when none
  // is given), waiting at most `within` for the answer.
  virtual AskOutcome ask_app(const std::string& endpoint,
                             const std::optional<std::string>& own_terminal_id,
                             const Question& question, std::chrono::seconds within) = 0;

  // Asks the window of a prompt session, waiting as long as the application takes.
  virtual AskOutcome ask_prompt_session(const std::string& endpoint, const std::string& session,
                                        const Question& question) = 0;
};

// The asker of a program built without the host's question client: every question fails as
// unreachable, so callers take their no-host paths.
class UnconnectedAsker final : public AppAsker {
 public:
  AskOutcome ask_app(const std::string& endpoint, const std::optional<std::string>& own_terminal_id,
                     const Question& question, std::chrono::seconds within) override;
  AskOutcome ask_prompt_session(const std::string& endpoint, const std::string& session,
                                const Question& question) override;
};

// ---- Where the host is
// ---------------------------------------------------------------------------

// ZELTO_TERMINAL_ID when it is set, valid text and not empty.
std::optional<std::string> own_terminal_id();

// The host's endpoint file: ZELTO_HOST when it is set, valid text and not empty, else host.json in
// the data folder. Fails only when no home folder is known.
std::expected<std::string, std::string> find_host_endpoint();

}  // namespace zelto::cli
