#include "src/pairing/dial.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <condition_variable>
#include <optional>
#include <utility>

#include "platform/p2p/stream_bytes.h"
#include "src/host_client/connection.h"
#include "src/host_client/host_state.h"
#include "src/pairing/paired_file.h"

namespace zelto::pairing {

using namespace asio::experimental::awaitable_operators;
using hosts::HostCommandError;
using hosts::OwnCode;

void ConnectionSlot::put(std::shared_ptr<p2p::Connection> connection) {
  std::shared_ptr<p2p::Connection> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(connection_, std::move(connection));
  }
}

std::shared_ptr<p2p::Connection> ConnectionSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(connection_, nullptr);
}

std::shared_ptr<p2p::Connection> ConnectionSlot::peek() {
  std::lock_guard lock(mutex_);
  return connection_;
}

namespace {

using StreamResult = std::expected<p2p::BiStream, HostCommandError>;
using OsResult = std::expected<std::string, HostCommandError>;

HostCommandError could_not_reach(const std::string& name, const std::string& reason) {
  return {OwnCode::connectFailed,
          "Could not reach " + name + ": Zelto must run there and be reachable (" + reason + ")"};
}

HostCommandError hung_up_error() {
  return {OwnCode::hungUp, "The connection was hung up"};
}

bool refused_as_unpaired(const p2p::Error& error) {
  return error.close && error.close->origin == p2p::CloseOrigin::peer && error.close->application &&
         error.close->code == 1;
}

Task<StreamResult> connect_and_accept(std::string name, std::shared_ptr<p2p::Endpoint> endpoint,
                                      std::shared_ptr<ConnectionSlot> slot,
                                      p2p::EndpointAddress address) {
  auto connect = async_connect(*endpoint, std::move(address), std::string(kHostAlpn));
  auto connected = co_await std::move(connect);
  if (!connected) co_return std::unexpected(could_not_reach(name, connected.error().message()));
  auto connection = std::move(*connected);
  slot->put(connection);
  // The other machine's host speaks first, on a stream it opens.
  auto accept = async_accept_bi(*connection);
  auto stream = co_await std::move(accept);
  if (!stream) {
    if (refused_as_unpaired(stream.error()))
      co_return std::unexpected(
          HostCommandError(OwnCode::notPaired, name + " is not paired with this machine any more"));
    co_return std::unexpected(could_not_reach(name, stream.error().message()));
  }
  co_return std::move(*stream);
}

// The connect task's result, handed to the thread that waits for it. The first result counts:
// a cancel handle that ran first makes it connectionLost.
struct ConnectOutcome {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<StreamResult> result;

  void set(StreamResult r) {
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
  StreamResult wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
  }
};

Task<void> run_connect(std::shared_ptr<ConnectOutcome> outcome, std::string name,
                       std::shared_ptr<p2p::Endpoint> endpoint,
                       std::shared_ptr<ConnectionSlot> slot, p2p::EndpointAddress address,
                       Clock& clock) {
  std::optional<StreamResult> result;
  try {
    auto task = connect_paired_host(std::move(name), std::move(endpoint), std::move(slot),
                                    std::move(address), clock);
    result = co_await std::move(task);
  } catch (...) {
    // Stopped by a cancel handle, or failed abnormally.
  }
  outcome->set(result ? std::move(*result)
                      : StreamResult(std::unexpected(hosts::connection_lost_error())));
}

// Stops the task, takes the connection out of the slot and closes it with 0 "hung up".
std::function<void()> cancel_handle(TaskHandle task, std::shared_ptr<ConnectionSlot> slot,
                                    std::shared_ptr<ConnectOutcome> outcome) {
  return [task = std::move(task), slot = std::move(slot), outcome = std::move(outcome)] {
    task.abort();
    outcome->set(std::unexpected(hosts::connection_lost_error()));
    if (auto connection = slot->take()) connection->close(0, "hung up");
  };
}

// Step 12: the opening over the stream, then the running connection.
std::expected<std::shared_ptr<hosts::HostConnection>, HostCommandError> open_paired_connection(
    hosts::HostState& hosts, const std::string& host_id, const std::string& name,
    p2p::BiStream stream, std::function<void()> closer) {
  auto reader = std::make_unique<platform::BufferedStream>(
      std::make_unique<p2p::P2pByteStream>(std::move(stream.recv), nullptr));
  auto writer = std::make_unique<p2p::P2pByteStream>(nullptr, std::move(stream.send));
  const std::uint64_t identity = hosts::next_connection_identity();
  auto host_hello = hosts::open_host_connection(*reader, *writer, hosts.client_hello(), name);
  if (!host_hello) return std::unexpected(std::move(host_hello.error()));

  hosts::ConnectionParts parts;
  parts.reader = std::move(reader);
  parts.writer = std::move(writer);
  parts.closer = std::move(closer);
  parts.os = std::move(host_hello->os);
  parts.identity = identity;
  parts.sink = hosts.new_connection_sink(host_id);
  parts.lost_callback = hosts.new_lost_callback(host_id, identity);
  auto connection = hosts::HostConnection::start(std::move(parts));
  if (auto posted = connection->post_request(host::req::FollowStatus{}); !posted)
    return std::unexpected(std::move(posted.error()));
  return connection;
}

}  // namespace

