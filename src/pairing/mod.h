#pragma once
// The pairing service: the one object that every pairing command and task shares. It holds the
// user's switches, this machine's peer-to-peer endpoint and what lives with it (nearby machines,
// the pairing window and its timer), the host connections paired machines have open to this
// machine, the answers the local user still owes, and the way back to the windows.
//
// The endpoint is open exactly while pairing is on and a machine is paired or the pairing window is
// open; reconcile_endpoint brings it there after every change.
//
// Lock order: the window holders' lock, then reconcile_gate, then switch_lock, then the plain locks
// (wanted, endpoint_slot, served_links, pending_answers, the paired list's cache), which are held
// one at a time for short copies and updates only: never across a wait, never while an event is
// sent. pairing_lock is taken without waiting by a pairing exchange; the window timer takes it
// waiting and then only the slot's lock.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_shared.h"
#include "platform/p2p/discovery.h"
#include "platform/p2p/p2p.h"
#include "src/host_client/command_error.h"
#include "src/pairing/async.h"
#include "src/pairing/clock.h"
#include "src/pairing/paired_file.h"
#include "src/pairing/sync.h"
#include "src/url/url.h"

namespace zelto::pairing {

inline constexpr std::string_view kHostAlpn = "zelto/host/1";
inline constexpr std::string_view kDiscoveryServiceName = "zelto";
inline constexpr std::uint16_t kRelayQuicPort = 7842;
inline constexpr std::string_view kPairingKeyFileName = "pairing-key";
inline constexpr std::chrono::seconds kPairingWindowDuration{300};
inline constexpr std::string_view kUnnamedMachine = "Unnamed machine";
inline constexpr std::string_view kWrongKeyLengthText = "the pairing key has the wrong length";
inline constexpr std::string_view kNoServiceText =
    "Pairing does not work: this machine's Zelto host could not be opened";

// ---- errors -------------------------------------------------------------------------------------

struct PairingError {
  enum class Kind {
    off,
    unreachable,
    no_invitation,
    not_paired,
    name_missing,
    busy,
    declined,
    storage
  };
  Kind kind = Kind::off;
  std::string text;  // unreachable: the transport's or the discovery's text
  IoError io;        // storage

  static PairingError off() { return {Kind::off, {}, {}}; }
  static PairingError unreachable(std::string text) {
    return {Kind::unreachable, std::move(text), {}};
  }
  static PairingError storage(IoError io) { return {Kind::storage, {}, std::move(io)}; }
  static PairingError of(Kind kind) { return {kind, {}, {}}; }
  friend bool operator==(const PairingError&, const PairingError&) = default;
};

template <class T = void>
using PairingResult = std::expected<T, PairingError>;

// For logs: the variant's name, with the carried value in parentheses for Unreachable and Storage.
std::string debug_form(const PairingError& error);
// The command error every pairing command answers with.
hosts::HostCommandError pairing_error_to_command_error(const PairingError& error);
// `pairingOff` with kNoServiceText: there is no pairing service at all.
hosts::HostCommandError no_pairing_service_error();

// ---- relay addresses ----------------------------------------------------------------------------

// A relay named by an absolute URL; two are the same when their normalized texts are.
struct RelayAddress {
  url::Url url;
  std::string text;  // the normalized URL, its path ending in "/"
  friend bool operator==(const RelayAddress& a, const RelayAddress& b) { return a.text == b.text; }
};

// None when the text is not an absolute URL.
std::optional<RelayAddress> parse_relay_address(std::string_view text);
// What the transport is given: the relay's host (IPv6 without brackets) on the QUIC port, or
// relays off.
p2p::RelaySetting relay_setting(const std::optional<RelayAddress>& relay);

// ---- the key file -------------------------------------------------------------------------------

// The key file's text: white space around it is ignored, digits of either case are read.
std::expected<p2p::SecretKey, IoError> decode_pairing_key(std::string_view text);
// The key in `folder`/pairing-key, made (and written owner-only) when the file does not exist.
std::expected<p2p::SecretKey, IoError> read_or_make_pairing_key(
    const std::filesystem::path& folder);

// ---- the transport ------------------------------------------------------------------------------

struct EndpointSettings {
  p2p::SecretKey secret_key{};
  std::vector<std::string> alpns;  // zelto/pair/1, then zelto/host/1
  p2p::RelaySetting relay;
};

// Where the service's endpoints come from: the application binds QUIC endpoints with mDNS
// discovery; tests give the fake network or QUIC on loopback.
class PairingTransport {
 public:
  virtual ~PairingTransport() = default;
  virtual p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& settings) = 0;
  // Local discovery for a bound endpoint under `service_name`, announcing no user data yet.
  virtual p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& endpoint,
                                                                 std::string_view service_name) = 0;
};

