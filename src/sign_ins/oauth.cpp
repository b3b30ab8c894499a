/*
 * Carries a sign-in from the browser to the stored tokens. `sign_in` binds a loopback port,
 * registers an attempt for the origin, opens the provider's page and sleeps on the attempt's
 * condition variable while other threads fill in an outcome, an accept failure, a cancel or
 * tokens. The attempt is shared by pointer because detached connection and token threads may
 * outlive the call. The port is closed before anything is stored, and removing the pending entry
 * under the origin's lock decides between finishing and being cancelled. Cancel callbacks take the
 * attempt's mutex, so they run after `pending_mutex` is released.
 */
#include "src/sign_ins/oauth.h"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "platform/http_client.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "src/sign_ins/tokens.h"
#include "src/sign_ins/url.h"
#include "src/url/url.h"

namespace zelto::sign_ins {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCancelled = "The sign-in was cancelled.";
constexpr std::string_view kNotFinished = "The sign-in was not finished in the browser.";

std::string base64url(const unsigned char* bytes, std::size_t size) {
  // The length macro counts the closing NUL: 32 bytes give 43 characters plus one, so the buffer
  // is 44 long and is cut back to 43 below.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// --- one attempt --------------------------------------------------------------------------------

// What the waiting sign-in, its acceptor, its connections and its token request share. Every
// member is guarded by `mutex`; `changed` is told of every change.
struct Attempt {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool wait_over = false;  // the outcome channel's receiver is gone
  std::optional<CallbackOutcome> outcome;
  std::optional<std::string> accept_failure;
  std::optional<TokenAnswer> tokens;
  bool stopping = false;  // the acceptor is to stop at its next connection
  std::size_t connections = 0;

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    changed.notify_all();
  }
  // Capacity one: the first outcome stays, later ones are dropped.
  void offer(CallbackOutcome o) {
    std::lock_guard lock(mutex);
    // A browser may connect several times; after the first outcome, a failure or the end of the
    // wait, nothing may overwrite what `sign_in` reads.
    if (wait_over || outcome || accept_failure) return;
    outcome = std::move(o);
    changed.notify_all();
  }
  bool take_connection(std::size_t limit) {
    std::lock_guard lock(mutex);
    if (connections >= limit) return false;
    ++connections;
    return true;
  }
  void release_connection() {
    std::lock_guard lock(mutex);
    --connections;
  }
};

// A socket whose reads give up at a deadline: `expired` tells a read that failed for it.
class DeadlineStream final : public platform::ByteStream {
 public:
  DeadlineStream(platform::Socket& socket, Clock::time_point deadline)
      : socket_(socket), deadline_(deadline) {}

  std::expected<std::size_t, platform::IoError> read_some(std::span<char> buf) override {
    // The socket's timeout is set anew from the time left before each read, so a peer sending one
    // byte at a time cannot stretch the deadline.
    if (!arm(true)) return std::unexpected(platform::IoError{platform::IoErrorKind::timed_out, ""});
    auto n = socket_.read_some(buf);
    if (!n && Clock::now() >= deadline_) expired = true;
    return n;
  }
  std::expected<void, platform::IoError> write_all(std::string_view data) override {
    if (!arm(false))
      return std::unexpected(platform::IoError{platform::IoErrorKind::timed_out, ""});
    return socket_.write_all(data);
  }
  std::expected<void, platform::IoError> flush() override { return {}; }

  bool expired = false;

 private:
  bool arm(bool reading) {
    // Rounded up, so that 0.4 ms left becomes a timeout of 1 ms; cut to 0 it would count as
    // expired too early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      expired = true;
      return false;
    }
    auto set = reading ? socket_.set_read_timeout(left) : socket_.set_write_timeout(left);
    return set.has_value();
  }

  platform::Socket& socket_;
  Clock::time_point deadline_;
};

