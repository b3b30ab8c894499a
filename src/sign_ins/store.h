#pragma once
// The sign-in store: OAuth sign-ins made with a provider and credentials the user typed and asked
// to keep. What a sign-in is (its provider or typed user name, when its token runs out) lives in
// "sign-ins.json" (0600); its tokens live in the Secret Service as "{key}#access" and
// "{key}#refresh". When the keyring refuses the tokens, the sign-in is kept with them in memory for
// this run only and is left out of the file.
//
// Lock order, outermost first: a key's origin lock (held by tasks on the blocking pool across
// keyring calls and token requests), the change lock, the save lock, the map's mutex. The map's
// mutex is never held across a keyring call, a file write or a wait.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/desktop/secret_store.h"

namespace zelto::sign_ins {

using Json = nlohmann::json;

// An OAuth provider as the front end describes it.
struct Provider {
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;  // absent for public clients
  std::vector<std::string> scopes;
  std::string username;  // handed to git with the token

  bool operator==(const Provider&) const = default;
};

// A provider from JSON ("authorizeUrl", "tokenUrl", "clientId", optional "clientSecret",
// "scopes", "username"; other members ignored); none when a required member is missing or of
// another type.
std::optional<Provider> provider_from_json(const Json& value);
// Both of the provider's addresses parse as https URLs.
bool provider_urls_https(const Provider& provider);

struct TypedUser {
  std::string username;
  bool operator==(const TypedUser&) const = default;
};

struct SignIn {
  std::variant<Provider, TypedUser> made_by;
  std::optional<std::uint64_t> expires_at;  // seconds since 1970; OAuth sign-ins only

  const Provider* provider() const { return std::get_if<Provider>(&made_by); }
  const TypedUser* typed() const { return std::get_if<TypedUser>(&made_by); }
  bool operator==(const SignIn&) const = default;
};

// The user name a sign-in gives git: the typed one, or the provider's.
const std::string& sign_in_username(const SignIn& sign_in);

// Tokens of a sign-in the keyring refused.
struct MemorySecrets {
  std::string access;
  std::optional<std::string> refresh;
};

struct StoreEntry {
  SignIn sign_in;
  std::optional<MemorySecrets> in_memory;
};

// What the front end sees of a sign-in.
struct SignInStatus {
  std::string origin;
  std::optional<std::string> username;  // the typed user name; none for OAuth
  bool persistent = true;
  bool operator==(const SignInStatus&) const = default;
};
Json to_json(const SignInStatus& status);
Json to_json(const std::vector<SignInStatus>& statuses);

std::string access_secret_name(std::string_view key);
std::string refresh_secret_name(std::string_view key);

// The text of "sign-ins.json" for these persistent sign-ins.
std::string render_sign_ins_file(const std::map<std::string, SignIn>& sign_ins);

// Seconds since 1970 from the system clock, 0 before 1970.
std::uint64_t system_now();

// The folder of "sign-ins.json": `~/.zelto`, or without a home folder "zelto-" and 32 hex digits
// in the temporary folder, made owner-only (an error is logged when that fails; the path is used
// all the same).
std::filesystem::path sign_ins_folder();

// A sign-in under way (the OAuth flow defines it).
struct PendingSignIn;

class SignIns {
 public:
  using ChangeCallback = std::function<void(const std::vector<SignInStatus>&)>;
  using Clock = std::function<std::uint64_t()>;

  // Loads "sign-ins.json" of the folder: entries that do not read, or are not sign-ins this
  // application makes, are left out with a warning; a file that is not one JSON object (or not
  // UTF-8) loads nothing and is first kept as "sign-ins.json.unreadable".
  SignIns(std::filesystem::path folder, platform::SecretStore secrets, ChangeCallback on_change,
          Clock now = system_now);
  SignIns(const SignIns&) = delete;
  SignIns& operator=(const SignIns&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& store_path() const { return store_path_; }
  const platform::SecretStore& secrets() const { return secrets_; }
  std::uint64_t now() const { return now_(); }

  // Stores the sign-in under the key, replacing any earlier one: the tokens go to the keyring, or
  // stay in memory when it refuses them (then neither secret is left there). Rewrites the file.
  // Answers whether the tokens are in the keyring. Blocking.
  bool save_sign_in(const std::string& key, SignIn sign_in, const std::string& access,
                    const std::optional<std::string>& refresh);
  // Writes the persistent entries to the file; a failure is logged. Blocking.
  void write_sign_ins_file();
  std::vector<SignInStatus> list_sign_ins() const;
  // The key's lock, the same one for the whole run.
  std::shared_ptr<std::mutex> origin_lock(const std::string& key);
  // The sign-in and its access token (`read_access_secret`); runs the change step when the read
  // removed the sign-in because its secret was gone. Blocking.
  std::optional<std::pair<SignIn, std::string>> read_secret_blocking(const std::string& key);
  // After every change of the sign-ins: git's include file, then the change callback.
  void after_sign_ins_change();

  // The map, each call under its mutex.
  bool store_has_sign_in(const std::string& key) const;
  std::optional<StoreEntry> entry(const std::string& key) const;
  bool erase_entry(const std::string& key);

  // Sign-ins under way, keyed by origin.
  std::mutex pending_mutex;
  std::map<std::string, std::shared_ptr<PendingSignIn>> pending;

 private:
  std::filesystem::path folder_;
  std::filesystem::path store_path_;
  platform::SecretStore secrets_;
  ChangeCallback on_change_;
  Clock now_;

  mutable std::mutex map_mutex_;
  std::map<std::string, StoreEntry> map_;
  std::mutex save_mutex_;
  std::mutex change_mutex_;
  std::mutex locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace zelto::sign_ins
