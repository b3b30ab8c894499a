#pragma once
// Token work shared by the OAuth sign-in and git's credential requests: requests to a provider's
// token endpoint (both grants), keeping an answer as a stored sign-in, the stored credential with
// renewal shortly before the token runs out, and signing out. Everything here blocks (keyring,
// file, HTTP) and runs on the blocking pool; "with the origin's lock held" means the caller holds
// `SignIns::origin_lock` of that key.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/http_client.h"
#include "src/sign_ins/store.h"

namespace zelto::sign_ins {

// A stored credential is renewed when its token runs out within this many seconds.
inline constexpr std::uint64_t kRenewalMargin = 120;

// The token endpoint's JSON answer; other members are ignored.
struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
// None when the body is not one JSON object of that shape (a member of another type, such as an
// "expires_in" given as text or negative, counts as not JSON).
std::optional<TokenResponse> parse_token_response(std::string_view body);

struct Tokens {
  std::string access;
  std::optional<std::string> refresh;
  std::optional<std::uint64_t> expires_in;
};
struct Rejected {  // the provider refused the grant
  std::string message;
};
struct Failed {  // the exchange did not work
  std::string message;
};
using TokenAnswer = std::variant<Tokens, Rejected, Failed>;

// POSTs the grant's pairs, then "client_id" and "client_secret" (when the provider has one), to
// the provider's token endpoint, and reads the answer whatever its status.
TokenAnswer request_tokens(platform::FormPairs pairs, const Provider& provider);

struct Credential {
  std::string username;
  std::string password;
  bool operator==(const Credential&) const = default;
};

// Stores the answer as the origin's OAuth sign-in (expiry now + expires_in, saturating; the
// answer's refresh token, else `earlier_refresh`). Fails only when saving itself failed. Runs no
// change step.
std::expected<std::pair<SignInStatus, Credential>, std::string> keep_tokens(
    SignIns& sign_ins, const Tokens& tokens, const Provider& provider, const std::string& origin,
    const std::optional<std::string>& earlier_refresh);

// The credential git gets for the origin (and the user name git named), renewed first when it
// runs out within the margin. Takes the key's lock itself.
std::optional<Credential> stored_credential(SignIns& sign_ins, const std::string& origin,
                                            const std::optional<std::string>& username);

struct Renewed {
  Credential credential;
};
struct SignedOut {};
struct NotRenewable {};
struct RenewFailed {};
using RenewOutcome = std::variant<Renewed, SignedOut, NotRenewable, RenewFailed>;

// With the origin's lock held.
RenewOutcome renew_sign_in(SignIns& sign_ins, const std::string& origin, const SignIn& sign_in);

// The sign-in and its access token (in memory, else from the keyring). A keyring failure is
// logged and answers none with the sign-in kept; a missing access secret removes the sign-in.
std::optional<std::pair<SignIn, std::string>> read_access_secret(SignIns& sign_ins,
                                                                 const std::string& origin);
// The refresh token, none, or the keyring's failure.
std::expected<std::optional<std::string>, std::string> read_refresh_secret(
    SignIns& sign_ins, const std::string& origin);

// Removes the entry and both of the key's secrets (whether or not there was an entry), then
// rewrites the file when an entry went. Answers whether one went.
bool remove_sign_in(SignIns& sign_ins, const std::string& key);
// With the origin's lock held: removes the sign-in and runs the change step when it was there.
void sign_out(SignIns& sign_ins, const std::string& origin);
// The command's work: nothing unless the text is a canonical sign-in key; otherwise takes that
// key's lock and signs it out.
void sign_ins_sign_out(SignIns& sign_ins, std::string_view origin);

}  // namespace zelto::sign_ins
