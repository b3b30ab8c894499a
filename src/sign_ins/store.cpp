/*
 * Keeps the sign-ins in a map and mirrors them to a JSON file, while their tokens go to the
 * keyring under names derived from the same key. The constructor fills the map from the file,
 * dropping entries that fail its checks; save_sign_in writes the secrets first, then the map, then
 * the file. An entry with in_memory set carries its tokens in this process and is skipped by the
 * file. Telling git and the front end is a separate step, after_sign_ins_change, which saving does
 * not run itself.
 */
#include "src/sign_ins/store.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "host/local_host.h"
#include "platform/log.h"
#include "platform/owner_only_file.h"
#include "platform/private_folder.h"
#include "platform/random.h"
#include "src/sign_ins/git_config.h"
#include "src/sign_ins/tokens.h"
#include "src/sign_ins/url.h"

namespace zelto::sign_ins {

namespace {

using Ordered = nlohmann::ordered_json;

constexpr int kMaxDepth = 128;

std::shared_ptr<spdlog::logger> store_log() {
  return log::target("zelto_lib::sign_ins::store");
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One entry of the file; none when it is not of either form.
std::optional<SignIn> sign_in_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  SignIn sign_in;
  auto provider = value.find("provider");
  std::optional<Provider> made;
  if (provider != value.end()) made = provider_from_json(*provider);
  // A readable provider wins over a "username" beside it. A provider that does not read falls
  // through to the typed form, so the entry is lost only if that is missing too.
  if (made) {
    sign_in.made_by = std::move(*made);
  } else if (auto username = text_member(value, "username")) {
    sign_in.made_by = TypedUser{std::move(*username)};
  } else {
    return std::nullopt;
  }
  if (auto expires = value.find("expiresAt"); expires != value.end() && !expires->is_null()) {
    // JSON integers without a sign parse as unsigned, so 1700000000 passes while -1, 1.5 and
    // "1700000000" reject the whole entry.
    if (!expires->is_number_unsigned()) return std::nullopt;
    sign_in.expires_at = expires->get<std::uint64_t>();
  }
  return sign_in;
}

bool is_sign_in_we_make(const std::string& key, const SignIn& sign_in) {
  if (sign_in.typed()) return canonical_origin(key).has_value();
  return https_origin_of(key) == key && provider_urls_https(*sign_in.provider());
}

// The file's text as one JSON object, at most 128 levels deep; none when it is not.
std::optional<Json> parse_object(const std::string& text) {
  try {
    // The parser reports depth 0 for the outermost container, so depths 0 to 127 pass and the
    // 129th nested one throws. The throw leaves the parse at once and the catch below turns it
    // into none.
    auto depth_check = [](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start ||
           event == Json::parse_event_t::array_start) &&
          depth >= kMaxDepth)
        throw std::runtime_error("nested too deeply");
      return true;
    };
    Json doc = Json::parse(text, depth_check);
    if (!doc.is_object()) return std::nullopt;
    return doc;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Ordered provider_to_json(const Provider& p) {
  Ordered out = Ordered::object();
  out["authorizeUrl"] = p.authorize_url;
  out["tokenUrl"] = p.token_url;
  out["clientId"] = p.client_id;
  if (p.client_secret) out["clientSecret"] = *p.client_secret;
  out["scopes"] = p.scopes;
  out["username"] = p.username;
  return out;
}

}  // namespace

std::optional<Provider> provider_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Provider p;
  auto authorize = text_member(value, "authorizeUrl");
  auto token = text_member(value, "tokenUrl");
  auto client = text_member(value, "clientId");
  auto username = text_member(value, "username");
  auto scopes = value.find("scopes");
  if (!authorize || !token || !client || !username || scopes == value.end() || !scopes->is_array())
    return std::nullopt;
  // One scope that is not text rejects the provider as a whole; an empty array is accepted.
  for (const auto& scope : *scopes) {
    if (!scope.is_string()) return std::nullopt;
    p.scopes.push_back(scope.get<std::string>());
  }
  // A null secret counts as absent, which matches provider_to_json leaving the member out for a
  // public client.
  if (auto secret = value.find("clientSecret"); secret != value.end() && !secret->is_null()) {
    if (!secret->is_string()) return std::nullopt;
    p.client_secret = secret->get<std::string>();
  }
  p.authorize_url = std::move(*authorize);
  p.token_url = std::move(*token);
  p.client_id = std::move(*client);
  p.username = std::move(*username);
  return p;
}

