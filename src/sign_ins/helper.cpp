/*
 * Turns one git credential request into a reply: protocol and host become an origin, and the
 * operation picks one of three paths. A get tries the stored sign-ins, then the typed list, then
 * the window, whose typed answer joins the list. A later store lifts that entry's tie to its
 * session and, if it is to be remembered, moves it into the stored sign-ins; an erase drops it and
 * renews or signs out stored tokens with the same secret. The typed list's mutex is released
 * before a window is asked or an origin lock is taken.
 */
#include "src/sign_ins/helper.h"

#include <algorithm>
#include <chrono>

#include "platform/log.h"
#include "src/run_questions/run_questions.h"
#include "src/sign_ins/tokens.h"
#include "src/sign_ins/url.h"

namespace zelto::sign_ins {

namespace {

using relayed::Reply;
using relayed::reply::Nothing;
using relayed::reply::Quit;

Reply credential_reply(const Credential& c) {
  return relayed::reply::Credential{c.username, c.password};
}

bool same_user(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

// Whether the entry may answer a "get" of this origin, user name and session.
bool serves(const TypedCredential& e, std::string_view origin,
            const std::optional<std::string>& username, const std::string& session) {
  if (e.origin != origin) return false;
  // An entry typed for a named user needs that name again; one typed for a nameless request also
  // serves the name that was typed. With "ann" typed for a nameless request, a get for "ann" or
  // for no name matches, one for "bob" does not.
  if (e.requested_user) {
    if (username != e.requested_user) return false;
  } else if (username && *username != e.username) {
    return false;
  }
  // No session means git has confirmed the credential, so it now serves every prompt session and
  // not just the one that typed it.
  return !e.session || *e.session == session;
}

Reply answer_get(const CredentialAnswerer& a, const relayed::CredentialRequest& request,
                 const std::string& origin, const std::optional<std::string>& session) {
  if (auto stored = stored_credential(a.sign_ins, origin, request.username))
    return credential_reply(*stored);
  if (!session) return Nothing{};

  const std::uint64_t now = a.now();
  auto found = a.typed.edit([&](std::vector<TypedCredential>& list) -> std::optional<Credential> {
    // Expired entries are dropped before the scan: one typed at 1000 ends at 4600 and is already
    // gone when now is 4600.
    std::erase_if(list, [&](const TypedCredential& e) { return e.expires_at <= now; });
    for (const auto& e : list)
      if (serves(e, origin, request.username, *session)) return Credential{e.username, e.password};
    return std::nullopt;
  });
  if (found) return credential_reply(*found);

  if (!a.windows || !a.questions) return Nothing{};
  nlohmann::json payload{
      {"origin", origin},
      {"username", request.username ? nlohmann::json(*request.username) : nlohmann::json(nullptr)}};
  // Asked without the typed list's mutex, as the answer may take as long as the user does and
  // other requests need the list meanwhile.
  auto outcome =
      commands::ask_run_question(*a.windows, *a.questions, *session, "credential", payload);
  if (outcome.kind != commands::RunQuestionOutcome::Kind::answered) return Nothing{};
  auto answer = read_window_answer(outcome.value.dump());
  if (!answer) return Quit{};
  if (std::holds_alternative<window_answer::SignedIn>(*answer)) {
    if (auto stored = stored_credential(a.sign_ins, origin, request.username))
      return credential_reply(*stored);
    return Quit{};
  }
  auto& typed = std::get<window_answer::Typed>(*answer);
  if (!fits_credential_protocol(typed.username, typed.password)) return Nothing{};
  // The clock is read again because waiting for the window took time; the lifetime counts from the
  // answer, not from the request.
  const std::uint64_t typed_at = a.now();
  a.typed.edit([&](std::vector<TypedCredential>& list) {
    // A new answer replaces the older one for the same origin and requested name, whatever its
    // session; two missing names count as the same.
    std::erase_if(list, [&](const TypedCredential& e) {
      return e.origin == origin && same_user(e.requested_user, request.username);
    });
    list.push_back(TypedCredential{origin, typed.username, typed.password, request.username,
                                   *session, typed_at + kTypedLifetime, typed.remember});
  });
  return relayed::reply::Credential{typed.username, typed.password};
}

Reply answer_store(const CredentialAnswerer& a, const relayed::CredentialRequest& request,
                   const std::string& origin, const std::optional<std::string>& session) {
  if (!session || !request.password) return Nothing{};
  auto entry =
      a.typed.edit([&](std::vector<TypedCredential>& list) -> std::optional<TypedCredential> {
        for (auto& e : list) {
          // The session is known to be set here, so an entry whose session was already cleared
          // does not match and a repeated store changes nothing.
          if (e.origin == origin && e.password == *request.password && e.session == session) {
            e.session.reset();
            return e;
          }
        }
        return std::nullopt;
      });
  if (!entry || !entry->remember) return Nothing{};
  auto key = https_origin_of(origin);
  if (key && entry->requested_user) key = origin_with_user(*key, *entry->requested_user);
  if (!key) return Nothing{};  // a credential for an unencrypted origin is never stored

  auto lock = a.sign_ins.origin_lock(*key);
  {
    std::lock_guard hold(*lock);
    try {
      (void)a.sign_ins.save_sign_in(*key, SignIn{TypedUser{entry->username}, std::nullopt},
                                    entry->password, std::nullopt);
    } catch (const std::exception& e) {
      log::target("zelto_lib::sign_ins")
          ->error("cannot keep the typed credential of {}: {}", *key, e.what());
      return Nothing{};
    }
    a.sign_ins.after_sign_ins_change();
  }
  // Forgotten after the save succeeded: had the save thrown, the typed entry would still serve
  // until it expires.
  forget_typed(a.typed, origin, *request.password);
  return Nothing{};
}

Reply answer_erase(const CredentialAnswerer& a, const relayed::CredentialRequest& request,
                   const std::string& origin, const std::optional<std::string>& session) {
  if (request.password) {
    forget_typed(a.typed, origin, *request.password);
    for (const auto& status : a.sign_ins.list_sign_ins()) {
      if (canonical_origin(status.origin) != origin) continue;
      auto lock = a.sign_ins.origin_lock(status.origin);
      std::lock_guard hold(*lock);
      // The secret is read again under the origin's lock. If another request has renewed the token
      // by now, it differs from the rejected password and the new one is left alone.
      auto current = a.sign_ins.read_secret_blocking(status.origin);
      if (!current || current->second != *request.password) continue;
      auto outcome = renew_sign_in(a.sign_ins, status.origin, current->first);
      if (std::holds_alternative<NotRenewable>(outcome)) {
        log::target("zelto_lib::sign_ins")
            ->info("{}: the token was rejected and cannot be renewed; signed out", status.origin);
        sign_out(a.sign_ins, status.origin);
      }
    }
  }
  // The window is told once the origin locks are released; its answer is ignored and does not
  // alter the reply.
  if (session && a.windows && a.questions)
    (void)commands::ask_run_question_within(
        *a.windows, *a.questions, *session, "credential_rejected",
        nlohmann::json{{"origin", origin}}, std::chrono::seconds(10));
  return Nothing{};
}

}  // namespace

std::vector<TypedCredential> Typed::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Typed::forget_session(std::string_view session) {
  std::lock_guard lock(mutex_);
  // Confirmed entries hold no session, so they outlive the prompt session they were typed in.
  std::erase_if(entries_, [&](const TypedCredential& e) { return e.session == session; });
}

void forget_typed(Typed& typed, std::string_view origin, std::string_view password) {
  typed.edit([&](std::vector<TypedCredential>& list) {
    std::erase_if(list, [&](const TypedCredential& e) {
      return e.origin == origin && e.password == password;
    });
  });
}

std::optional<WindowAnswer> read_window_answer(std::string_view json_text) {
  auto read = json::read<WindowAnswer>(json_text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

bool fits_credential_protocol(std::string_view username, std::string_view password) {
  auto fits = [](std::string_view s) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it and hold two characters.
    return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
  };
  return fits(username) && fits(password);
}

relayed::Reply answer_credential_question(const CredentialAnswerer& answerer,
                                          const relayed::CredentialRequest& request,
                                          const std::optional<std::string>& prompt_session) {
  if (!request.protocol || !request.host) return Nothing{};
  auto origin = origin_of(*request.protocol + "://" + *request.host);
  if (!origin) return Nothing{};
  switch (request.operation) {
    case relayed::CredentialOperation::get:
      return answer_get(answerer, request, *origin, prompt_session);
    case relayed::CredentialOperation::store:
      return answer_store(answerer, request, *origin, prompt_session);
    case relayed::CredentialOperation::erase:
      return answer_erase(answerer, request, *origin, prompt_session);
  }
  return Nothing{};
}

}  // namespace zelto::sign_ins
