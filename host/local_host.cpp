#include "host/local_host.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/login_environment.h"
#include "host/server.h"
#include "host/starter.h"
#include "host/status_delivery.h"
#include "platform/log.h"
#include "platform/open_file_limit.h"
#include "platform/open_files.h"
#include "platform/owner_only_file.h"
#include "platform/process.h"
#include "platform/random.h"

namespace zelto::host {

namespace {

constexpr std::string_view kNoHome = "Could not determine home directory";
constexpr auto kDialConnectLimit = std::chrono::milliseconds(300);
constexpr auto kDialIoLimit = std::chrono::seconds(2);
constexpr auto kGreetingWait = std::chrono::seconds(2);
constexpr auto kGreetingPoll = std::chrono::milliseconds(5);
constexpr auto kStatusRefreshEvery = std::chrono::seconds(3);

IoError invalid_data(std::string text) {
  return IoError{IoErrorKind::invalid_data, std::move(text)};
}

IoError from_error_code(const std::error_code& ec) {
  return IoError{IoErrorKind::other, ec.message()};
}

// Drops program records of terminals where nothing runs any more.
void refresh_program_statuses(HostShared& host) {
  refresh_program_statuses_once(host);
}

void status_refresh_loop(std::weak_ptr<HostShared> weak) {
  for (;;) {
    std::this_thread::sleep_for(kStatusRefreshEvery);
    auto host = weak.lock();
    if (!host) return;
    refresh_program_statuses(*host);
  }
}

// Removes what a write of the endpoint file left when the process was killed between writing its
// temporary file and moving it into place: "host.json.<32 hex digits>.new", which holds a token.
// One that a process holds open is another instance's write in progress, and is left to it.
void remove_stale_endpoint_writes(const std::filesystem::path& endpoint_file) {
  const std::string prefix = endpoint_file.filename().string() + ".";
  const std::string suffix = ".new";
  std::error_code ec;
  std::filesystem::directory_iterator it(endpoint_file.parent_path(), ec);
  if (ec) return;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (name.size() != prefix.size() + 32 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    const std::string_view hex = std::string_view(name).substr(prefix.size(), 32);
    if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    std::error_code stat_ec;
    if (!e.is_regular_file(stat_ec) || platform::file_held_open(e.path())) continue;
    std::filesystem::remove(e.path(), stat_ec);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> zelto_home_dir(bool development) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::unexpected(std::string(kNoHome));
  return std::filesystem::path(home) / (development ? ".zelto-dev" : ".zelto");
}

std::expected<std::filesystem::path, std::string> local_endpoint_file() {
  auto dir = zelto_home_dir(false);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "host.json";
}

std::expected<Endpoint, IoError> read_endpoint_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(IoError{IoErrorKind::other, path.string() + ": " + ec.message()});
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::unexpected(IoError{IoErrorKind::other, path.string() + ": read failed"});
  auto endpoint = json::read<Endpoint>(text.str());
  if (!endpoint) return std::unexpected(invalid_data(std::move(endpoint.error())));
  return std::move(*endpoint);
}

namespace {
constexpr std::uint64_t kMaxNamedConfigPairs = 1024;
}  // namespace

GitCredentialEnv git_credential_env(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& config_count,
                                    const std::optional<std::filesystem::path>& executable) {
  GitCredentialEnv env;
  if (!executable) return env;
  // Digits with one optional leading "+", at most 2^32 - 1; anything else counts as 0.
  std::uint64_t n = 0;
  if (config_count) {
    std::string_view digits = *config_count;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t value = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
    }
    if (ok) n = value;
  }
  env.vars = {
      {"ZELTO_GIT_CREDENTIAL", executable->string()},
      {"GIT_CONFIG_COUNT", std::to_string(n + 1)},
      {fmt::format("GIT_CONFIG_KEY_{}", n), "include.path"},
      {fmt::format("GIT_CONFIG_VALUE_{}", n), (data_dir / "git-credentials.gitconfig").string()},
  };
  env.wslenv.push_back("ZELTO_GIT_CREDENTIAL/p");
  env.wslenv.push_back("GIT_CONFIG_COUNT");
  env.wslenv.push_back(fmt::format("GIT_CONFIG_KEY_{}", n));
  env.wslenv.push_back(fmt::format("GIT_CONFIG_VALUE_{}/p", n));
  // The earlier pairs are named only for a sane count: a huge one would make billions of names.
  for (std::uint64_t i = 0; n <= kMaxNamedConfigPairs && i < n; ++i) {
    env.wslenv.push_back(fmt::format("GIT_CONFIG_KEY_{}", i));
    env.wslenv.push_back(fmt::format("GIT_CONFIG_VALUE_{}", i));
  }
  return env;
}

std::chrono::milliseconds accept_backoff(unsigned failures) {
  if (failures <= 1) return std::chrono::milliseconds(0);
  // 100 ms after the second failure in a row, doubling up to 1 s.
  std::int64_t ms = 100;
  for (unsigned i = 2; i < failures && ms < 1000; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<std::int64_t>(ms, 1000));
}

void accept_loop(platform::Listener listener, std::string token, std::shared_ptr<HostShared> host) {
  unsigned failures = 0;
  for (;;) {
    auto socket = listener.accept();
    if (!socket) {
      ++failures;
      std::this_thread::sleep_for(accept_backoff(failures));
      continue;
    }
    failures = 0;
    const std::uint64_t id = host->next_client_id();
    std::thread(serve_client, std::move(*socket), id, token, host).detach();
  }
}

std::expected<LocalHost, IoError> start_local_host(
    const std::filesystem::path& endpoint_file,
    std::optional<std::filesystem::path> shell_bootstrap_log_dir) {
  const auto data_dir = endpoint_file.parent_path();
  if (data_dir.empty())
    return std::unexpected(invalid_data("the endpoint file lies in no directory"));
  const char* count = std::getenv("GIT_CONFIG_COUNT");
  const auto executable = platform::executable_path();
  auto git_env = git_credential_env(
      data_dir, count ? std::optional<std::string>(count) : std::nullopt, executable);

  spawn_login_environment_warmup();
  if (auto raised = platform::raise_open_file_limit(); !raised) {
    log::target("host")->warn("{}", raised.error().text());
  }

  auto listener = platform::Listener::bind_loopback(0, 128);
  if (!listener) return std::unexpected(std::move(listener.error()));
  const std::uint16_t port = listener->port();

  remove_stale_endpoint_writes(endpoint_file);
  std::string token = random::uuid_v4_simple();
  if (auto ok = write_owner_only_file(endpoint_file, json::to_json(Endpoint{port, token})); !ok) {
    return std::unexpected(from_error_code(ok.error()));  // the listener closes with it
  }

  auto shared = make_host_shared(data_dir, endpoint_file, std::move(shell_bootstrap_log_dir),
                                 std::move(git_env));
  std::thread(accept_loop, std::move(*listener), token, shared).detach();
  std::thread(status_refresh_loop, std::weak_ptr<HostShared>(shared)).detach();

  if (!executable) {
    log::target("host")->warn("could not write the starter: {}",
                              "the path of the running executable is not known");
  } else if (auto ok = write_starter(data_dir, *executable); !ok) {
    log::target("host")->warn("could not write the starter: {}", ok.error());
  }
  return LocalHost{endpoint_file, std::move(token), port, std::move(shared)};
}

void remove_endpoint_file_if_ours(const LocalHost& host) {
  auto endpoint = read_endpoint_file(host.endpoint_file);
  if (!endpoint || endpoint->token != host.token) return;
  std::error_code ec;
  std::filesystem::remove(host.endpoint_file, ec);
}

std::expected<platform::Socket, IoError> dial_local_host(
    const std::filesystem::path& endpoint_file) {
  auto endpoint = read_endpoint_file(endpoint_file);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  auto socket = platform::connect_loopback(endpoint->port, kDialConnectLimit);
  if (!socket) return std::unexpected(std::move(socket.error()));
  if (auto ok = socket->set_write_timeout(kDialIoLimit); !ok) return std::unexpected(ok.error());
  if (auto ok = socket->set_read_timeout(kDialIoLimit); !ok) return std::unexpected(ok.error());
  if (auto ok = socket->write_all(endpoint->token + "\n"); !ok) return std::unexpected(ok.error());

  const auto give_up = std::chrono::steady_clock::now() + kGreetingWait;
  std::array<char, kGreeting.size()> seen{};
  for (;;) {
    auto n = socket->peek(seen);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0 || !std::equal(seen.begin(), seen.begin() + *n, kGreeting.begin())) {
      return std::unexpected(invalid_data("what answers on the port is no Zelto host"));
    }
    if (*n == kGreeting.size()) break;
    if (std::chrono::steady_clock::now() >= give_up) {
      return std::unexpected(
          IoError{IoErrorKind::timed_out, "the Zelto host did not finish its answer"});
    }
    std::this_thread::sleep_for(kGreetingPoll);
  }
  if (auto ok = socket->set_write_timeout(std::nullopt); !ok) return std::unexpected(ok.error());
  if (auto ok = socket->set_read_timeout(std::nullopt); !ok) return std::unexpected(ok.error());
  return std::move(*socket);
}

}  // namespace zelto::host
