#pragma once
// The questions that programs beside the application (the agent tool server, `action run`, the
// askpass and credential helpers) put to the running application through the host's relay, and the
// answers it gives. Both travel as JSON texts inside the host's `ask` and `answer` messages.
//
// Reading rules shared by every reader: exactly one JSON object; the tag is required; a `Question`
// or `Answer` tag nobody knows reads as `Unknown`, but a `Reply` kind nobody knows makes the text
// unreadable; every field is required except the prompt answer's text, the window's reply and the
// four texts of a credential request (missing and null both mean none); a field given twice or of
// the wrong type makes the text unreadable; unknown fields are ignored. Writers put the tag first,
// every field in table order, null for none, no white space.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/json_record.h"

namespace zelto::relayed {

// Open: a status nobody knows reads as `unknown`.
enum class ActionStatus : std::uint8_t { dispatched, inactive, not_found, unknown };

struct ListedAction {
  std::string name;
  std::string description;
  ActionStatus status = ActionStatus::unknown;
  friend bool operator==(const ListedAction&, const ListedAction&) = default;
};

// Closed: an operation nobody knows makes the question unreadable.
enum class CredentialOperation : std::uint8_t { get, store, erase };

// What git asks of a credential helper (not the host protocol's request).
struct CredentialRequest {
  CredentialOperation operation = CredentialOperation::get;
  std::optional<std::string> protocol;
  std::optional<std::string> host;
  std::optional<std::string> username;
  std::optional<std::string> password;
  friend bool operator==(const CredentialRequest&, const CredentialRequest&) = default;
};

// ---- Questions, tagged by "type"
// ----------------------------------------------------------------

namespace question {
struct RunAction {
  std::string name;
  std::vector<std::string> args;
  friend bool operator==(const RunAction&, const RunAction&) = default;
};
struct ListActions {
  friend bool operator==(const ListActions&, const ListActions&) = default;
};
struct AskWindow {
  json::RawValue request;  // for the window's front end, any JSON value
  friend bool operator==(const AskWindow&, const AskWindow&) = default;
};
struct Prompt {
  std::string token;  // the asker's prompt session token, empty when it has none
  std::string prompt;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct Credential {
  std::string token;
  CredentialRequest request;
  friend bool operator==(const Credential&, const Credential&) = default;
};
}  // namespace question

using Question = std::variant<question::RunAction, question::ListActions, question::AskWindow,
                              question::Prompt, question::Credential, json::Unknown>;

// ---- The outcome of a credential question, tagged by "kind" (closed)
// ------------------------------------

namespace reply {
struct Credential {
  std::string username;
  std::string password;
  friend bool operator==(const Credential&, const Credential&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
// The asker is to stop asking.
struct Quit {
  friend bool operator==(const Quit&, const Quit&) = default;
};
}  // namespace reply

using Reply = std::variant<reply::Credential, reply::Nothing, reply::Quit>;

// ---- Answers, tagged by "type"
// ------------------------------------------------------------------

namespace answer {
struct ActionRun {
  ActionStatus status = ActionStatus::unknown;
  friend bool operator==(const ActionRun&, const ActionRun&) = default;
};
struct Prompt {
  std::optional<std::string> answer;  // none when no text was given
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct Credential {
  Reply reply;
  friend bool operator==(const Credential&, const Credential&) = default;
};
struct Actions {
  std::vector<ListedAction> actions;
  friend bool operator==(const Actions&, const Actions&) = default;
};
struct Window {
  std::optional<json::RawValue> reply;  // none when the front end gave none in time
  friend bool operator==(const Window&, const Window&) = default;
};
struct NoWindow {
  friend bool operator==(const NoWindow&, const NoWindow&) = default;
};
// The question came from another machine's host and is not served.
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
}  // namespace answer

using Answer = std::variant<answer::ActionRun, answer::Prompt, answer::Credential, answer::Actions,
                            answer::Window, answer::NoWindow, answer::Refused, json::Unknown>;

// ---- Texts
// --------------------------------------------------------------------------------------

// A text that breaks the reading rules. `reason` is for logs only; nobody shows it to a user.
struct Unreadable {
  std::string reason;
};

std::string serialize_question(const Question& question);
std::expected<Answer, Unreadable> parse_answer(std::string_view text);

// The application's side of the same exchange.
std::expected<Question, Unreadable> parse_question(std::string_view text);
std::string serialize_answer(const Answer& answer);

}  // namespace zelto::relayed

namespace zelto::json {

template <>
struct Describe<relayed::ActionStatus> {
  static constexpr std::string_view name = "ActionStatus";
  static constexpr std::array<std::string_view, 4> names = {"dispatched", "inactive", "notFound",
                                                            "unknown"};
  static constexpr relayed::ActionStatus fallback = relayed::ActionStatus::unknown;
};

template <>
struct Describe<relayed::ListedAction> {
  using T = relayed::ListedAction;
  static constexpr std::string_view name = "ListedAction";
  static constexpr auto fields = std::tuple{
      field("name", &T::name), field("description", &T::description), field("status", &T::status)};
};

template <>
struct Describe<relayed::CredentialOperation> {
  static constexpr std::string_view name = "CredentialOperation";
  static constexpr std::array<std::string_view, 3> names = {"get", "store", "erase"};
};

template <>
struct Describe<relayed::CredentialRequest> {
  using T = relayed::CredentialRequest;
  static constexpr std::string_view name = "CredentialRequest";
  static constexpr auto fields = std::tuple{
      field("operation", &T::operation), field("protocol", &T::protocol), field("host", &T::host),
      field("username", &T::username), field("password", &T::password)};
};

template <>
struct Describe<relayed::question::RunAction> {
  using T = relayed::question::RunAction;
  static constexpr auto fields = std::tuple{field("name", &T::name), field("args", &T::args)};
};
template <>
struct Describe<relayed::question::AskWindow> {
  using T = relayed::question::AskWindow;
  static constexpr auto fields = std::tuple{field("request", &T::request)};
};
template <>
struct Describe<relayed::question::Prompt> {
  using T = relayed::question::Prompt;
  static constexpr auto fields = std::tuple{field("token", &T::token), field("prompt", &T::prompt)};
};
template <>
struct Describe<relayed::question::Credential> {
  using T = relayed::question::Credential;
  static constexpr auto fields =
      std::tuple{field("token", &T::token), field("request", &T::request)};
};
template <>
struct Describe<relayed::Question> {
  static constexpr std::string_view name = "Question";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 6> tags = {"runAction", "listActions", "askWindow",
                                                           "prompt",    "credential",  "unknown"};
  static constexpr bool open = true;
};

template <>
struct Describe<relayed::reply::Credential> {
  using T = relayed::reply::Credential;
  static constexpr auto fields =
      std::tuple{field("username", &T::username), field("password", &T::password)};
};
template <>
struct Describe<relayed::Reply> {
  static constexpr std::string_view name = "Reply";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 3> tags = {"credential", "nothing", "quit"};
};

template <>
struct Describe<relayed::answer::ActionRun> {
  static constexpr auto fields = std::tuple{field("status", &relayed::answer::ActionRun::status)};
};
template <>
struct Describe<relayed::answer::Prompt> {
  static constexpr auto fields = std::tuple{field("answer", &relayed::answer::Prompt::answer)};
};
template <>
struct Describe<relayed::answer::Credential> {
  static constexpr auto fields = std::tuple{field("reply", &relayed::answer::Credential::reply)};
};
template <>
struct Describe<relayed::answer::Actions> {
  static constexpr auto fields = std::tuple{field("actions", &relayed::answer::Actions::actions)};
};
template <>
struct Describe<relayed::answer::Window> {
  static constexpr auto fields = std::tuple{field("reply", &relayed::answer::Window::reply)};
};
template <>
struct Describe<relayed::Answer> {
  static constexpr std::string_view name = "Answer";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 8> tags = {
      "actionRun", "prompt", "credential", "actions", "window", "noWindow", "refused", "unknown"};
  static constexpr bool open = true;
};

}  // namespace zelto::json
