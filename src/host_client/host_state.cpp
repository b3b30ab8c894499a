#include "src/host_client/host_state.h"

#include "host/local_host.h"
#include "platform/log.h"
#include "platform/machine_name.h"
#include "platform/socket.h"

namespace zelto::hosts {

std::optional<RemoteState> remote_state_of(const RemoteEntry& entry) {
  if (entry.connection) {
    return RemoteState{true, entry.offered_profiles, entry.status_shared, entry.way};
  }
  if (entry.dials_in_progress > 0) return RemoteState{};
  return std::nullopt;
}

namespace {

class HostSink final : public ConnectionSink {
 public:
  HostSink(std::weak_ptr<HostState> state, std::shared_ptr<RelayState> relay,
           std::optional<std::string> machine)
      : state_(std::move(state)), relay_(std::move(relay)), machine_(std::move(machine)) {}

  void relay_host_event(const host::Event& event,
                        const std::shared_ptr<HostConnection>& connection) override {
    if (auto state = state_.lock()) state->relay_event(machine_, event, connection);
  }
  void relay_host_output(const host::OutputChunk& chunk) override {
    relay_->output_streams.relay_host_output(machine_, chunk);
  }

 private:
  std::weak_ptr<HostState> state_;
  std::shared_ptr<RelayState> relay_;
  std::optional<std::string> machine_;
};

}  // namespace

HostState::HostState(HostStateConfig config)
    : host_start_(std::move(config.host_start)),
      endpoint_file_(std::move(config.endpoint_file)),
      machine_name_(std::move(config.machine_name)),
      event_relay_(std::move(config.event_relay)),
      relay_(std::make_shared<RelayState>()) {
  relay_->windows = std::move(config.windows);
  relay_->tables = std::make_shared<ClientTables>();
  if (!endpoint_file_) {
    endpoint_file_ = []() -> std::expected<std::filesystem::path, std::string> {
      return host::local_endpoint_file();
    };
  }
  if (!machine_name_) machine_name_ = [] { return platform::machine_host_name(); };
  if (!host_start_) {
    log::target("host")->error("this machine's host could not be opened: {}", host_start_.error());
  }
}

std::shared_ptr<HostState> HostState::create(HostStateConfig config) {
  return std::shared_ptr<HostState>(new HostState(std::move(config)));
}

void HostState::relay_event(const std::optional<std::string>& machine, const host::Event& event,
                            const std::shared_ptr<HostConnection>& connection) {
  if (event_relay_) event_relay_(*this, machine, event, connection);
}

std::shared_ptr<ConnectionSink> HostState::new_connection_sink(
    std::optional<std::string> machine_id) {
  return std::make_shared<HostSink>(weak_from_this(), relay_, std::move(machine_id));
}

LostCallback HostState::new_lost_callback(std::optional<std::string> machine_id,
                                          std::uint64_t identity) {
  return [weak = weak_from_this(), machine = std::move(machine_id), identity](bool lost) {
    if (auto state = weak.lock()) state->on_host_connection_lost(machine, identity, lost);
  };
}

// ---------------------------------------------------------------------------------------------------
// This machine's connection

std::expected<std::shared_ptr<HostConnection>, HostCommandError> HostState::connect_local_host() {
  {
    std::lock_guard slot(slot_mutex_);
    if (slot_ && !slot_->is_lost()) return slot_;
  }
  std::lock_guard connecting(connect_mutex_);
  {
    std::lock_guard slot(slot_mutex_);
    if (slot_ && !slot_->is_lost()) return slot_;  // another caller opened it meanwhile
  }
  auto opened = open_local_connection();
  if (!opened) return opened;
  {
    std::lock_guard slot(slot_mutex_);
    slot_ = *opened;
  }
  return opened;
}

std::expected<std::shared_ptr<HostConnection>, HostCommandError>
HostState::open_local_connection() {
  if (!host_start_)
    return std::unexpected(HostCommandError(OwnCode::hostNotStarted, host_start_.error()));
  auto endpoint = endpoint_file_();
  if (!endpoint)
    return std::unexpected(HostCommandError(OwnCode::hostNotStarted, endpoint.error()));
  auto socket = host::dial_local_host(*endpoint);
  if (!socket) {
    return std::unexpected(HostCommandError(OwnCode::hostNotStarted, socket.error().message));
  }
  auto writer = socket->duplicate();
  if (!writer) return std::unexpected(internal_error_from(writer.error().message));
  auto closer = socket->duplicate();
  if (!closer) return std::unexpected(internal_error_from(closer.error().message));

  auto reader = std::make_unique<platform::BufferedStream>(
      std::make_unique<platform::Socket>(std::move(*socket)));
  const std::uint64_t identity = next_connection_identity();
  auto host_hello = open_host_connection(*reader, *writer, client_hello(), std::nullopt);
  if (!host_hello) return std::unexpected(std::move(host_hello.error()));

  auto closing_socket = std::make_shared<platform::Socket>(std::move(*closer));
  ConnectionParts parts;
  parts.reader = std::move(reader);
  parts.writer = std::make_unique<platform::Socket>(std::move(*writer));
  parts.closer = [closing_socket] {
    closing_socket->shutdown();
    closing_socket->close();
  };
  parts.os = std::move(host_hello->os);
  parts.identity = identity;
  parts.sink = new_connection_sink(std::nullopt);
  parts.lost_callback = new_lost_callback(std::nullopt, identity);
  auto connection = HostConnection::start(std::move(parts));
  // The host sends program statuses only to clients that ask for them.
  if (!connection->post_request(host::req::FollowStatus{})) {
    return std::unexpected(connection_lost_error());
  }
  return connection;
}

// ---------------------------------------------------------------------------------------------------
// Paired machines

std::expected<std::shared_ptr<HostConnection>, HostCommandError> HostState::paired_connection(
    const std::string& machine_id) {
  std::lock_guard lock(remotes_mutex_);
  auto it = remotes_.find(machine_id);
  if (it != remotes_.end() && it->second.connection && !it->second.connection->is_lost())
    return it->second.connection;
  return std::unexpected(HostCommandError(OwnCode::notConnected, "Not connected to that machine"));
}

std::expected<std::shared_ptr<HostConnection>, HostCommandError> HostState::connection_for_host(
    const std::optional<std::string>& machine_id) {
  if (machine_id) return paired_connection(*machine_id);
  return connect_local_host();
}

void HostState::update_remote(const std::string& machine_id,
                              const std::function<void(RemoteEntry&)>& change) {
  bool changed = false;
  {
    std::lock_guard lock(remotes_mutex_);
    RemoteEntry& entry = remotes_[machine_id];
    auto before = remote_state_of(entry);
    change(entry);
    changed = before != remote_state_of(entry);
  }
  if (changed) notify_connections_changed();
}

host::ClientHello HostState::client_hello() const {
  host::ClientHello hello{host::kProtocolVersion, host::kProtocolVersion, machine_name_(), true};
  if (hello.name && hello.name->empty()) hello.name.reset();
  return hello;
}

std::optional<RemoteState> HostState::remote_state(const std::string& machine_id) {
  std::lock_guard lock(remotes_mutex_);
  auto it = remotes_.find(machine_id);
  if (it == remotes_.end()) return std::nullopt;
  return remote_state_of(it->second);
}

void HostState::notify_connections_changed() {
  if (relay_->windows) relay_->windows->emit_all("host-connections-changed", nullptr);
}

std::vector<std::pair<std::optional<std::string>, std::shared_ptr<HostConnection>>>
HostState::list_connections() {
  std::vector<std::pair<std::optional<std::string>, std::shared_ptr<HostConnection>>> all;
  {
    std::lock_guard lock(remotes_mutex_);
    for (auto& [machine, entry] : remotes_) {
      if (entry.connection) all.emplace_back(machine, entry.connection);
    }
  }
  std::lock_guard slot(slot_mutex_);
  if (slot_) all.emplace_back(std::nullopt, slot_);
  return all;
}

void HostState::drop_shown_elsewhere_of_window(std::string_view window_label) {
  tables().remove_shown_elsewhere_of_window(window_label);
}

void HostState::drop_routes_of_window(std::string_view window_label) {
  for (auto& [terminal_id, route] : tables().take_routes_of_window(window_label))
    relay_->output_streams.forget_output_stream(route.stream_id);
}

void HostState::drop_watches_of_window(std::string_view window_label) {
  for (auto& watch : tables().take_watches_of_window(window_label))
    relay_->output_streams.forget_output_stream(watch.stream_id);
}

void HostState::tell_hosts_window_closed(std::string_view window_label) {
  for (auto& [machine, connection] : list_connections()) {
    // A connection lost meanwhile takes the post and drops it; nothing waits for an answer.
    (void)connection->post_request(host::req::WindowClosed{std::string(window_label)});
  }
}

RequestResult HostState::request_host(const std::optional<std::string>& machine_id,
                                      host::Request request) {
  try {
    auto connection = connection_for_host(machine_id);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return (*connection)->request_and_wait(std::move(request));
  } catch (const std::exception& e) {
    return std::unexpected(internal_error_from(e.what()));
  }
}

bool HostState::take_for_disconnect(RemoteEntry& entry,
                                    std::vector<std::shared_ptr<HostConnection>>& connections,
                                    std::vector<std::function<void()>>& dials) {
  const bool had_snapshot = remote_state_of(entry).has_value();
  ++entry.attempt_generation;
  if (entry.connection) connections.push_back(std::exchange(entry.connection, nullptr));
  entry.dials_in_progress = 0;
  if (entry.pending_dial) dials.push_back(std::exchange(entry.pending_dial, nullptr));
  return had_snapshot;
}

void HostState::disconnect_machine(const std::string& machine_id) {
  std::vector<std::shared_ptr<HostConnection>> connections;
  std::vector<std::function<void()>> dials;
  bool had_snapshot = false;
  {
    std::lock_guard lock(remotes_mutex_);
    auto it = remotes_.find(machine_id);
    if (it == remotes_.end()) return;
    had_snapshot = take_for_disconnect(it->second, connections, dials);
  }
  // Outside the lock: the lost-connection handling and the notifier take it again.
  for (auto& connection : connections) connection->close();
  connections.clear();
  for (auto& dial : dials) dial();
  if (had_snapshot) notify_connections_changed();
}

void HostState::close_all_host_connections() {
  std::vector<std::shared_ptr<HostConnection>> connections;
  std::vector<std::function<void()>> dials;
  bool any_snapshot = false;
  {
    std::lock_guard lock(remotes_mutex_);
    for (auto& [machine, entry] : remotes_)
      any_snapshot = take_for_disconnect(entry, connections, dials) || any_snapshot;
  }
  for (auto& connection : connections) connection->close();
  connections.clear();
  for (auto& dial : dials) dial();
  if (any_snapshot) notify_connections_changed();
  // Closed under the slot's lock; its loss is handled on the connection's reader thread.
  std::lock_guard slot(slot_mutex_);
  if (auto local = std::move(slot_)) local->close();
}

std::vector<std::pair<std::string, RemoteState>> HostState::remote_states() {
  std::vector<std::pair<std::string, RemoteState>> states;
  std::lock_guard lock(remotes_mutex_);
  for (const auto& [machine, entry] : remotes_) {
    if (auto state = remote_state_of(entry)) states.emplace_back(machine, std::move(*state));
  }
  return states;
}

void HostState::forget_killed_terminal(std::string_view terminal_id,
                                       const std::optional<std::string>& machine_id,
                                       const std::optional<std::string>& owner) {
  std::optional<std::string> told = owner;
  if (auto route = tables().take_route_of_machine(terminal_id, machine_id)) {
    relay_->output_streams.forget_output_stream(route->stream_id);
    told = std::move(route->window_label);
  }
  if (told && relay_->windows)
    emit_pty_exit(*relay_->windows, *told, terminal_id, terminal_exit::KilledByAnotherClient{});
}

// ---------------------------------------------------------------------------------------------------
// Routes to connections

std::expected<std::shared_ptr<HostConnection>, HostCommandError> HostState::connection_for_route(
    const std::optional<std::string>& machine_id, std::uint64_t identity) {
  std::shared_ptr<HostConnection> connection;
  if (machine_id) {
    std::lock_guard lock(remotes_mutex_);
    if (auto it = remotes_.find(*machine_id); it != remotes_.end())
      connection = it->second.connection;
  } else {
    std::lock_guard slot(slot_mutex_);
    connection = slot_;
  }
  if (!connection || connection->identity() != identity || connection->is_lost())
    return std::unexpected(connection_lost_error());
  return connection;
}

std::expected<std::pair<TerminalRoute, std::shared_ptr<HostConnection>>, HostCommandError>
HostState::route_and_connection(std::string_view terminal_id, std::string_view window_label) {
  auto route = tables().route_for_window(terminal_id, window_label);
  if (!route) return std::unexpected(std::move(route.error()));
  auto connection = connection_for_route(route->machine_id, route->connection_identity);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return std::pair{std::move(*route), std::move(*connection)};
}

RequestResult HostState::request_for_terminal(host::Request request,
                                              std::string_view window_label) {
  auto terminal = terminal_id_of_request(request);
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  auto found = route_and_connection(*terminal, window_label);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->second->request_and_wait(std::move(request));
}

std::expected<void, HostCommandError> HostState::post_for_terminal(host::Request request,
                                                                   std::string_view window_label) {
  auto terminal = terminal_id_of_request(request);
  if (!terminal) return std::unexpected(std::move(terminal.error()));
  auto found = route_and_connection(*terminal, window_label);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->second->post_request(std::move(request));
}

// ---------------------------------------------------------------------------------------------------
// Loss

void HostState::on_host_connection_lost(const std::optional<std::string>& machine_id,
                                        std::uint64_t identity, bool lost) {
  bool was_current = false;
  std::shared_ptr<HostConnection> released;  // dropped after the locks
  if (machine_id) {
    bool changed = false;
    {
      std::lock_guard lock(remotes_mutex_);
      RemoteEntry& entry = remotes_[*machine_id];
      auto before = remote_state_of(entry);
      if (entry.connection && entry.connection->identity() == identity) {
        released = std::move(entry.connection);
        was_current = true;
      }
      changed = before != remote_state_of(entry);
    }
    if (changed) notify_connections_changed();
  } else {
    std::lock_guard slot(slot_mutex_);
    if (slot_ && slot_->identity() == identity) {
      released = std::move(slot_);
      was_current = true;
    }
  }

  const TerminalExit reason =
      lost ? TerminalExit{terminal_exit::ConnectionLost{}} : TerminalExit{terminal_exit::HungUp{}};
  for (auto& [terminal_id, route] : tables().take_routes_of_connection(identity)) {
    relay_->output_streams.forget_output_stream(route.stream_id);
    if (relay_->windows) emit_pty_exit(*relay_->windows, route.window_label, terminal_id, reason);
  }
  for (auto& watch : tables().take_watches_of_connection(identity)) {
    relay_->output_streams.forget_output_stream(watch.stream_id);
    if (relay_->windows)
      emit_pty_exit(*relay_->windows, watch.window_label, watch.terminal_id, reason);
  }
  {
    std::lock_guard lock(relay_->path_watches_mutex);
    std::erase_if(relay_->path_watches,
                  [&](const auto& entry) { return entry.second.connection_identity == identity; });
  }
  if (!machine_id && lost && was_current) {
    log::target("host")->error("the connection to this machine's host was lost");
  }
}

// ---------------------------------------------------------------------------------------------------
// Acknowledgements

std::expected<void, HostCommandError> HostState::pty_ack(std::string_view window_label,
                                                         std::string_view terminal_id,
                                                         std::uint32_t channel, std::uint32_t seq) {
  std::optional<std::string> machine;
  std::uint64_t identity = 0, stream = 0;
  if (auto route = tables().route_for_window(terminal_id, window_label)) {
    machine = route->machine_id;
    identity = route->connection_identity;
    stream = route->stream_id;
  } else if (auto watch = tables().find_watch_for_window(window_label, terminal_id)) {
    machine = watch->machine_id;
    identity = watch->connection_identity;
    stream = watch->stream_id;
  } else {
    return std::unexpected(std::move(route.error()));
  }
  auto connection = connection_for_route(machine, identity);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto host_seq = relay_->output_streams.acknowledge(stream, channel, seq);
  if (!host_seq) return {};
  return (*connection)
      ->post_request(host::req::PtyAck{std::string(terminal_id), stream, *host_seq});
}

std::expected<void, HostCommandError> HostState::pty_replayed(
    std::string_view window_label, std::string_view terminal_id,
    std::optional<host::TerminalSize> size) {
  auto found = route_and_connection(terminal_id, window_label);
  if (!found) return std::unexpected(std::move(found.error()));
  return found->second->post_request(
      host::req::PtyReplayed{std::string(terminal_id), found->first.stream_id, size});
}

}  // namespace zelto::hosts
