#pragma once
// This machine's host: the data folder, the loopback listener with its token, the endpoint file
// `host.json` that tells local clients where to knock, the accept thread and the status-refresh
// thread; and the client side of finding the host (reading the endpoint file, dialing).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/host_shared.h"
#include "platform/socket.h"

namespace zelto::host {

// The data folder: ".zelto" in the user's home folder (".zelto-dev" for development), or the text
// "Could not determine home directory".
std::expected<std::filesystem::path, std::string> zelto_home_dir(bool development = false);
// `host.json` in the data folder (never the development one).
std::expected<std::filesystem::path, std::string> local_endpoint_file();

// The endpoint file's content.
struct Endpoint {
  std::uint16_t port = 0;
  std::string token;  // 32 lower-case hexadecimal digits
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

std::expected<Endpoint, IoError> read_endpoint_file(const std::filesystem::path& path);

// What the application keeps of the host it started.
struct LocalHost {
  std::filesystem::path endpoint_file;
  std::string token;
  std::uint16_t port = 0;
  std::shared_ptr<HostShared> shared;  // also holds the client-id counter
};

// Binds 127.0.0.1 on a port the system chooses, writes the endpoint file owner-only, starts the
// accept and status-refresh threads and writes the starter script. There is no stop: the host
// lives as long as the process.
std::expected<LocalHost, IoError> start_local_host(
    const std::filesystem::path& endpoint_file,
    std::optional<std::filesystem::path> shell_bootstrap_log_dir);

// Deletes the endpoint file when it still holds this host's token (a later instance keeps its own).
void remove_endpoint_file_if_ours(const LocalHost& host);

// Connects to the host the endpoint file names and presents the token. On success the greeting
// has been seen but not consumed, and the socket has no time limits.
std::expected<platform::Socket, IoError> dial_local_host(
    const std::filesystem::path& endpoint_file);

// The pause before accepting again after `failures` accepts in a row failed (none after the first:
// a single failure is usually one aborted connection). Grows to 1 s so running out of descriptors
// does not spin a core.
std::chrono::milliseconds accept_backoff(unsigned failures);

// The accept thread's body: one connection thread per accepted client, ids from the host's
// counter.
void accept_loop(platform::Listener listener, std::string token, std::shared_ptr<HostShared> host);

// The git-credential environment for shells and runs: the helper's executable, and one more
// GIT_CONFIG include of the sign-ins' gitconfig after the `config_count` entries already set.
// Empty when the executable's path is not known.
GitCredentialEnv git_credential_env(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& config_count,
                                    const std::optional<std::filesystem::path>& executable);

}  // namespace zelto::host

namespace zelto::json {
template <>
struct Describe<host::Endpoint> {
  using T = host::Endpoint;
  static constexpr std::string_view name = "Endpoint";
  static constexpr auto fields = std::tuple{field("port", &T::port), field("token", &T::token)};
};
}  // namespace zelto::json
