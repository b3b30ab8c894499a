#pragma once
// The update feed and the package download. The feed lives at
// <base>/update/{release|prerelease}/linux/<arch>/<package type>/<current version>; it answers 204
// when there is nothing newer, or 200 with {version, notes, pub_date, platforms: {"linux-<arch>":
// {url, signature}}}. A package is the new executable, signed with minisign.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::updater {

struct UpdaterConfig {
  std::string base_url;      // empty: this build has no update feed and never looks for updates
  std::string public_key;    // base64 of the minisign public key file
  std::string ca_file;       // empty: the system's certificates
  std::string package_type;  // "executable", or empty when this build is not installable
  std::chrono::seconds stall_limit{60};
};

// The build's settings with ZELTO_UPDATE_BASE_URL, ZELTO_UPDATE_PUBKEY and ZELTO_UPDATE_CA_FILE
// over them.
UpdaterConfig updater_config_from_environment();

// The update a check found.
struct PendingUpdate {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// "linux-x86_64" on this build's processor.
std::string_view platform_key();
std::string feed_url(const UpdaterConfig& config, bool prerelease,
                     std::string_view current_version);

// The feed's answer read: an update newer than `current_version`, none, or what is wrong with it.
std::expected<std::optional<PendingUpdate>, std::string> read_feed_answer(
    long status, std::string_view body, std::string_view current_version);

// Asks the feed of the channel.
std::expected<std::optional<PendingUpdate>, std::string> check_feed(
    const UpdaterConfig& config, bool prerelease, std::string_view current_version);

// Downloads the package and checks its signature against the configured key.
std::expected<std::shared_ptr<const std::string>, std::string> download_package(
    const UpdaterConfig& config, const PendingUpdate& update);

}  // namespace zelto::updater
