/*
 * Turns the updater's configuration into feed requests and package downloads. check_feed builds
 * the address, fetches it and passes status and body to read_feed_answer, which does no network
 * access and yields an update, none, or an error text. A PendingUpdate from there goes to
 * download_package, which hands out the bytes only once their signature has verified against the
 * configured key.
 */
#include "src/updater/service.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/process_environment.h"
#include "src/updater/minisign.h"
#include "src/updater/version.h"
#include "zelto_updater_settings.h"

namespace zelto::updater {

namespace {

platform::GetOptions get_options(const UpdaterConfig& config) {
  platform::GetOptions options;
  options.ca_file = config.ca_file;
  options.stall_limit = config.stall_limit;
  return options;
}

std::string_view arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// A JSON null counts as absent. An absent optional member gives an empty string, but a member of
// another type is an error even when it is optional: "notes": 5 fails the whole answer.
std::expected<std::string, std::string> string_member(const nlohmann::json& object,
                                                      std::string_view name, bool required) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    if (required) return std::unexpected(fmt::format("the feed's `{}` is missing", name));
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(fmt::format("the feed's `{}` is not text", name));
  return it->get<std::string>();
}

}  // namespace

UpdaterConfig updater_config_from_environment() {
  UpdaterConfig config;
  config.base_url = ZELTO_UPDATE_URL;
  config.public_key = ZELTO_UPDATE_PUBKEY;
  config.package_type = ZELTO_PACKAGE_TYPE;
  // A variable that is set but empty leaves the build's value in place, so the environment can
  // replace a setting but not blank it.
  if (auto v = platform::env_value("ZELTO_UPDATE_BASE_URL"); v && !v->empty()) config.base_url = *v;
  if (auto v = platform::env_value("ZELTO_UPDATE_PUBKEY"); v && !v->empty()) config.public_key = *v;
  if (auto v = platform::env_value("ZELTO_UPDATE_CA_FILE"); v && !v->empty()) config.ca_file = *v;
  return config;
}

std::string_view platform_key() {
  // Static, so the returned view stays valid for callers such as the lookup in read_feed_answer.
  static const std::string key = "linux-" + std::string(arch());
  return key;
}

std::string feed_url(const UpdaterConfig& config, bool prerelease,
                     std::string_view current_version) {
  // A view is trimmed, so `config` stays as it was. Without this, a base ending in a slash would
  // give a double slash before "update". The result then ends like
  // /update/release/linux/x86_64/executable/1.2.0.
  std::string_view base = config.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // A build without a package type still asks the feed of the one package there is.
  const std::string type = config.package_type.empty() ? "executable" : config.package_type;
  return fmt::format("{}/update/{}/linux/{}/{}/{}", base, prerelease ? "prerelease" : "release",
                     arch(), type, current_version);
}

// Three outcomes: an error text, an empty optional when there is nothing newer, or a filled
// update. Members are checked in order and the first problem found is the one reported.
std::expected<std::optional<PendingUpdate>, std::string> read_feed_answer(
    long status, std::string_view body, std::string_view current_version) {
  if (status == 204) return std::optional<PendingUpdate>();
  if (status != 200)
    return std::unexpected(fmt::format("the feed answered with status {}", status));
  // With exceptions turned off, malformed text comes back as a discarded value, tested next.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return std::unexpected(std::string("the feed's answer is not a JSON object"));
  PendingUpdate update;
  auto version = string_member(doc, "version", true);
  if (!version) return std::unexpected(version.error());
  update.version = *version;
  auto found = parse_semver(update.version);
  if (!found)
    return std::unexpected(
        fmt::format("the feed's version {} is not a semantic version", update.version));
  auto current = parse_semver(current_version);
  if (!current)
    return std::unexpected(
        fmt::format("the running version {} is not a semantic version", current_version));
  // An equal or lower version ends here, before the rest is read: with 1.2.0 running, an answer
  // offering 1.2.0 without any `platforms` means no update, not an error.
  if (precedence(*found, *current) != std::strong_ordering::greater)
    return std::optional<PendingUpdate>();
  auto notes = string_member(doc, "notes", false);
  auto date = string_member(doc, "pub_date", false);
  if (!notes) return std::unexpected(notes.error());
  if (!date) return std::unexpected(date.error());
  update.notes = *notes;
  update.pub_date = *date;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(std::string("the feed's `platforms` is missing"));
  // The key must match exactly, so a feed that lists only "linux-aarch64" is an error on x86_64
  // rather than no update.
  auto entry = platforms->find(platform_key());
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(fmt::format("the feed has no package for {}", platform_key()));
  auto url = string_member(*entry, "url", true);
  if (!url) return std::unexpected(url.error());
  auto signature = string_member(*entry, "signature", true);
  if (!signature) return std::unexpected(signature.error());
  if (!url->starts_with("https://"))
    return std::unexpected(fmt::format("the package address is not https: {}", *url));
  update.url = *url;
  update.signature = *signature;
  return std::optional<PendingUpdate>(std::move(update));
}

std::expected<std::optional<PendingUpdate>, std::string> check_feed(
    const UpdaterConfig& config, bool prerelease, std::string_view current_version) {
  auto answer =
      platform::get_https(feed_url(config, prerelease, current_version), get_options(config));
  // Only a request that got no answer fails here; an unwelcome HTTP status is judged by
  // read_feed_answer.
  if (!answer) return std::unexpected(answer.error());
  return read_feed_answer(answer->status, answer->body, current_version);
}

std::expected<std::shared_ptr<const std::string>, std::string> download_package(
    const UpdaterConfig& config, const PendingUpdate& update) {
  // The key first: without one nothing downloaded could be trusted.
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  auto answer = platform::get_https(update.url, get_options(config));
  if (!answer) return std::unexpected(answer.error());
  // Any 2xx status passes here, unlike the feed, where 200 alone carries an update.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(fmt::format("Download request failed with status: {}", answer->status));
  // The check runs on the very buffer that is moved into the result below, so the bytes handed out
  // are the bytes verified. Holders then share that one constant copy.
  if (auto verified = verify_minisign(answer->body, update.signature, *key); !verified)
    return std::unexpected(verified.error());
  return std::make_shared<const std::string>(std::move(answer->body));
}

}  // namespace zelto::updater