Task<StreamResult> connect_paired_host(std::string name, std::shared_ptr<p2p::Endpoint> endpoint,
                                       std::shared_ptr<ConnectionSlot> slot,
                                       p2p::EndpointAddress address, Clock& clock) {
  const auto deadline = deadline_after(clock, kHostConnectLimit);
  auto race = connect_and_accept(name, std::move(endpoint), std::move(slot), std::move(address)) ||
              clock.wait_until(deadline);
  auto first = co_await std::move(race);
  if (first.index() == 1) co_return std::unexpected(could_not_reach(name, "no answer in time"));
  co_return std::move(std::get<0>(first));
}

void watch_connection_paths(const std::shared_ptr<p2p::Connection>& connection, std::string host_id,
                            std::weak_ptr<hosts::HostState> hosts) {
  struct Recorded {
    std::mutex mutex;
    std::optional<hosts::Way> way;  // none: unknown
  };
  auto recorded = std::make_shared<Recorded>();
  connection->watch_paths(
      [recorded, host_id = std::move(host_id),
       hosts = std::move(hosts)](const std::vector<p2p::PathInfo>& paths) {
        auto selected = std::find_if(paths.begin(), paths.end(),
                                     [](const p2p::PathInfo& p) { return p.selected; });
        if (selected == paths.end()) return;
        const auto way =
            selected->kind == p2p::PathKind::direct ? hosts::Way::direct : hosts::Way::relay;
        {
          std::lock_guard lock(recorded->mutex);
          if (recorded->way == way) return;
          recorded->way = way;
        }
        // No generation check: the watch follows the connection it was given.
        if (auto state = hosts.lock())
          state->update_remote(host_id, [way](hosts::RemoteEntry& entry) { entry.way = way; });
      },
      [] {});
}

