#pragma once
// The managed state through which every terminal and host command reaches a terminal host: this
// machine's connection (opened on first use), the paired machines' entries, the client tables and
// the relay state shared with every connection's sink.
//
// Lock order: connect lock, then slot lock. Every other lock (slot, paired machines, each client
// table, output streams, path watches) is held only for its own look-up or change; none is held
// while waiting for a host, emitting an event or sending on a channel.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "src/host_client/command_error.h"
#include "src/host_client/connection.h"
#include "src/host_client/output_relay.h"
#include "src/host_client/routes.h"
#include "src/host_client/windows.h"

namespace zelto::hosts {

// How a paired machine was reached.
enum class Way { direct, relay };

struct RemoteEntry {
  std::vector<std::string> offered_profiles;  // the offered default first
  std::shared_ptr<std::mutex> dial_lock = std::make_shared<std::mutex>();
  std::shared_ptr<HostConnection> connection;
  std::uint32_t dials_in_progress = 0;
  std::uint64_t attempt_generation = 0;
  std::function<void()> pending_dial;
  std::optional<bool> status_shared;
  std::optional<Way> way;
};

// The user-visible state of a paired machine: none (neither connection nor dial), connecting, or
// connected with what it offers.
struct RemoteState {
  bool connected = false;  // false: connecting
  std::vector<std::string> profiles;
  std::optional<bool> status_shared;
  std::optional<Way> way;
  friend bool operator==(const RemoteState&, const RemoteState&) = default;
};
std::optional<RemoteState> remote_state_of(const RemoteEntry& entry);

struct PathWatch {
  std::string window_label;  // the window that asked for it
  std::optional<std::string> machine_id;
  std::uint64_t connection_identity = 0;
  std::shared_ptr<OutputChannel> on_change;
};

class HostState;

// Hands a connection's events on; the routing of host events to windows plugs in here.
using EventRelay = std::function<void(HostState& state, const std::optional<std::string>& machine,
                                      const host::Event& event,
                                      const std::shared_ptr<HostConnection>& connection)>;

// What the sinks of all connections share.
struct RelayState {
  std::shared_ptr<WindowEvents> windows;
  std::shared_ptr<ClientTables> tables;
  OutputStreams output_streams;
  std::atomic<std::uint64_t> next_path_watch{0};
  std::mutex path_watches_mutex;
  std::map<std::uint64_t, PathWatch> path_watches;
};

struct HostStateConfig {
  // Whether this machine's host runs in this process, or why it does not.
  std::expected<void, std::string> host_start;
  std::shared_ptr<WindowEvents> windows;
  // `host.json` of the normal data folder; tests point it elsewhere.
  std::function<std::expected<std::filesystem::path, std::string>()> endpoint_file;
  // The name sent in the client hello; empty function: this machine's host name.
  std::function<std::optional<std::string>()> machine_name;
  EventRelay event_relay;  // empty: host events are dropped
};

class HostState : public std::enable_shared_from_this<HostState> {
 public:
  static std::shared_ptr<HostState> create(HostStateConfig config);

  ClientTables& tables() { return *relay_->tables; }
  RelayState& relay() { return *relay_; }
  WindowEvents& windows() { return *relay_->windows; }

  // This machine's connection, opened when the slot is empty or holds a lost one.
  std::expected<std::shared_ptr<HostConnection>, HostCommandError> connect_local_host();
  // A paired machine's live connection; never dials.
  std::expected<std::shared_ptr<HostConnection>, HostCommandError> paired_connection(
      const std::string& machine_id);
  // None: this machine.
  std::expected<std::shared_ptr<HostConnection>, HostCommandError> connection_for_host(
      const std::optional<std::string>& machine_id);
  // The live connection a route names, never a new one: connectionLost when it is gone or was
  // replaced.
  std::expected<std::shared_ptr<HostConnection>, HostCommandError> connection_for_route(
      const std::optional<std::string>& machine_id, std::uint64_t identity);
  // Paired machines in table order, then this machine's connection; opens nothing.
  std::vector<std::pair<std::optional<std::string>, std::shared_ptr<HostConnection>>>
  list_connections();

  std::expected<std::pair<TerminalRoute, std::shared_ptr<HostConnection>>, HostCommandError>
  route_and_connection(std::string_view terminal_id, std::string_view window_label);
  // Through the calling window's route of the request's terminal; blocks until the reply.
  RequestResult request_for_terminal(host::Request request, std::string_view window_label);
  // The same as a post, without waiting.
  std::expected<void, HostCommandError> post_for_terminal(host::Request request,
                                                          std::string_view window_label);

