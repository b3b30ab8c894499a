/*
 * Carries one question to the application and sorts what comes back. ask_app serializes, sends and
 * parses, and keeps a host failure apart from an answer that cannot be read. ask_app_for_tool
 * wraps it: it locates the endpoint file, asks, and folds both failures into a sentence an agent
 * can act on.
 */
#include "src/relayed/relay_client.h"

#include <fmt/format.h>

#include "src/config/paths.h"
#include "src/config/text.h"

namespace zelto::relayed {

namespace {

// How long an agent's tool call waits for the application.
constexpr std::chrono::seconds kToolDeadline{15};

constexpr const char* kMayStillHappen =
    "What was asked may still happen. Check with get_state or read_settings before trying again.";

host::Addressee addressee_for(const std::optional<std::string>& own_terminal_id) {
  if (own_terminal_id) return host::to::Terminal{*own_terminal_id};
  return host::to::ThisMachine{};
}

// The wording depends on whether the question can still take effect. Refused or unsupported
// questions end in "Nothing was done."; where the outcome is open, the agent is told to check
// first, so that it does not repeat an action. A noAnswer code with message "gone" gives "Zelto
// did not answer (gone)." and then that advice.
std::string tool_text(const host::AskError& e, bool own_terminal_known) {
  using Case = host::AskError::Case;
  switch (e.what) {
    case Case::not_taken:
      return "Zelto is not running.";
    case Case::unsupported:
      return fmt::format("{}. Nothing was done.", e.text());
    case Case::no_answer:
      return fmt::format("Zelto did not answer ({}). {}", e.text(), kMayStillHappen);
    // The host did reply here, so its own code decides the text in the switch below.
    case Case::host_error:
      break;
  }
  switch (e.host.code) {
    case host::HostErrorCode::invalidRequest:
      return fmt::format("{}. Nothing was done.", e.host.message);
    case host::HostErrorCode::noAddressee:
      // Without a terminal of ours the question went to this machine's application, so nobody
      // answering means none runs.
      return own_terminal_known ? "No Zelto shows your terminal. Nothing was done."
                                : "Zelto is not running.";
    default:
      return fmt::format("Zelto did not answer ({}). {}", e.host.message, kMayStillHappen);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_host_endpoint() {
  if (auto host = config::env_text("ZELTO_HOST"); host && !host->empty()) {
    return std::filesystem::path(*host);
  }
  auto home = config::zelto_home_dir(false);
  if (!home) return std::unexpected(std::move(home.error()));
  return *home / "host.json";
}

AskOutcome ask_app(const std::filesystem::path& endpoint,
                   const std::optional<std::string>& own_terminal_id, const Question& question,
                   std::chrono::seconds within) {
  // One fixed point in time, taken before the question is serialized, so the steps share a single
  // budget. The steady clock ignores changes of the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + within;
  auto reply = host::ask_host_blocking(endpoint, addressee_for(own_terminal_id),
                                       serialize_question(question), deadline);
  if (!reply) return std::move(reply.error());
  auto answer = parse_answer(*reply);
  if (!answer) return UnreadableAnswer{std::move(answer.error().reason)};
  return std::move(*answer);
}

std::expected<Answer, std::string> ask_app_for_tool(
    const std::optional<std::string>& own_terminal_id, const Question& question) {
  auto endpoint = find_host_endpoint();
  if (!endpoint)
    return std::unexpected(fmt::format("Zelto could not be found: {}", endpoint.error()));
  AskOutcome outcome = ask_app(*endpoint, own_terminal_id, question, kToolDeadline);
  if (auto* answer = std::get_if<Answer>(&outcome)) return std::move(*answer);
  if (std::holds_alternative<UnreadableAnswer>(outcome)) {
    // The reason is dropped here, as it is meant for logs.
    return std::unexpected(std::string("Zelto answered in words this one does not know."));
  }
  // std::get cannot throw here: the other two alternatives have returned above.
  return std::unexpected(tool_text(std::get<host::AskError>(outcome), own_terminal_id.has_value()));
}

std::string env_text_or_empty(const std::string& name) {
  return config::env_text(name).value_or(std::string());
}

std::optional<std::string> reply_text_or_none(std::expected<std::string, host::AskError> reply) {
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

}  // namespace zelto::relayed