OsResult dial_paired_host(const std::shared_ptr<hosts::HostState>& hosts,
                          const std::string& host_id, PairingService& service) {
  // 1. One more attempt; the machine shows as connecting unless it is connected.
  std::uint64_t generation = 0;
  std::shared_ptr<std::mutex> connect_lock;
  hosts->update_remote(host_id, [&](hosts::RemoteEntry& entry) {
    ++entry.dials_in_progress;
    generation = entry.attempt_generation;
    connect_lock = entry.dial_lock;
  });

  auto attempt = [&]() -> OsResult {
    // 2. One attempt per machine at a time.
    std::lock_guard serial(*connect_lock);

    // 3.
    if (auto live = hosts->paired_connection(host_id)) return (*live)->os();

    // 4. A real attempt starts with nothing known about the connection.
    bool obsolete = false;
    hosts->update_remote(host_id, [&](hosts::RemoteEntry& entry) {
      if (entry.attempt_generation != generation) {
        obsolete = true;
        return;
      }
      entry.status_shared.reset();
      entry.way.reset();
      entry.offered_profiles.clear();
    });
    if (obsolete) return std::unexpected(hung_up_error());

    // 5.
    auto endpoint = service.endpoint();
    if (!endpoint) return std::unexpected(pairing_error_to_command_error(PairingError::off()));

    // 6-7. The id text is parsed only to find the machine; a text that is no id finds none.
    auto id = p2p::endpoint_id_from_text(host_id);
    auto paired = load_paired_machines(service.paired_store);
    if (!paired)
      return std::unexpected(pairing_error_to_command_error(PairingError::storage(paired.error())));
    auto machine = std::find_if(paired->begin(), paired->end(),
                                [&](const PairedMachine& m) { return id && m.endpoint_id == *id; });
    if (!id || machine == paired->end())
      return std::unexpected(
          pairing_error_to_command_error(PairingError::of(PairingError::Kind::not_paired)));
    const std::string name = machine->name;

    // 8.
    p2p::EndpointAddress address{*id, std::nullopt, {}};
    if (auto relay = service.endpoint_relay()) address.relay = relay_setting(*relay);
    auto slot = std::make_shared<ConnectionSlot>();
    auto outcome = std::make_shared<ConnectOutcome>();
    auto task = spawn_abortable(service.executor, run_connect(outcome, name, endpoint, slot,
                                                              std::move(address), service.clock));
    auto stop_attempt = cancel_handle(task, slot, outcome);
    auto closer = cancel_handle(task, slot, outcome);

    // 9.
    std::function<void()> replaced;
    hosts->update_remote(host_id, [&](hosts::RemoteEntry& entry) {
      if (entry.attempt_generation != generation) {
        obsolete = true;
        return;
      }
      replaced = std::exchange(entry.pending_dial, stop_attempt);
    });
    replaced = nullptr;
    if (obsolete) {
      stop_attempt();
      return std::unexpected(hung_up_error());
    }

    // 10.
    auto streams = outcome->wait();

    // 11-12.
    std::expected<std::shared_ptr<hosts::HostConnection>, HostCommandError> opened =
        std::unexpected(streams ? hosts::connection_lost_error() : streams.error());
    if (streams) {
      if (auto connection = slot->peek()) watch_connection_paths(connection, host_id, hosts);
      opened = open_paired_connection(*hosts, host_id, name, std::move(*streams), closer);
    }

    // 13. The connection is installed only when no disconnect came in between.
    std::function<void()> cancel_dropped;
    std::shared_ptr<hosts::HostConnection> previous;
    bool installed = false;
    hosts->update_remote(host_id, [&](hosts::RemoteEntry& entry) {
      cancel_dropped = std::exchange(entry.pending_dial, nullptr);
      obsolete = entry.attempt_generation != generation;
      if (opened && !obsolete && !(*opened)->is_lost()) {
        previous = std::exchange(entry.connection, *opened);
        installed = true;
      }
    });
    cancel_dropped = nullptr;
    previous = nullptr;
    // An opening that failed because a disconnect closed its stream was hung up, not refused.
    if (!opened && streams && obsolete) return std::unexpected(hung_up_error());
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (installed) return (*opened)->os();
    if ((*opened)->is_lost()) return std::unexpected(hosts::connection_lost_error());
    (*opened)->close();
    return std::unexpected(hung_up_error());
  };
  auto result = attempt();

  // 14. The lock is released; the attempt is counted off unless a disconnect cleared the count.
  hosts->update_remote(host_id, [&](hosts::RemoteEntry& entry) {
    if (entry.attempt_generation == generation && entry.dials_in_progress > 0)
      --entry.dials_in_progress;
  });
  return result;
}

OsResult host_connect_blocking(const std::shared_ptr<hosts::HostState>& hosts,
                               const std::string& host_id, PairingService& service) {
  return dial_paired_host(hosts, host_id, service);
}

namespace {

class PairedHostDialer final : public hosts::PairedHostDial {
 public:
  PairedHostDialer(std::weak_ptr<hosts::HostState> hosts, std::shared_ptr<PairingService> service)
      : hosts_(std::move(hosts)), service_(std::move(service)) {}

  OsResult connect_paired_host(const std::string& machine_id) override {
    if (!service_) return std::unexpected(no_pairing_service_error());
    auto hosts = hosts_.lock();
    if (!hosts) return std::unexpected(hosts::connection_lost_error());
    return host_connect_blocking(hosts, machine_id, *service_);
  }

 private:
  std::weak_ptr<hosts::HostState> hosts_;
  std::shared_ptr<PairingService> service_;
};

}  // namespace

std::shared_ptr<hosts::PairedHostDial> make_paired_host_dial(
    std::weak_ptr<hosts::HostState> hosts, std::shared_ptr<PairingService> service) {
  return std::make_shared<PairedHostDialer>(std::move(hosts), std::move(service));
}

}  // namespace zelto::pairing
