#include "host/offered_profiles.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

#include "host/sessions.h"
#include "host/shell_discovery.h"
#include "host/shell_spawner.h"
#include "host/shell_start.h"
#include "platform/random.h"

namespace zelto::host {

namespace {

std::unexpected<HostError> fail(HostErrorCode code, std::string message) {
  return std::unexpected(HostError{code, std::move(message)});
}

// With the offer lock held: the client-table lock is taken only to collect the sinks, and the
// events are queued (which never blocks) while the offer cannot change.
void broadcast_locked(HostShared& host, const std::optional<ProfileOffer>& offer) {
  std::vector<std::shared_ptr<ClientSink>> sinks;
  {
    std::lock_guard lock(host.clients.mutex);
    for (const auto& [id, client] : host.clients.clients) {
      if (client.machine && client.sink) sinks.push_back(client.sink);
    }
  }
  for (const auto& sink : sinks) sink->send_item(offer_event(offer));
}

bool is_existing_folder(const std::string& text) {
  std::error_code ec;
  return !text.empty() && std::filesystem::is_directory(text, ec);
}

}  // namespace

ev::ProfilesOffered offer_event(const std::optional<ProfileOffer>& offer) {
  ev::ProfilesOffered event;
  if (!offer) return event;
  event.names.reserve(offer->profiles.size());
  for (const auto& p : offer->profiles) event.names.push_back(p.name);
  event.default_profile = offer->default_profile;
  return event;
}

void offer_profiles(HostShared& host, std::uint64_t offering_client,
                    std::vector<OfferedProfile> profiles,
                    std::optional<std::string> default_profile) {
  std::lock_guard lock(host.offered.mutex);
  host.offered.offer =
      ProfileOffer{std::move(profiles), std::move(default_profile), offering_client};
  broadcast_locked(host, host.offered.offer);
}

void announce_offer_to_new_client(HostShared& host, const ClientRef& client) {
  if (!client.machine) {
    std::lock_guard lock(host.clients.mutex);
    host.clients.clients[client.client_id] = client;
    return;
  }
  std::lock_guard offer_lock(host.offered.mutex);
  {
    std::lock_guard lock(host.clients.mutex);
    host.clients.clients[client.client_id] = client;
  }
  if (client.sink) client.sink->send_item(offer_event(host.offered.offer));
}

void withdraw_offer_of(HostShared& host, std::uint64_t departing_client) {
  std::lock_guard lock(host.offered.mutex);
  if (!host.offered.offer || host.offered.offer->offering_client != departing_client) return;
  host.offered.offer.reset();
  broadcast_locked(host, host.offered.offer);
}

void broadcast_offer(HostShared& host) {
  std::lock_guard lock(host.offered.mutex);
  broadcast_locked(host, host.offered.offer);
}

std::expected<resp::Started, HostError> start_offered_shell(HostShared& host,
                                                            const ClientRef& sender,
                                                            const req::StartShell& request) {
  if (!sender.machine) {
    return fail(HostErrorCode::invalidRequest, "A shell of this machine is started by PtySpawn");
  }

  // A copy: whatever happens to the offer after this does not touch the start.
  OfferedProfile chosen;
  {
    std::lock_guard lock(host.offered.mutex);
    const auto& offer = host.offered.offer;
    if (!offer || offer->profiles.empty()) {
      return fail(HostErrorCode::newShellsOff, "This machine lets others open no new shells");
    }
    std::optional<std::string> wanted = request.profile ? request.profile : offer->default_profile;
    const OfferedProfile* found = nullptr;
    if (wanted) {
      for (const auto& p : offer->profiles) {
        if (p.name == *wanted) {
          found = &p;
          break;
        }
      }
      if (!found) {
        return fail(HostErrorCode::invalidRequest, "This machine offers no profile of that name");
      }
    } else {
      found = &offer->profiles.front();
    }
    chosen = *found;
  }

  auto folder = check_integration_version(host.data_dir, chosen.integration_version);
  if (!folder) return std::unexpected(folder.error());

  ShellProfile profile = std::move(chosen.profile);
  if (!profile.env) profile.env.emplace();
  (*profile.env)["ZELTO_SESSION_TOKEN"] = random::uuid_v4_simple();
  // A folder that is not there (or is a file) is no failure: the profile's own folder stays.
  if (request.working_dir && is_existing_folder(*request.working_dir)) {
    profile.working_dir = *request.working_dir;
  }

  SpawnOptions options;
  options.terminal_id = random::uuid_v4();
  options.size = TerminalSize{80, 24};
  options.profile = std::move(profile);
  options.integration_version = chosen.integration_version;

  // Only the asking client and its machine: the session's home is that machine and it starts
  // without an owner.
  SpawnRequester requester{sender, std::nullopt};
  auto spawned = spawn_shell(host, options, *folder, requester, host.endpoint_file);
  if (!spawned) return std::unexpected(spawned.error());
  if (std::holds_alternative<SpawnAlreadyRunning>(*spawned)) {
    return fail(HostErrorCode::spawnFailed, "A shell already runs under a new id");
  }
  return resp::Started{options.terminal_id};
}

}  // namespace zelto::host
