#pragma once
// Answers git's credential questions: from the stored sign-ins, from credentials typed into a
// window during this run (only for git inside a command run, which has a prompt session), or by
// asking that run's window. Also handles git's "store" (a remembered typed credential becomes a
// stored sign-in) and "erase" (the rejected credential is forgotten, renewed or signed out).
//
// Nothing of a request, an answer, a typed credential or a token is logged.
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/relayed/relayed.h"
#include "src/sign_ins/store.h"

namespace zelto::commands {
class QuestionWindows;
class RunQuestions;
}  // namespace zelto::commands

namespace zelto::sign_ins {

// A typed credential serves for this many seconds.
inline constexpr std::uint64_t kTypedLifetime = 3600;

struct TypedCredential {
  std::string origin;
  std::string username;
  std::string password;
  std::optional<std::string> requested_user;  // the user name git named when it asked
  std::optional<std::string> session;         // cleared once git reported it worked
  std::uint64_t expires_at = 0;
  bool remember = false;
  bool operator==(const TypedCredential&) const = default;
};

// The credentials typed into a window during this run, oldest first; memory only. Each call
// holds the mutex for its own scan or edit.
class Typed {
 public:
  std::vector<TypedCredential> entries() const;
  // Removes every entry of the prompt session; the others stay in order.
  void forget_session(std::string_view session);
  // Runs `f` on the list under the mutex.
  template <class F>
  auto edit(F f) {
    std::lock_guard lock(mutex_);
    return f(entries_);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TypedCredential> entries_;
};

// Removes every typed credential of that origin and that password.
void forget_typed(Typed& typed, std::string_view origin, std::string_view password);

// A window's answer to "credential".
namespace window_answer {
struct SignedIn {};
struct Typed {
  std::string username;
  std::string password;
  bool remember = false;
};
}  // namespace window_answer
using WindowAnswer = std::variant<window_answer::SignedIn, window_answer::Typed>;
// None when the value is not such an answer (null, a text, a number, another kind, a missing
// field, a field of another type or given twice).
std::optional<WindowAnswer> read_window_answer(std::string_view json_text);

// Neither holds a line feed, a carriage return or a NUL.
bool fits_credential_protocol(std::string_view username, std::string_view password);

// What answering needs. Without windows or questions (no run questions in this process), a
// prompt session asks nothing.
struct CredentialAnswerer {
  SignIns& sign_ins;
  Typed& typed;
  commands::QuestionWindows* windows = nullptr;
  commands::RunQuestions* questions = nullptr;
  std::function<std::uint64_t()> now = system_now;
};

// Git's request with the prompt session it came from (its token already checked), or none for a
// terminal owner's question. Blocking: runs as the question's own task.
relayed::Reply answer_credential_question(const CredentialAnswerer& answerer,
                                          const relayed::CredentialRequest& request,
                                          const std::optional<std::string>& prompt_session);

}  // namespace zelto::sign_ins

namespace zelto::json {
template <>
struct Describe<sign_ins::window_answer::Typed> {
  using T = sign_ins::window_answer::Typed;
  static constexpr auto fields =
      std::tuple{field("username", &T::username), field("password", &T::password),
                 field("remember", &T::remember)};
};
template <>
struct Describe<sign_ins::WindowAnswer> {
  static constexpr std::string_view name = "WindowAnswer";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags = {"signed_in", "typed"};
};
}  // namespace zelto::json
