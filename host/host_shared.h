#pragma once
// The host-wide state every client thread shares. Each area keeps its own member behind its own
// lock, so an area grows without touching the others.
//
// Lock order: the session table before a session's own lock, before a reader's credit lock; the
// offered profiles before the client registry. The session-list subscribers, the path watches and
// the status hub are taken alone. Events and output are queued to clients while a session's lock
// is held; the client queues never block.
#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/clients.h"
#include "host/session_watchdog.h"
#include "platform/socket.h"

namespace zelto::host {

// One window of one client. Labels are only ever compared together with the client id.
struct WindowKey {
  std::string window;
  std::uint64_t client_id = 0;
  friend auto operator<=>(const WindowKey&, const WindowKey&) = default;
  friend bool operator==(const WindowKey&, const WindowKey&) = default;
};

// A running session's entry; the sessions module defines it.
struct SessionEntry;

// The host's sessions and what it knows to be gone.
struct SessionTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SessionEntry>> sessions;
  std::set<WindowKey> closed_windows;
  std::set<std::uint64_t> departed_clients;
  std::set<std::string> departed_machines;
};

// Clients that asked (with listSessions) to hear of the next change of the session list.
struct SessionListSubscribers {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ClientSink>> subscribers;
};

// A question handed to its answering client and not answered yet.
struct PendingAsk {
  std::optional<std::string> prompt_session;
  std::uint64_t asking_client = 0;
  std::uint64_t answering_client = 0;
  std::uint64_t request_id = 0;
};

// One mutex over the connected clients and the question-routing state.
struct ClientRegistry {
  std::mutex mutex;
  std::map<std::uint64_t, ClientRef> clients;
  std::map<std::string, std::uint64_t> prompt_owners;
  std::map<std::uint64_t, PendingAsk> pending_asks;
  std::uint64_t relay_counter = 0;
  // Local connections past their token line whose hello is not handled yet. A question for this
  // machine waits for them (`opened` is signalled as each leaves), so it cannot miss an
  // application that has sent its hello but is not in the table yet.
  std::set<std::uint64_t> opening;
  std::condition_variable opened;
};

// Program-status followers and status sharing for paired machines.
struct StatusHub {
  std::mutex mutex;
  std::map<std::uint64_t, ClientRef> followers;
  std::uint64_t sharing = 0;  // the client that turned sharing on; 0: off
};

class PathWatch;  // host/session_files.h

// The path watches of all clients, by (client id, watch number).
struct PathWatchRegistry {
  std::mutex mutex;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<PathWatch>> watches;
};

// The window clean-up threads that are still ending sessions of a departure.
struct WindowCleanups {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

// The shells hung up and given their grace, whose sessions may still have processes to end.
struct ShellEndings {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

// What git in shells and runs needs to find the sign-ins' credential helper: the variables in
// order, and the entries that carry them across WSLENV.
struct GitCredentialEnv {
  std::vector<std::pair<std::string, std::string>> vars;
  std::vector<std::string> wslenv;
};

// The profiles this machine offers to paired machines, at most one offer at a time. Its lock comes
// before the client registry's.
struct ProfileOffer {
  std::vector<OfferedProfile> profiles;
  std::optional<std::string> default_profile;
  std::uint64_t offering_client = 0;
};
struct OfferedProfiles {
  std::mutex mutex;
  std::optional<ProfileOffer> offer;  // none until a client of this machine offers
};

// Runs one request; tests put a slower one in place to see how a connection spreads its work.
using Dispatcher = std::function<Reply(struct HostShared&, const ClientRef&, const Request&)>;

// Shared by pointer (make_host_shared); a session's threads keep the host alive while they run.
struct HostShared : std::enable_shared_from_this<HostShared> {
  std::filesystem::path data_dir;
  std::filesystem::path endpoint_file;
  std::optional<std::filesystem::path> shell_bootstrap_log_dir;
  GitCredentialEnv git_credential_env;

  SessionTable sessions;
  SessionListSubscribers session_list_subscribers;
  ClientRegistry clients;
  StatusHub status;
  PathWatchRegistry path_watches;
  WindowCleanups cleanups;
  ShellEndings shell_endings;
  OfferedProfiles offered;
  SessionWatchdog watchdog;  // told each shell session, so a crash of the application ends them

  Dispatcher dispatcher;  // dispatch_request unless a test says otherwise

  // Local connections that have not presented their token yet, oldest first. Past a cap the oldest
  // is cut: a real client sends its token at once, so it is never the oldest for long.
  struct Tokenless {
    std::mutex mutex;
    std::list<platform::Socket*> waiting;  // each entry lives on its connection thread's stack
  } tokenless;

  // Ids of client connections, local and paired machines' alike, from 1.
  std::atomic<std::uint64_t> client_ids{1};
  std::uint64_t next_client_id() { return client_ids.fetch_add(1); }
};

// A fresh host state with empty tables and the real dispatcher.
std::shared_ptr<HostShared> make_host_shared(std::filesystem::path data_dir,
                                             std::filesystem::path endpoint_file,
                                             std::optional<std::filesystem::path> log_dir,
                                             GitCredentialEnv git_env);

}  // namespace zelto::host