// One browser connection: the head, the answer, then the outcome (offered after the answer).
std::optional<CallbackOutcome> serve_sign_in_callback(platform::Socket& socket,
                                                      const std::string& state,
                                                      std::chrono::milliseconds limit) {
  DeadlineStream stream(socket, Clock::now() + limit);
  auto head = read_request_head(stream);
  if (stream.expired) return std::nullopt;  // closed without an answer
  auto answer = answer_callback(head, state);
  if (!stream.write_all(answer.response)) return std::nullopt;
  socket.shutdown_write();
  return answer.outcome;
}

void accept_connections(platform::Listener& listener, std::shared_ptr<Attempt> attempt,
                        std::string state, std::chrono::milliseconds limit,
                        std::size_t max_connections) {
  for (;;) {
    // Accepting blocks without the mutex; the rest of the round holds it, so a new connection's
    // thread cannot give its slot back before the round ends.
    auto connection = listener.accept();
    std::lock_guard lock(attempt->mutex);
    // Checked before the failed accept: the interrupt that ends the attempt also makes accept
    // fail, and that is no failure to report.
    if (attempt->stopping) return;
    if (!connection) {
      if (!attempt->wait_over && !attempt->outcome)
        attempt->accept_failure = connection.error().message;
      attempt->changed.notify_all();
      return;
    }
    // Beyond the limit a connection is closed at once, unanswered.
    if (attempt->connections >= max_connections) continue;
    ++attempt->connections;
    try {
      // The thread owns its socket, copies the state and shares the attempt, since nobody joins it
      // and the sign-in may end first.
      std::thread([attempt, state, limit, socket = std::move(*connection)]() mutable {
        auto outcome = serve_sign_in_callback(socket, state, limit);
        // The slot is freed and the socket closed before the outcome is offered, so by the time
        // `sign_in` wakes for it the browser's answer has been written.
        attempt->release_connection();
        socket.close();
        if (outcome) attempt->offer(std::move(*outcome));
      }).detach();
    } catch (const std::system_error&) {
      // Lowered directly, as this round already holds the mutex that `release_connection` would
      // lock.
      --attempt->connections;  // no thread for it: closed unanswered
    }
  }
}

// The acceptor of an attempt, stopped and joined when the attempt ends, so that the port is closed
// by then.
class Acceptor {
 public:
  Acceptor(platform::Listener listener, std::shared_ptr<Attempt> attempt, std::string state,
           std::chrono::milliseconds limit, std::size_t max_connections)
      : attempt_(attempt), listener_(std::move(listener)) {
    // Started in the body, once `listener_` exists, because the thread works on that member by
    // reference.
    thread_ = std::thread(accept_connections, std::ref(listener_), std::move(attempt),
                          std::move(state), limit, max_connections);
  }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;
  ~Acceptor() {
    {
      // Both flags are set before the interrupt, or the woken acceptor could record a failure. The
      // lock ends with this block, since the acceptor needs the mutex to return and the join would
      // otherwise wait forever.
      std::lock_guard lock(attempt_->mutex);
      attempt_->stopping = true;
      attempt_->wait_over = true;
    }
    listener_.interrupt();  // a blocked accept fails and finds the attempt stopping
    thread_.join();
    listener_.close();
  }

 private:
  std::shared_ptr<Attempt> attempt_;
  platform::Listener listener_;
  std::thread thread_;
};

void request_tokens_for(std::shared_ptr<Attempt> attempt, platform::FormPairs pairs,
                        Provider provider) {
  // The request runs without the mutex, so a cancel can get through; if the sign-in has ended by
  // then, the tokens go with the last pointer to the attempt.
  auto answer = request_tokens(std::move(pairs), provider);
  std::lock_guard lock(attempt->mutex);
  attempt->tokens = std::move(answer);
  attempt->changed.notify_all();
}

// Takes the entry out under the table's lock.
std::shared_ptr<PendingSignIn> take_pending(SignIns& sign_ins, const std::string& origin,
                                            const std::string* attempt_id) {
  std::lock_guard lock(sign_ins.pending_mutex);
  auto it = sign_ins.pending.find(origin);
  if (it == sign_ins.pending.end()) return nullptr;
  // An id that does not match means another attempt now holds the origin, and its entry stays. A
  // null id takes whichever is there.
  if (attempt_id && it->second->attempt_id != *attempt_id) return nullptr;
  auto entry = std::move(it->second);
  sign_ins.pending.erase(it);
  return entry;
}

}  // namespace