bool provider_urls_https(const Provider& provider) {
  auto https = [](const std::string& text) {
    auto url = url::parse(text);
    return url && url->scheme == "https";
  };
  return https(provider.authorize_url) && https(provider.token_url);
}

// The provider is dereferenced without a test because made_by holds one of just two alternatives,
// so a sign-in that is not typed has a provider.
const std::string& sign_in_username(const SignIn& sign_in) {
  if (const auto* typed = sign_in.typed()) return typed->username;
  return sign_in.provider()->username;
}

Json to_json(const SignInStatus& status) {
  return Json{{"origin", status.origin},
              {"username", status.username ? Json(*status.username) : Json(nullptr)},
              {"persistent", status.persistent}};
}

Json to_json(const std::vector<SignInStatus>& statuses) {
  Json out = Json::array();
  for (const auto& s : statuses) out.push_back(to_json(s));
  return out;
}

// A canonical origin has no "#", so the suffix cannot run together with the key, and the two
// secrets of one key never share a name. Changing a suffix would orphan the tokens already stored.
std::string access_secret_name(std::string_view key) {
  return std::string(key) + "#access";
}
std::string refresh_secret_name(std::string_view key) {
  return std::string(key) + "#refresh";
}

// The map yields its keys in sorted order and the ordered JSON keeps members as inserted, so equal
// sign-ins give equal text. Tokens are not part of SignIn and so do not reach the file; a
// provider's client secret does.
std::string render_sign_ins_file(const std::map<std::string, SignIn>& sign_ins) {
  Ordered doc = Ordered::object();
  for (const auto& [key, sign_in] : sign_ins) {
    Ordered entry = Ordered::object();
    if (const auto* provider = sign_in.provider()) {
      entry["provider"] = provider_to_json(*provider);
    } else {
      entry["username"] = sign_in.typed()->username;
    }
    if (sign_in.expires_at) entry["expiresAt"] = *sign_in.expires_at;
    doc[key] = std::move(entry);
  }
  return doc.dump(2);
}

std::uint64_t system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::filesystem::path sign_ins_folder() {
  if (auto home = host::zelto_home_dir(false)) return *home;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The random part gives each run without a home its own folder, so sign-ins saved there are not
  // found again by the next run.
  auto folder = temp / ("zelto-" + random::uuid_v4_simple());
  if (auto made = platform::create_private_folder(folder); !made) {
    log::target("zelto_lib::sign_ins")
        ->error("no home for the sign-ins of this run: {}", made.error().message());
  }
  return folder;
}

