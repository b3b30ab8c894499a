/*
 * Obtains, renews and removes the tokens behind the stored sign-ins. stored_credential is the main
 * path: it picks a key, takes that key's origin lock, reads the access token and, close to expiry,
 * runs renew_sign_in, which posts the refresh token and saves the answer through keep_tokens. The
 * kind of failure decides what survives: a refusal by the provider signs out, whereas a network or
 * keyring failure leaves the sign-in for another try. Functions below stored_credential do not
 * take the origin lock themselves, except sign_ins_sign_out, which is an entry point of its own.
 */
#include "src/sign_ins/tokens.h"

#include <limits>
#include <mutex>

#include "platform/log.h"
#include "src/sign_ins/url.h"

namespace zelto::sign_ins {

namespace {

std::shared_ptr<spdlog::logger> tokens_log() {
  return log::target("zelto_lib::sign_ins");
}

// A member that must be text when present (null counts as absent); false when it is not.
bool take_text(const Json& object, const char* name, std::optional<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above a, since a + b itself would wrap. With a five below the
  // maximum and b = 10, the room is 5 and the result is the maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::optional<TokenResponse> parse_token_response(std::string_view body) {
  Json doc;
  try {
    auto depth_check = [](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start ||
           event == Json::parse_event_t::array_start) &&
          depth >= 128)
        throw std::runtime_error("nested too deeply");
      return true;
    };
    doc = Json::parse(body, depth_check);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  TokenResponse r;
  if (!take_text(doc, "access_token", r.access_token) ||
      !take_text(doc, "refresh_token", r.refresh_token) || !take_text(doc, "error", r.error) ||
      !take_text(doc, "error_description", r.error_description))
    return std::nullopt;
  if (auto it = doc.find("expires_in"); it != doc.end() && !it->is_null()) {
    // A lifetime of 3600 is accepted, while "3600" as text, a negative number or a fraction makes
    // the whole answer unreadable.
    if (!it->is_number_unsigned()) return std::nullopt;
    r.expires_in = it->get<std::uint64_t>();
  }
  return r;
}

TokenAnswer request_tokens(platform::FormPairs pairs, const Provider& provider) {
  pairs.emplace_back("client_id", provider.client_id);
  if (provider.client_secret) pairs.emplace_back("client_secret", *provider.client_secret);
  auto answer = platform::post_form(provider.token_url, pairs);
  if (!answer) return Failed{answer.error()};
  auto response = parse_token_response(answer->body);
  if (!response) {
    return Failed{fmt::format("the token endpoint answered {} with something that is not JSON",
                              answer->status)};
  }
  // An empty access token counts as none, and the answer is then judged by its error member and
  // status. An empty refresh token is likewise treated as not sent.
  if (response->access_token && !response->access_token->empty()) {
    std::optional<std::string> refresh;
    if (response->refresh_token && !response->refresh_token->empty())
      refresh = response->refresh_token;
    return Tokens{*response->access_token, refresh, response->expires_in};
  }
  // Rejected makes renew_sign_in delete the sign-in, so it needs both an error member and one of
  // these statuses. A 503 with an error member is Failed and costs the user nothing.
  bool refusal_status = answer->status == 200 || answer->status == 400 || answer->status == 401;
  if (response->error && refusal_status)
    return Rejected{response->error_description.value_or(*response->error)};
  return Failed{fmt::format("the token endpoint answered {}", answer->status)};
}

std::expected<std::pair<SignInStatus, Credential>, std::string> keep_tokens(
    SignIns& sign_ins, const Tokens& tokens, const Provider& provider, const std::string& origin,
    const std::optional<std::string>& earlier_refresh) {
  SignIn sign_in{provider, std::nullopt};
  // The provider sends a lifetime, the store keeps a moment: at time 1000 a lifetime of 3600
  // becomes 4600. Without a lifetime there is no expiry, and stored_credential then hands the
  // token out without renewing it.
  if (tokens.expires_in) sign_in.expires_at = saturating_add(sign_ins.now(), *tokens.expires_in);
  // A renewal answer may omit the refresh token, meaning the earlier one remains in use. Dropping
  // it here would make save_sign_in delete it and the next renewal impossible.
  const auto& refresh = tokens.refresh ? tokens.refresh : earlier_refresh;
  bool persistent = false;
  try {
    persistent = sign_ins.save_sign_in(origin, std::move(sign_in), tokens.access, refresh);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the sign-in could not be saved: ") + e.what());
  }
  return std::pair{SignInStatus{origin, std::nullopt, persistent},
                   Credential{provider.username, tokens.access}};
}

std::optional<std::pair<SignIn, std::string>> read_access_secret(SignIns& sign_ins,
                                                                 const std::string& origin) {
  auto entry = sign_ins.entry(origin);
  if (!entry) return std::nullopt;
  if (entry->in_memory) return std::pair{entry->sign_in, entry->in_memory->access};
  auto read = sign_ins.secrets().read(access_secret_name(origin));
  // A keyring error leaves the sign-in alone, since the token may still be there. Only a
  // successful read that finds nothing removes the sign-in, and the change step is then left to
  // read_secret_blocking.
  if (!read) {
    log::target("zelto_lib::sign_ins::store")
        ->warn("keychain read for {} failed: {}", origin, read.error());
    return std::nullopt;
  }
  if (!*read) {
    remove_sign_in(sign_ins, origin);
    return std::nullopt;
  }
  return std::pair{entry->sign_in, std::move(**read)};
}

std::expected<std::optional<std::string>, std::string> read_refresh_secret(
    SignIns& sign_ins, const std::string& origin) {
  auto entry = sign_ins.entry(origin);
  if (!entry) return std::optional<std::string>{};
  // Returned even when empty: tokens held in memory were taken out of the keyring, so there is
  // nothing to look for there.
  if (entry->in_memory) return entry->in_memory->refresh;
  return sign_ins.secrets().read(refresh_secret_name(origin));
}

RenewOutcome renew_sign_in(SignIns& sign_ins, const std::string& origin, const SignIn& sign_in) {
  const Provider* provider = sign_in.provider();
  // Typed credentials have no token endpoint to ask, so an expiry on them cannot be extended.
  if (provider == nullptr) return NotRenewable{};
  std::expected<std::optional<std::string>, std::string> refresh;
  try {
    refresh = read_refresh_secret(sign_ins, origin);
  } catch (const std::exception&) {
    return RenewFailed{};
  }
  if (!refresh) {
    tokens_log()->warn("{}: keychain read for the renewal failed: {}", origin, refresh.error());
    return RenewFailed{};
  }
  if (!*refresh) return NotRenewable{};
  auto answer =
      request_tokens({{"grant_type", "refresh_token"}, {"refresh_token", **refresh}}, *provider);
  if (auto* tokens = std::get_if<Tokens>(&answer)) {
    // The refresh token just used goes along as the fallback for an answer without a new one.
    auto kept = keep_tokens(sign_ins, *tokens, *provider, origin, *refresh);
    if (!kept) return RenewFailed{};
    return Renewed{kept->second};
  }
  if (auto* rejected = std::get_if<Rejected>(&answer)) {
    tokens_log()->info("{}: the refresh was rejected ({}); signed out", origin, rejected->message);
    sign_out(sign_ins, origin);
    return SignedOut{};
  }
  tokens_log()->warn("{}: the token could not be renewed: {}", origin,
                     std::get<Failed>(answer).message);
  return RenewFailed{};
}

std::optional<Credential> stored_credential(SignIns& sign_ins, const std::string& origin,
                                            const std::optional<std::string>& username) {
  std::optional<std::string> key;
  if (username) {
    auto with_user = origin_with_user(origin, *username);
    if (with_user && sign_ins.store_has_sign_in(*with_user)) key = with_user;
  }
  if (!key) {
    auto entry = sign_ins.entry(origin);
    if (!entry) return std::nullopt;
    // A typed sign-in on the plain origin must not answer for another user name. A provider
    // sign-in there answers whatever name was asked for.
    if (const auto* typed = entry->sign_in.typed();
        typed && username && *username != typed->username)
      return std::nullopt;
    key = origin;
  }
  // Taken before the token is read, so that of two requests near expiry the second waits and then
  // reads the token the first one renewed, instead of renewing again.
  auto lock = sign_ins.origin_lock(*key);
  std::lock_guard hold(*lock);
  auto read = sign_ins.read_secret_blocking(*key);
  if (!read) return std::nullopt;
  auto& [sign_in, access] = *read;
  Credential credential{sign_in_username(sign_in), access};
  std::uint64_t now = sign_ins.now();
  // An expiry exactly at now plus the margin already triggers a renewal, as the comparison is
  // strict.
  if (!sign_in.expires_at || *sign_in.expires_at > saturating_add(now, kRenewalMargin))
    return credential;
  // Judged by the time read before the request, and an expiry equal to now counts as run out. A
  // token inside the margin but not yet expired is still handed out when the renewal fails.
  bool still_valid = *sign_in.expires_at > now;
  auto outcome = renew_sign_in(sign_ins, *key, sign_in);
  if (auto* renewed = std::get_if<Renewed>(&outcome)) return renewed->credential;
  if (std::holds_alternative<SignedOut>(outcome)) return std::nullopt;
  if (still_valid) return credential;
  // An expired token that has no means of renewal is useless, so its sign-in goes. After
  // RenewFailed the entry stays, and the next request tries again.
  if (std::holds_alternative<NotRenewable>(outcome)) {
    tokens_log()->info("{}: the token ran out and cannot be renewed; signed out", *key);
    sign_out(sign_ins, *key);
  }
  return std::nullopt;
}

// The secrets are removed even when the map had no entry, which clears leftovers; the file is
// rewritten only if an entry went. The change step is the caller's task.
bool remove_sign_in(SignIns& sign_ins, const std::string& key) {
  bool removed = sign_ins.erase_entry(key);
  (void)sign_ins.secrets().remove(access_secret_name(key));
  (void)sign_ins.secrets().remove(refresh_secret_name(key));
  if (removed) sign_ins.write_sign_ins_file();
  return removed;
}

// Does not lock the origin, because stored_credential reaches it with that lock already held.
void sign_out(SignIns& sign_ins, const std::string& origin) {
  bool removed = false;
  try {
    removed = remove_sign_in(sign_ins, origin);
  } catch (const std::exception&) {
    return;
  }
  if (removed) sign_ins.after_sign_ins_change();
}

void sign_ins_sign_out(SignIns& sign_ins, std::string_view origin) {
  if (!canonical_origin(origin)) return;
  std::string key(origin);
  auto lock = sign_ins.origin_lock(key);
  std::lock_guard hold(*lock);
  sign_out(sign_ins, key);
}

}  // namespace zelto::sign_ins
