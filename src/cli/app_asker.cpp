#include "src/cli/app_asker.h"

#include <fmt/format.h>

#include "src/config/paths.h"
#include "src/config/text.h"

namespace zelto::cli {

std::string AskError::text() const {
  switch (kind) {
    case AskErrorKind::unreachable:
      return fmt::format("no Zelto host took it: {}", detail);
    case AskErrorKind::no_answer:
      return fmt::format("no answer came: {}", detail);
    case AskErrorKind::version:
    case AskErrorKind::host_error:
      break;
  }
  return detail;
}

namespace {
constexpr const char* kNoClient = "this build of zelto has no host client";
}

AskOutcome UnconnectedAsker::ask_app(const std::string&, const std::optional<std::string>&,
                                     const Question&, std::chrono::seconds) {
  return AskError{.kind = AskErrorKind::unreachable, .detail = kNoClient};
}

AskOutcome UnconnectedAsker::ask_prompt_session(const std::string&, const std::string&,
                                                const Question&) {
  return AskError{.kind = AskErrorKind::unreachable, .detail = kNoClient};
}

std::optional<std::string> own_terminal_id() {
  auto id = config::env_text("ZELTO_TERMINAL_ID");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::expected<std::string, std::string> find_host_endpoint() {
  if (auto host = config::env_text("ZELTO_HOST"); host && !host->empty()) return *host;
  auto home = config::zelto_home_dir(false);
  if (!home) return std::unexpected(std::move(home.error()));
  return (*home / "host.json").string();
}

}  // namespace zelto::cli