// The application's: QUIC on every interface (dual stack, system-chosen port) with mDNS.
std::shared_ptr<PairingTransport> quic_pairing_transport();

// ---- reports to the windows ---------------------------------------------------------------------

struct AskedRequest {
  std::uint64_t id = 0;
  std::string name;
};
struct PairRequest {
  std::uint64_t id = 0;
  std::string name;
  std::string check;
};

class PairingEvents {
 public:
  virtual ~PairingEvents() = default;
  virtual void asked(const AskedRequest& request) = 0;
  virtual void request(const PairRequest& request) = 0;
  virtual void request_ended(std::uint64_t id) = 0;
  // The id as 64 lowercase hexadecimal characters.
  virtual void machine_removed(const std::string& endpoint_id) = 0;
  virtual void changed() = 0;
};

// ---- tasks that can be aborted ------------------------------------------------------------------

// The handle of a task started with spawn_abortable. abort() ends the operation the task waits on
// (or its next one) with operation_aborted; aborting a task that has ended does nothing.
class TaskHandle {
 public:
  void abort() const;

  struct Shared;
  std::shared_ptr<Shared> shared;
};

TaskHandle spawn_abortable(const asio::any_io_executor& executor, Task<void> task);

// ---- the service --------------------------------------------------------------------------------

struct Wanted {
  bool on = false;
  std::optional<RelayAddress> relay;
};

struct EndpointState {
  std::optional<RelayAddress> relay;
  std::map<p2p::EndpointId, std::string> nearby;
  std::optional<TaskHandle> nearby_task;
  std::optional<TaskHandle> window_timer;
  std::shared_ptr<p2p::Endpoint> endpoint;
  // The endpoint's local discovery: its announcement and the nearby machines' source. It closes
  // with the endpoint.
  std::shared_ptr<p2p::Discovery> discovery;
  std::optional<Clock::time_point> window_deadline;
};

// A host connection a paired machine has open to this machine.
struct ServedLink {
  std::shared_ptr<p2p::Connection> connection;
  p2p::EndpointId remote{};
};

using PendingAnswers = std::map<std::uint64_t, OneShotSender<bool>>;

struct PairingServiceConfig {
  std::filesystem::path folder;  // where paired.json and pairing-key live
  std::shared_ptr<host::HostShared> local_host;
  std::shared_ptr<PairingEvents> events;
  std::shared_ptr<PairingTransport> transport;
  Clock* clock = nullptr;  // none: the steady clock
  asio::any_io_executor executor;
  // This machine's name as the operating system gives it; empty function: the host name.
  std::function<std::optional<std::string>()> machine_name;
  // Runs work that blocks (the host's server for a paired machine); empty: a thread of its own.
  std::function<void(std::function<void()>)> run_blocking;
};

class PairingService : public std::enable_shared_from_this<PairingService> {
 public:
  static std::shared_ptr<PairingService> create(PairingServiceConfig config);

  PairedStore paired_store;
  std::shared_ptr<host::HostShared> local_host;
  std::shared_ptr<PairingEvents> events;
  AsyncMutex switch_lock;
  std::mutex wanted_mutex;
  Wanted wanted;
  AsyncRwLock reconcile_gate;
  std::mutex slot_mutex;
  std::optional<EndpointState> endpoint_slot;
  std::mutex served_mutex;
  std::vector<ServedLink> served_links;
  AsyncMutex pairing_lock;
  WakeSignal cancellation_signal;
  std::mutex pending_mutex;
  PendingAnswers pending_answers;
  std::atomic<std::uint64_t> next_request_id{1};

  std::shared_ptr<PairingTransport> transport;
  Clock& clock;
  asio::any_io_executor executor;
  std::function<std::optional<std::string>()> machine_name;
  std::function<void(std::function<void()>)> run_blocking;

  Wanted wanted_copy();
  // The relay the open endpoint uses, or none (also while the slot is empty).
  std::optional<RelayAddress> endpoint_relay();
  // The open endpoint's handle, or none while the slot is empty.
  std::shared_ptr<p2p::Endpoint> endpoint();
  bool window_open();