SignIns::SignIns(std::filesystem::path folder, platform::SecretStore secrets,
                 ChangeCallback on_change, Clock now)
    : folder_(std::move(folder)),
      store_path_(folder_ / "sign-ins.json"),
      secrets_(std::move(secrets)),
      on_change_(std::move(on_change)),
      now_(std::move(now)) {
  // A file that cannot be opened, as when none was written yet, means an empty store and no
  // warning. No mutex is taken here because no other thread can hold the object while it is being
  // constructed.
  std::ifstream in(store_path_, std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return;
  std::string text = buffer.str();
  auto doc = parse_object(text);
  if (!doc) {
    // Kept aside so that the next save cannot destroy what the user may still want.
    auto aside = store_path_;
    aside += ".unreadable";
    auto kept = write_owner_only_file(aside, text);
    store_log()->warn("{} is not a file of sign-ins; {}, starting with no sign-ins",
                      store_path_.string(),
                      kept ? fmt::format("kept as {}", aside.string())
                           : fmt::format("it could not be kept: {}", kept.error().message()));
    return;
  }
  for (const auto& [key, value] : doc->items()) {
    auto sign_in = sign_in_from_json(value);
    if (!sign_in || !is_sign_in_we_make(key, *sign_in)) {
      store_log()->warn("{}: not a sign-in Zelto makes; left out", key);
      continue;
    }
    // Loaded entries start without in_memory, which marks them persistent. The keyring is not
    // asked here; a missing access token is noticed when the sign-in is first read.
    map_.emplace(key, StoreEntry{std::move(*sign_in), std::nullopt});
  }
}

bool SignIns::save_sign_in(const std::string& key, SignIn sign_in, const std::string& access,
                           const std::optional<std::string>& refresh) {
  bool stored = false;
  if (secrets_.write(access_secret_name(key), access)) {
    // Without a new refresh token an older one under this key must go, or a later renewal would
    // pair it with a sign-in it does not belong to.
    if (!refresh) {
      (void)secrets_.remove(refresh_secret_name(key));
      stored = true;
    } else {
      stored = secrets_.write(refresh_secret_name(key), *refresh).has_value();
    }
  }
  std::optional<MemorySecrets> in_memory;
  // The tokens are kept in the keyring together or not at all. If the access token was written but
  // the refresh token refused, both are removed and both stay in memory.
  if (!stored) {
    (void)secrets_.remove(access_secret_name(key));
    (void)secrets_.remove(refresh_secret_name(key));
    in_memory = MemorySecrets{access, refresh};
  }
  {
    // The scope ends before the file is written because write_sign_ins_file locks the map's mutex
    // itself, and a std::mutex cannot be locked again by its holder.
    std::lock_guard lock(map_mutex_);
    map_.insert_or_assign(key, StoreEntry{std::move(sign_in), std::move(in_memory)});
  }
  write_sign_ins_file();
  return stored;
}

void SignIns::write_sign_ins_file() {
  // Held from the snapshot to the end of the write, so that a slower thread cannot put an older
  // snapshot over a newer file.
  std::lock_guard save(save_mutex_);
  std::map<std::string, SignIn> persistent;
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [key, entry] : map_)
      if (!entry.in_memory) persistent.emplace(key, entry.sign_in);
  }
  if (auto written = write_owner_only_file(store_path_, render_sign_ins_file(persistent));
      !written) {
    store_log()->error("cannot write {}: {}", store_path_.string(), written.error().message());
  }
}

std::vector<SignInStatus> SignIns::list_sign_ins() const {
  std::lock_guard lock(map_mutex_);
  std::vector<SignInStatus> out;
  for (const auto& [key, entry] : map_) {
    SignInStatus status{key, std::nullopt, !entry.in_memory.has_value()};
    if (const auto* typed = entry.sign_in.typed()) status.username = typed->username;
    out.push_back(std::move(status));
  }
  return out;
}

std::shared_ptr<std::mutex> SignIns::origin_lock(const std::string& key) {
  std::lock_guard lock(locks_mutex_);
  // The first request for a key creates an empty slot, which is then filled. Slots are not erased:
  // a fresh mutex for a key whose old one is still held would let two tasks in at once.
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::optional<std::pair<SignIn, std::string>> SignIns::read_secret_blocking(
    const std::string& key) {
  // Comparing before and after tells a removed sign-in from a keyring that merely failed to
  // answer. In the second case the entry is still there and nobody is notified.
  bool had = store_has_sign_in(key);
  auto read = read_access_secret(*this, key);
  if (!read && had && !store_has_sign_in(key)) after_sign_ins_change();
  return read;
}

void SignIns::after_sign_ins_change() {
  // The lock covers both steps, so listeners get the lists in the order the changes were handled.
  // The callback runs under it and must not call this method again on the same thread.
  std::lock_guard change(change_mutex_);
  write_git_credentials_config(*this);
  if (!on_change_) return;
  try {
    on_change_(list_sign_ins());
  } catch (const std::exception&) {
    // A window that cannot take the event changes nothing here.
  }
}

bool SignIns::store_has_sign_in(const std::string& key) const {
  std::lock_guard lock(map_mutex_);
  return map_.contains(key);
}

// Returns a copy, so callers can go on to slow keyring calls without the map's mutex; the copy may
// be outdated by then unless they hold the key's origin lock.
std::optional<StoreEntry> SignIns::entry(const std::string& key) const {
  std::lock_guard lock(map_mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

bool SignIns::erase_entry(const std::string& key) {
  std::lock_guard lock(map_mutex_);
  return map_.erase(key) > 0;
}

}  // namespace zelto::sign_ins