  // What subsystem 6 builds a paired machine's connection with.
  std::shared_ptr<ConnectionSink> new_connection_sink(std::optional<std::string> machine_id);
  LostCallback new_lost_callback(std::optional<std::string> machine_id, std::uint64_t identity);
  // Changes a paired machine's entry under the table's lock (creating it), and announces
  // "host-connections-changed" afterwards when its visible state changed.
  void update_remote(const std::string& machine_id,
                     const std::function<void(RemoteEntry&)>& change);
  std::optional<RemoteState> remote_state(const std::string& machine_id);
  // The hello this application sends every host: protocol 3, this machine's name, zelto.
  host::ClientHello client_hello() const;

  // A destroyed window: its routes, watch routes and entries among the terminals shown elsewhere
  // are dropped with their output streams, and no pty-exit is sent (the terminals live on in their
  // hosts and can be attached again).
  void drop_shown_elsewhere_of_window(std::string_view window_label);
  void drop_routes_of_window(std::string_view window_label);
  void drop_watches_of_window(std::string_view window_label);
  // Posts `windowClosed` with the label to every open host connection.
  void tell_hosts_window_closed(std::string_view window_label);

  // The request path of every command that names a host (none: this machine, connected on first
  // use; a paired machine only while connected, never dialed). Blocks until the reply, without a
  // deadline; a request whose connection cannot be had is not sent. Work that fails abnormally is
  // `internal` with its description.
  RequestResult request_host(const std::optional<std::string>& machine_id, host::Request request);

  // Ends the paired machine's connection and any dial to it under way; the entry stays with what
  // the machine last offered. Announces the change when the machine was connected or connecting.
  // An unknown id changes nothing.
  void disconnect_machine(const std::string& machine_id);
  // The exit: every paired machine as disconnect_machine does (one announcement for all), then
  // this machine's connection.
  void close_all_host_connections();
  // Every paired machine that is connected or connecting, in table order.
  std::vector<std::pair<std::string, RemoteState>> remote_states();

  // After a kill on `machine_id`'s host: the terminal's route when it leads there is forgotten with
  // its output stream, and its window hears pty-exit killedByAnotherClient. `owner` is the window
  // the route named before the kill: the session's last state, sent to another window that follows
  // it, may have removed the route meanwhile, and the owner hears the exit all the same.
  void forget_killed_terminal(std::string_view terminal_id,
                              const std::optional<std::string>& machine_id,
                              const std::optional<std::string>& owner = std::nullopt);

  // The window's acknowledgement of message `seq` on `channel` for a terminal it owns or watches.
  std::expected<void, HostCommandError> pty_ack(std::string_view window_label,
                                                std::string_view terminal_id, std::uint32_t channel,
                                                std::uint32_t seq);
  // The window's replay of the kept output is done.
  std::expected<void, HostCommandError> pty_replayed(std::string_view window_label,
                                                     std::string_view terminal_id,
                                                     std::optional<host::TerminalSize> size);

  void relay_event(const std::optional<std::string>& machine, const host::Event& event,
                   const std::shared_ptr<HostConnection>& connection);

 private:
  explicit HostState(HostStateConfig config);
  void on_host_connection_lost(const std::optional<std::string>& machine_id, std::uint64_t identity,
                               bool lost);
  std::expected<std::shared_ptr<HostConnection>, HostCommandError> open_local_connection();
  void notify_connections_changed();
  // Under the table's lock: the entry's connection and pending dial taken out, its generation
  // raised, its dials forgotten; whether it was connected or connecting.
  static bool take_for_disconnect(RemoteEntry& entry,
                                  std::vector<std::shared_ptr<HostConnection>>& connections,
                                  std::vector<std::function<void()>>& dials);

  std::expected<void, std::string> host_start_;
  std::function<std::expected<std::filesystem::path, std::string>()> endpoint_file_;
  std::function<std::optional<std::string>()> machine_name_;
  EventRelay event_relay_;
  std::shared_ptr<RelayState> relay_;

  std::mutex connect_mutex_;
  std::mutex slot_mutex_;
  std::shared_ptr<HostConnection> slot_;
  std::mutex remotes_mutex_;
  std::map<std::string, RemoteEntry> remotes_;
};

}  // namespace zelto::hosts
