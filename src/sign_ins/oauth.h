#pragma once
// Signing in to a git host with OAuth: the authorization-code flow with PKCE (S256) and a loopback
// redirect. The provider's page opens in the user's browser; a listener on 127.0.0.1 waits for the
// browser to come back with the code, which is exchanged at the token endpoint and kept as the
// origin's sign-in. Nothing here logs: the address carries the state, and the code, the verifier
// and the tokens are secrets.
//
// Threads: the sign-in blocks its caller (a task of the blocking pool). An acceptor thread owns the
// listener; each browser connection is served on a thread of its own, at most `max_connections` at
// once; the token request runs on its own thread so that a cancel ends the sign-in at once.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/opener.h"
#include "src/sign_ins/callback.h"
#include "src/sign_ins/store.h"

namespace zelto::sign_ins {

// One entry of the pending sign-ins: the attempt's id and its cancel signal, which the table's
// users fire when they remove the entry for a cancel or replace it with a newer attempt; call it
// outside `pending_mutex`. Destroying an entry (the store going at exit) wakes nobody.
struct PendingSignIn {
  std::string attempt_id;
  std::function<void()> cancel;
};

struct Pkce {
  std::string verifier;   // 43 characters, base64url of 32 random bytes
  std::string challenge;  // 43 characters, base64url of the verifier's SHA-256
};
// None when the system gives no random bytes.
std::optional<Pkce> make_pkce();
std::string pkce_challenge(std::string_view verifier);

// The provider's authorization address (its own query kept) with the seven pairs of the request
// appended, form-encoded. None when the address does not parse.
std::optional<std::string> authorization_address(const Provider& provider,
                                                 std::string_view redirect_uri,
                                                 std::string_view state,
                                                 std::string_view challenge);

struct SignInOptions {
  // Opens the authorization address in the user's browser; its error text is the sign-in's
  // failure.
  std::function<std::expected<void, std::string>(const std::string&)> open_url = platform::open_url;
  std::chrono::milliseconds browser_wait = std::chrono::seconds(600);
  std::chrono::milliseconds connection_deadline = std::chrono::seconds(10);
  std::size_t max_connections = 32;
};
// The whole sign-in for the origin text (an https origin). Blocks until it is done, cancelled,
// timed out or failed; the failure is the text for the user.
std::expected<SignInStatus, std::string> sign_in(SignIns& sign_ins, std::string_view origin,
                                                 const Provider& provider,
                                                 const SignInOptions& options);

// Ends the pending sign-in of the origin (http or https), whichever attempt it is. Nothing when
// the text is no origin or nothing is pending.
void cancel_sign_in(SignIns& sign_ins, std::string_view origin);

// Removes the origin's pending entry only when it is this attempt's; answers whether it was.
bool forget_pending_sign_in(SignIns& sign_ins, const std::string& origin,
                            const std::string& attempt_id);

}  // namespace zelto::sign_ins