 private:
  explicit PairingService(PairingServiceConfig config);
};

// The windows that hold the pairing window open, by label.
struct WindowHolders {
  AsyncMutex lock;
  std::set<std::string> labels;
};

// The managed state: the holders always, the service when this machine's host runs here and the
// data folder is known.
struct PairingState {
  std::shared_ptr<WindowHolders> window_holders = std::make_shared<WindowHolders>();
  std::shared_ptr<PairingService> service;
};

std::expected<std::shared_ptr<PairingService>, hosts::HostCommandError> pairing_or_error(
    const PairingState& state);

// ---- the endpoint -------------------------------------------------------------------------------

// Both with switch_lock held. open_endpoint wants the slot empty.
PairingResult<> open_endpoint(const std::shared_ptr<PairingService>& service,
                              const std::optional<RelayAddress>& relay);
Task<void> close_endpoint(std::shared_ptr<PairingService> service);
// With switch_lock held: the endpoint as the wanted state, the paired list and the window call
// for. An unreadable paired list closes an endpoint whose window is closed and is the result.
Task<PairingResult<>> reconcile_endpoint(std::shared_ptr<PairingService> service);
// reconcile_gate for writing, then switch_lock, then reconcile; a failure is logged.
Task<void> reconcile_task(std::shared_ptr<PairingService> service);
void spawn_reconcile(const std::shared_ptr<PairingService>& service);
// Everything that ties this machine to one that is no longer paired.
void cut_off_machine(PairingService& service, const p2p::EndpointId& id);
// Every pending answer reads as no, and the exchanges that wait for the signal are woken.
void cancel_pairings(PairingService& service);

// A new request id, and its pending answer.
std::optional<OneShotSender<bool>> take_pending_answer(PairingService& service, std::uint64_t id);

// ---- switches and the pairing window ------------------------------------------------------------

Task<PairingResult<>> pairing_enable(std::shared_ptr<PairingService> service,
                                     std::optional<std::string> relay);
Task<void> disable_pairing(std::shared_ptr<PairingService> service);

enum class HolderOutcome { opened, last_closed, unchanged };
HolderOutcome update_window_holders(std::set<std::string>& labels, const std::string& label,
                                    bool open);

Task<PairingResult<>> set_pairing_window(std::shared_ptr<WindowHolders> holders,
                                         std::shared_ptr<PairingService> service, std::string label,
                                         bool open);
// Without a deadline: whatever window is open; with one: only a window of exactly that deadline.
void close_pairing_window(PairingService& service, std::optional<Clock::time_point> deadline);
Task<void> pairing_window_timer(std::weak_ptr<PairingService> service, Clock& clock,
                                Clock::time_point deadline);
Task<void> close_window_pairing_task(std::string label, std::shared_ptr<PairingService> service,
                                     std::shared_ptr<WindowHolders> holders);

// The name this machine announces while its window is open.
std::string this_machine_name(const PairingService& service);

// ---- nearby machines ----------------------------------------------------------------------------

Task<void> watch_nearby_machines(p2p::EndpointId own, std::shared_ptr<PairingService> service,
                                 std::shared_ptr<p2p::Discovery> discovery);
// One discovery event applied to the map; true when the map changed.
bool apply_discovery_event(std::map<p2p::EndpointId, std::string>& nearby,
                           const p2p::EndpointId& own, const p2p::DiscoveryEvent& event);

// ---- the view and the immediate commands --------------------------------------------------------

struct NearbyMachine {
  p2p::EndpointId id{};
  std::string name;
};

struct PairingView {
  std::optional<std::string> invitation;
  PairedList machines;
  std::optional<std::uint64_t> closes_in_ms;
  std::vector<NearbyMachine> nearby;
};

nlohmann::ordered_json to_json(const PairingView& view);
// Without the white space (as Unicode defines it) at both ends.
std::string_view trim_white_space(std::string_view text);
// Milliseconds from `now` until `deadline`, rounded down, 0 once it has passed.
std::uint64_t millis_until(Clock::time_point deadline, Clock::time_point now);

PairingResult<PairingView> pairing_view(PairingService& service);
void answer_pairing_request(PairingService& service, std::uint64_t id, bool confirmed);
PairingResult<> rename_paired_machine(PairingService& service, std::string_view id,
                                      std::string_view name);

}  // namespace zelto::pairing