// --- public -------------------------------------------------------------------------------------

std::optional<Pkce> make_pkce() {
  std::array<unsigned char, 32> bytes{};
  if (!random::try_fill(std::as_writable_bytes(std::span(bytes)))) return std::nullopt;
  Pkce pkce;
  pkce.verifier = base64url(bytes.data(), bytes.size());
  // The raw bytes would give the verifier away, so they are wiped once encoded.
  sodium_memzero(bytes.data(), bytes.size());
  pkce.challenge = pkce_challenge(pkce.verifier);
  return pkce;
}

std::string pkce_challenge(std::string_view verifier) {
  [[maybe_unused]] static const int ready = sodium_init();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64url(digest.data(), digest.size());
}

std::optional<std::string> authorization_address(const Provider& provider,
                                                 std::string_view redirect_uri,
                                                 std::string_view state,
                                                 std::string_view challenge) {
  auto address = url::parse(provider.authorize_url);
  if (!address) return std::nullopt;
  // Joined with one blank each, also between empty scopes.
  std::string scope;
  for (std::size_t i = 0; i < provider.scopes.size(); ++i)
    scope += (i ? " " : "") + provider.scopes[i];
  const platform::FormPairs pairs = {
      {"response_type", "code"},
      {"client_id", provider.client_id},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", scope},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  };
  // A query the provider's address already has stays in front: `a=1` becomes
  // `a=1&response_type=code&...`.
  std::string query = address->query.value_or("");
  if (!query.empty()) query += '&';
  query += platform::form_urlencoded(pairs);
  address->query = std::move(query);
  return address->href();
}

bool forget_pending_sign_in(SignIns& sign_ins, const std::string& origin,
                            const std::string& attempt_id) {
  return take_pending(sign_ins, origin, &attempt_id) != nullptr;
}

void cancel_sign_in(SignIns& sign_ins, std::string_view origin_text) {
  auto origin = origin_of(origin_text);
  if (!origin) return;
  if (auto entry = take_pending(sign_ins, *origin, nullptr)) entry->cancel();
}

std::expected<SignInStatus, std::string> sign_in(SignIns& sign_ins, std::string_view origin_text,
                                                 const Provider& provider,
                                                 const SignInOptions& options) {
  auto origin = https_origin_of(origin_text);
  if (!origin)
    return std::unexpected(fmt::format("{} is not an origin Zelto signs in to", origin_text));
  if (!provider_urls_https(provider))
    return std::unexpected("The provider's sign-in addresses are not https.");
  // A build whose packager registered no OAuth client for the forge: the forge would only show
  // an error page in the browser.
  if (provider.client_id.empty())
    return std::unexpected(fmt::format(
        "This build of Zelto has no sign-in registered for {}. Use an access token instead.",
        std::string_view(*origin).substr(std::string_view("https://").size())));
  auto pkce = make_pkce();
  if (!pkce) return std::unexpected("no random numbers from the system");
  const std::string state = random::uuid_v4_simple();

  // Port 0 lets the system pick a free one. It must be bound before the address is built, as the
  // redirect names the real port.
  auto listener = platform::Listener::bind_loopback(0);
  if (!listener) return std::unexpected(listener.error().message);
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/", listener->port());
  auto address = authorization_address(provider, redirect_uri, state, pkce->challenge);
  if (!address) return std::unexpected("The provider's sign-in addresses are not https.");

  // Registration: the newest attempt of an origin wins, the older one's entry goes and cancels it.
  auto attempt = std::make_shared<Attempt>();
  const std::string attempt_id = random::uuid_v4_simple();
  std::shared_ptr<PendingSignIn> replaced;
  {
    // Weak, so that an entry left in the table does not keep a finished attempt alive; a cancel
    // that comes too late does nothing.
    std::weak_ptr<Attempt> weak = attempt;
    auto entry = std::make_shared<PendingSignIn>(attempt_id, [weak] {
      if (auto a = weak.lock()) a->cancel();
    });
    std::lock_guard lock(sign_ins.pending_mutex);
    auto& slot = sign_ins.pending[*origin];
    replaced = std::exchange(slot, std::move(entry));
  }
  if (replaced) replaced->cancel();
  struct Forget {
    SignIns& sign_ins;
    const std::string& origin;
    const std::string& attempt_id;
    // Runs on every return from here on. The id check keeps it from removing the entry of a newer
    // attempt that replaced this one.
    ~Forget() { forget_pending_sign_in(sign_ins, origin, attempt_id); }
  } forget{sign_ins, *origin, attempt_id};

  if (auto opened = options.open_url(*address); !opened) return std::unexpected(opened.error());

  std::optional<TokenAnswer> tokens;
  {
    // Declared after `forget`: the listener is closed before the entry goes.
    Acceptor acceptor(std::move(*listener), attempt, state, options.connection_deadline,
                      options.max_connections);
    // Declared after `acceptor` and so released before its destructor, which locks the same mutex
    // and joins; an early return below would otherwise deadlock.
    std::unique_lock lock(attempt->mutex);
    const auto deadline = Clock::now() + options.browser_wait;
    // The result is the condition's own value, so an outcome that is there when the time runs out
    // still counts.
    const bool ended = attempt->changed.wait_until(lock, deadline, [&] {
      return attempt->cancelled || attempt->outcome || attempt->accept_failure;
    });
    // A cancel is looked at first and wins over an outcome that came at the same time.
    if (attempt->cancelled) return std::unexpected(std::string(kCancelled));
    if (!ended) return std::unexpected(std::string(kNotFinished));
    attempt->wait_over = true;
    if (attempt->accept_failure) return std::unexpected(*attempt->accept_failure);
    auto outcome = std::move(*attempt->outcome);
    if (outcome.kind == CallbackOutcome::Kind::provider_error)
      return std::unexpected(std::move(outcome.text));
    lock.unlock();

    // The redirect must repeat the one in the authorization address, and the verifier must be the
    // one behind its challenge, or the provider refuses the code.
    platform::FormPairs pairs = {{"grant_type", "authorization_code"},
                                 {"code", std::move(outcome.text)},
                                 {"redirect_uri", redirect_uri},
                                 {"code_verifier", pkce->verifier}};
    // On a thread of its own: a cancel ends the sign-in while the request runs, and its answer is
    // then dropped.
    try {
      // The thread gets copies of the pairs and the provider, because after a cancel it runs on
      // without this call.
      std::thread(request_tokens_for, attempt, std::move(pairs), provider).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    lock.lock();
    // No deadline of its own: the wait ends with a cancel or with whatever answer `request_tokens`
    // gives.
    attempt->changed.wait(lock, [&] { return attempt->cancelled || attempt->tokens; });
    if (attempt->cancelled) return std::unexpected(std::string(kCancelled));
    tokens = std::move(attempt->tokens);
  }
  if (auto* r = std::get_if<Rejected>(&*tokens)) return std::unexpected(r->message);
  if (auto* f = std::get_if<Failed>(&*tokens)) return std::unexpected(f->message);
  const auto& got = std::get<Tokens>(*tokens);

  auto origin_lock = sign_ins.origin_lock(*origin);
  std::lock_guard held(*origin_lock);
  // Taking the entry out is the point of no return: if it is gone, a cancel or a newer attempt got
  // there first and the tokens are dropped; once taken, a later `cancel_sign_in` no longer finds
  // this attempt.
  if (!forget_pending_sign_in(sign_ins, *origin, attempt_id))
    return std::unexpected(std::string(kCancelled));
  auto kept = keep_tokens(sign_ins, got, provider, *origin, std::nullopt);
  if (!kept) return std::unexpected("The sign-in could not be stored.");
  sign_ins.after_sign_ins_change();
  return kept->first;
}

}  // namespace zelto::sign_ins
