#include "src/pairing/mod.h"

#include <fmt/format.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "base/utf8.h"
#include "host/server.h"
#include "platform/log.h"
#include "platform/machine_name.h"
#include "platform/owner_only_file.h"
#include "platform/p2p/mdns.h"
#include "platform/random.h"
#include "src/pairing/accept.h"
#include "src/pairing/frame.h"

namespace zelto::pairing {

// ---- errors -------------------------------------------------------------------------------------

namespace {

std::string_view io_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::invalid_input:
      return "InvalidInput";
    case IoErrorKind::invalid_data:
      return "InvalidData";
    case IoErrorKind::unexpected_eof:
      return "UnexpectedEof";
    case IoErrorKind::timed_out:
      return "TimedOut";
    case IoErrorKind::unsupported:
      return "Unsupported";
    case IoErrorKind::write_zero:
      return "WriteZero";
    case IoErrorKind::connection_refused:
      return "ConnectionRefused";
    case IoErrorKind::broken_pipe:
      return "BrokenPipe";
    case IoErrorKind::other:
      break;
  }
  return "Other";
}

}  // namespace

std::string debug_form(const PairingError& error) {
  using K = PairingError::Kind;
  switch (error.kind) {
    case K::off:
      return "Off";
    case K::unreachable:
      return fmt::format("Unreachable({:?})", error.text);
    case K::no_invitation:
      return "NoInvitation";
    case K::not_paired:
      return "NotPaired";
    case K::name_missing:
      return "NameMissing";
    case K::busy:
      return "Busy";
    case K::declined:
      return "Declined";
    case K::storage:
      return fmt::format("Storage({}: {:?})", io_kind_name(error.io.kind), error.io.message);
  }
  return "Off";
}

hosts::HostCommandError pairing_error_to_command_error(const PairingError& error) {
  using K = PairingError::Kind;
  using C = hosts::OwnCode;
  switch (error.kind) {
    case K::off:
      return {C::pairingOff, "Pairing is off: switch on the Remote feature"};
    case K::unreachable:
      return {C::pairingUnreachable, "Could not reach the other machine: " + error.text};
    case K::no_invitation:
      return {C::noInvitation,
              "This is not an invitation. Copy it on the other machine and paste all of it"};
    case K::not_paired:
      return {C::notPaired, "This machine is not paired with that machine (any more)"};
    case K::name_missing:
      return {C::nameMissing, "A remote needs a name"};
    case K::busy:
      return {C::pairingBusy, "This machine is in another pairing: finish that one first"};
    case K::declined:
      return {C::pairingDeclined, "The pairing was not confirmed on both machines"};
    case K::storage:
      return {C::internal, error.io.message};
  }
  return {C::internal, debug_form(error)};
}

hosts::HostCommandError no_pairing_service_error() {
  return {hosts::OwnCode::pairingOff, std::string(kNoServiceText)};
}

// ---- relay addresses ----------------------------------------------------------------------------

std::optional<RelayAddress> parse_relay_address(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  // As the transport keeps relay URLs: the path ends in "/".
  if (!parsed->opaque_path && !parsed->pathname().ends_with('/')) parsed->path.emplace_back();
  RelayAddress relay{*parsed, parsed->href()};
  return relay;
}

p2p::RelaySetting relay_setting(const std::optional<RelayAddress>& relay) {
  p2p::RelaySetting setting;
  setting.port = kRelayQuicPort;
  if (!relay || !relay->url.host || relay->url.host->empty()) return setting;
  std::string host = *relay->url.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  setting.host = std::move(host);
  return setting;
}

// ---- the key file -------------------------------------------------------------------------------

namespace {

IoError invalid_key(std::string text) {
  return IoError{IoErrorKind::invalid_data, std::move(text)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::expected<p2p::SecretKey, IoError> decode_pairing_key(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The decoder's own texts: the length's parity first, then each character.
  if (text.size() % 2 != 0) return std::unexpected(invalid_key("Odd number of digits"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      std::size_t at = hi < 0 ? i : i + 1;
      return std::unexpected(
          invalid_key(fmt::format("Invalid character {:?} at position {}", text[at], at)));
    }
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  p2p::SecretKey key{};
  if (bytes.size() != key.size())
    return std::unexpected(invalid_key(std::string(kWrongKeyLengthText)));
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::expected<p2p::SecretKey, IoError> read_or_make_pairing_key(
    const std::filesystem::path& folder) {
  const auto path = folder / kPairingKeyFileName;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    if (ec != std::errc::no_such_file_or_directory)
      return std::unexpected(
          IoError{IoErrorKind::other, fmt::format("{}: {}", path.string(), ec.message())});
    p2p::SecretKey key{};
    if (!random::try_fill(std::as_writable_bytes(std::span(key))))
      return std::unexpected(IoError{IoErrorKind::other, "the random source could not be opened"});
    if (auto written = write_owner_only_file(path, p2p::endpoint_id_to_hex(key)); !written)
      return std::unexpected(IoError{
          IoErrorKind::other, fmt::format("{}: {}", path.string(), written.error().message())});
    return key;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(
        IoError{IoErrorKind::other, fmt::format("{}: {}", path.string(), ec.message())});
  }
  auto text = std::move(bytes).str();
  if (!utf8::is_valid(text))
    return std::unexpected(invalid_key("stream did not contain valid UTF-8"));
  return decode_pairing_key(text);
}

// ---- the transport ------------------------------------------------------------------------------

namespace {

class QuicPairingTransport : public PairingTransport {
 public:
  p2p::Result<std::shared_ptr<p2p::Endpoint>> bind(const EndpointSettings& settings) override {
    p2p::EndpointConfig config;
    config.secret_key = settings.secret_key;
    config.alpns = settings.alpns;
    config.relay = settings.relay;
    return p2p::bind_endpoint(std::move(config));
  }
  p2p::Result<std::shared_ptr<p2p::Discovery>> discovery(p2p::Endpoint& endpoint,
                                                         std::string_view service_name) override {
    p2p::MdnsConfig config;
    config.service_name = std::string(service_name);
    config.id = endpoint.id();
    config.port = endpoint.local_address().port;
    return p2p::start_mdns(std::move(config));
  }
};

}  // namespace

std::shared_ptr<PairingTransport> quic_pairing_transport() {
  return std::make_shared<QuicPairingTransport>();
}

// ---- tasks that can be aborted ------------------------------------------------------------------

struct TaskHandle::Shared {
  explicit Shared(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool ended = false;  // on the strand
};

void TaskHandle::abort() const {
  if (!shared) return;
  asio::post(shared->strand, [s = shared] {
    if (!s->ended) s->signal.emit(asio::cancellation_type::all);
  });
}

TaskHandle spawn_abortable(const asio::any_io_executor& executor, Task<void> task) {
  auto shared = std::make_shared<TaskHandle::Shared>(executor);
  asio::co_spawn(
      shared->strand, std::move(task),
      asio::bind_cancellation_slot(
          shared->signal.slot(), asio::bind_executor(shared->strand, [shared](std::exception_ptr) {
            shared->ended = true;
          })));
  return TaskHandle{shared};
}

// ---- the service --------------------------------------------------------------------------------

PairingService::PairingService(PairingServiceConfig config)
    : paired_store(std::move(config.folder)),
      local_host(std::move(config.local_host)),
      events(std::move(config.events)),
      transport(std::move(config.transport)),
      clock(config.clock ? *config.clock : steady_clock()),
      executor(std::move(config.executor)),
      machine_name(std::move(config.machine_name)),
      run_blocking(std::move(config.run_blocking)) {
  if (!run_blocking)
    run_blocking = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

std::shared_ptr<PairingService> PairingService::create(PairingServiceConfig config) {
  return std::shared_ptr<PairingService>(new PairingService(std::move(config)));
}

Wanted PairingService::wanted_copy() {
  std::lock_guard lock(wanted_mutex);
  return wanted;
}

std::shared_ptr<p2p::Endpoint> PairingService::endpoint() {
  std::lock_guard lock(slot_mutex);
  return endpoint_slot ? endpoint_slot->endpoint : nullptr;
}

std::optional<RelayAddress> PairingService::endpoint_relay() {
  std::lock_guard lock(slot_mutex);
  return endpoint_slot ? endpoint_slot->relay : std::nullopt;
}

bool PairingService::window_open() {
  std::lock_guard lock(slot_mutex);
  return endpoint_slot && endpoint_slot->window_deadline;
}

std::expected<std::shared_ptr<PairingService>, hosts::HostCommandError> pairing_or_error(
    const PairingState& state) {
  if (!state.service) return std::unexpected(no_pairing_service_error());
  return state.service;
}

// ---- the endpoint -------------------------------------------------------------------------------

PairingResult<> open_endpoint(const std::shared_ptr<PairingService>& service,
                              const std::optional<RelayAddress>& relay) {
  // 1. The relay setting, then the key.
  EndpointSettings settings;
  settings.relay = relay_setting(relay);
  settings.alpns = {std::string(kPairAlpn), std::string(kHostAlpn)};
  auto key = read_or_make_pairing_key(service->paired_store.folder());
  if (!key) return std::unexpected(PairingError::storage(std::move(key.error())));
  settings.secret_key = *key;

  // 2. The endpoint; the transport chooses its sockets.
  auto endpoint = service->transport->bind(settings);
  if (!endpoint) return std::unexpected(PairingError::unreachable(endpoint.error().message()));

  // 3. Local discovery, the endpoint's one address lookup.
  auto discovery = service->transport->discovery(**endpoint, kDiscoveryServiceName);
  if (!discovery) {
    (*endpoint)->close([] {});
    return std::unexpected(PairingError::unreachable(discovery.error().message()));
  }
  (*endpoint)->add_lookup(*discovery);

  // 4. Every incoming connection gets a task of its own.
  spawn_task(service->executor, accept_pairing_connections(*endpoint, service), asio::detached);

  // 5-6. The nearby-machines task starts under the slot's lock, so that it finds the slot filled.
  {
    std::lock_guard lock(service->slot_mutex);
    EndpointState state;
    state.relay = relay;
    state.endpoint = *endpoint;
    state.discovery = *discovery;
    state.nearby_task = spawn_abortable(
        service->executor, watch_nearby_machines((*endpoint)->id(), service, *discovery));
    service->endpoint_slot = std::move(state);
  }
  // 7.
  service->events->changed();
  return {};
}

namespace {

Task<void> close_transport_endpoint(p2p::Endpoint& endpoint) {
  auto closed = detail::await_signal([&endpoint](auto done) { endpoint.close(std::move(done)); });
  co_await std::move(closed);
}

}  // namespace

Task<void> close_endpoint(std::shared_ptr<PairingService> service) {
  // 1.
  std::optional<EndpointState> taken;
  {
    std::lock_guard lock(service->slot_mutex);
    taken.swap(service->endpoint_slot);
  }
  if (!taken) co_return;
  // 2.
  if (taken->nearby_task) taken->nearby_task->abort();
  if (taken->window_timer) taken->window_timer->abort();
  // 3.
  cancel_pairings(*service);
  // 4. Goodbye on the local network, then the endpoint with its connections.
  if (taken->discovery) taken->discovery->close();
  auto closing = close_transport_endpoint(*taken->endpoint);
  co_await std::move(closing);
  // 5.
  service->events->changed();
  taken.reset();
}

Task<PairingResult<>> reconcile_endpoint(std::shared_ptr<PairingService> service) {
  // 1.
  const Wanted wanted = service->wanted_copy();
  bool open = false;
  bool same_relay = false;
  bool window = false;
  {
    std::lock_guard lock(service->slot_mutex);
    if (service->endpoint_slot) {
      open = true;
      same_relay = service->endpoint_slot->relay == wanted.relay;
      window = service->endpoint_slot->window_deadline.has_value();
    }
  }
  // 2.
  if (open && (!wanted.on || !same_relay)) {
    auto closing = close_endpoint(service);
    co_await std::move(closing);
    open = false;
  }
  // 3.
  if (!wanted.on) co_return PairingResult<>{};
  // 4.
  if (open && window) co_return PairingResult<>{};
  // 5. The list decides. An unreadable list opens nothing and closes what is open, and is told to
  // the caller: pairing is not working as asked.
  auto list = load_paired_machines(service->paired_store);
  const bool now_open = service->endpoint() != nullptr;
  if (!list || list->empty()) {
    if (now_open) {
      auto closing = close_endpoint(service);
      co_await std::move(closing);
    }
    if (!list) co_return std::unexpected(PairingError::storage(std::move(list.error())));
    co_return PairingResult<>{};
  }
  if (now_open) co_return PairingResult<>{};
  // 6.
  co_return open_endpoint(service, wanted.relay);
}

Task<void> reconcile_task(std::shared_ptr<PairingService> service) {
  auto gate = service->reconcile_gate.write();
  auto gate_guard = co_await std::move(gate);
  auto lock = service->switch_lock.lock();
  auto switch_guard = co_await std::move(lock);
  auto reconcile = reconcile_endpoint(service);
  auto result = co_await std::move(reconcile);
  if (!result)
    log::target("pairing")->warn("the endpoint did not follow: {}", debug_form(result.error()));
  switch_guard.release();
  gate_guard.release();
}

void spawn_reconcile(const std::shared_ptr<PairingService>& service) {
  spawn_task(service->executor, reconcile_task(service), asio::detached);
}

void cut_off_machine(PairingService& service, const p2p::EndpointId& id) {
  const auto hex = p2p::endpoint_id_to_hex(id);
  // 1.
  service.events->machine_removed(hex);
  // 2. The entries stay for their own tasks to remove.
  {
    std::lock_guard lock(service.served_mutex);
    for (auto& link : service.served_links)
      if (link.remote == id && link.connection) close_connection(*link.connection, kCloseCutOff);
  }
  // 3.
  if (service.local_host) host::forget_remote_machine(*service.local_host, hex);
}

void cancel_pairings(PairingService& service) {
  // The signal is raised first: an exchange that registers its answer after the table was
  // cleared then sees the cancellation (handshake.cpp), so none slips between the two.
  service.cancellation_signal.notify_all();
  PendingAnswers dropped;
  {
    std::lock_guard lock(service.pending_mutex);
    dropped.swap(service.pending_answers);
  }
  dropped.clear();  // each waiting exchange reads no
}

std::optional<OneShotSender<bool>> take_pending_answer(PairingService& service, std::uint64_t id) {
  std::lock_guard lock(service.pending_mutex);
  auto it = service.pending_answers.find(id);
  if (it == service.pending_answers.end()) return std::nullopt;
  auto sender = std::move(it->second);
  service.pending_answers.erase(it);
  return sender;
}

// ---- switches and the pairing window ------------------------------------------------------------

Task<PairingResult<>> pairing_enable(std::shared_ptr<PairingService> service,
                                     std::optional<std::string> relay_text) {
  // 2.
  std::optional<RelayAddress> relay;
  if (relay_text) {
    relay = parse_relay_address(*relay_text);
    if (!relay)
      co_return std::unexpected(
          PairingError::unreachable(fmt::format("{} is not the address of a relay", *relay_text)));
  }
  // 3-4.
  auto lock = service->switch_lock.lock();
  auto guard = co_await std::move(lock);
  {
    std::lock_guard wanted_lock(service->wanted_mutex);
    service->wanted = Wanted{true, std::move(relay)};
  }
  // 5-6.
  auto reconcile = reconcile_endpoint(service);
  auto result = co_await std::move(reconcile);
  co_return result;
}

Task<void> disable_pairing(std::shared_ptr<PairingService> service) {
  auto lock = service->switch_lock.lock();
  auto guard = co_await std::move(lock);
  {
    std::lock_guard wanted_lock(service->wanted_mutex);
    service->wanted = Wanted{};
  }
  auto closing = close_endpoint(service);
  co_await std::move(closing);
}

HolderOutcome update_window_holders(std::set<std::string>& labels, const std::string& label,
                                    bool open) {
  if (open) {
    labels.insert(label);
    return HolderOutcome::opened;
  }
  if (labels.erase(label) == 0) return HolderOutcome::unchanged;
  return labels.empty() ? HolderOutcome::last_closed : HolderOutcome::unchanged;
}

std::string this_machine_name(const PairingService& service) {
  auto name = service.machine_name ? service.machine_name() : platform::machine_host_name();
  if (!name || name->empty()) return std::string(kUnnamedMachine);
  return *name;
}

namespace {

// Step 5 of set_pairing_window: opens the window (and the endpoint first when none is open), with
// the holders' lock held by the caller.
Task<PairingResult<>> open_pairing_window(std::shared_ptr<PairingService> service) {
  auto lock = service->switch_lock.lock();
  auto switch_guard = co_await std::move(lock);
  const Wanted wanted = service->wanted_copy();
  if (!wanted.on) co_return std::unexpected(PairingError::off());
  if (!service->endpoint()) {
    if (auto opened = open_endpoint(service, wanted.relay); !opened) co_return opened;
  }
  const auto deadline = service->clock.now() + kPairingWindowDuration;
  std::optional<TaskHandle> old_timer;
  {
    std::lock_guard slot_lock(service->slot_mutex);
    auto& slot = service->endpoint_slot;
    if (!slot) co_return std::unexpected(PairingError::off());
    const bool was_open = slot->window_deadline.has_value();
    slot->window_deadline = deadline;
    if (!was_open && slot->discovery) {
      // A name too long for the announcement leaves it without one.
      auto name = this_machine_name(*service);
      std::optional<std::string> data;
      if (name.size() <= p2p::kMaxUserData) data = std::move(name);
      if (auto set = slot->discovery->set_user_data(std::move(data)); !set)
        log::target("pairing")->warn("the announcement could not be set: {}",
                                     set.error().message());
    }
    old_timer =
        std::exchange(slot->window_timer,
                      spawn_abortable(service->executor,
                                      pairing_window_timer(service, service->clock, deadline)));
  }
  if (old_timer) old_timer->abort();
  service->events->changed();
  co_return PairingResult<>{};
}

}  // namespace

Task<PairingResult<>> set_pairing_window(std::shared_ptr<WindowHolders> holders,
                                         std::shared_ptr<PairingService> service, std::string label,
                                         bool open) {
  // 1.
  auto lock = holders->lock.lock();
  auto holders_guard = co_await std::move(lock);
  // 2.
  const auto outcome = update_window_holders(holders->labels, label, open);
  PairingResult<> result;
  switch (outcome) {
    case HolderOutcome::unchanged:  // 3.
      break;
    case HolderOutcome::last_closed:  // 4.
      close_pairing_window(*service, std::nullopt);
      spawn_reconcile(service);
      break;
    case HolderOutcome::opened: {  // 5.
      auto opening = open_pairing_window(service);
      result = co_await std::move(opening);
      break;
    }
  }
  // 6. A window whose opening failed does not hold the pairing window.
  if (!result && open) update_window_holders(holders->labels, label, false);
  holders_guard.release();
  co_return result;
}

void close_pairing_window(PairingService& service, std::optional<Clock::time_point> deadline) {
  std::optional<TaskHandle> timer;
  {
    // 1-2.
    std::lock_guard lock(service.slot_mutex);
    auto& slot = service.endpoint_slot;
    if (!slot || !slot->window_deadline) return;
    if (deadline && *slot->window_deadline != *deadline) return;
    // 3.
    slot->window_deadline.reset();
    if (slot->discovery) (void)slot->discovery->set_user_data(std::nullopt);
    // 4. A timer that closes the window itself is not aborted.
    timer = std::exchange(slot->window_timer, std::nullopt);
  }
  // 5.
  if (timer && !deadline) timer->abort();
  // 6-7.
  cancel_pairings(service);
  service.events->changed();
}

Task<void> pairing_window_timer(std::weak_ptr<PairingService> weak, Clock& clock,
                                Clock::time_point deadline) {
  // 1.
  auto sleep = clock.wait_until(deadline);
  co_await std::move(sleep);
  // 2.
  auto service = weak.lock();
  if (!service) co_return;
  // 3-5. A running exchange ends before its window does.
  {
    auto lock = service->pairing_lock.lock();
    auto guard = co_await std::move(lock);
    close_pairing_window(*service, deadline);
  }
  // 6.
  spawn_reconcile(service);
}

Task<void> close_window_pairing_task(std::string label, std::shared_ptr<PairingService> service,
                                     std::shared_ptr<WindowHolders> holders) {
  auto closing =
      set_pairing_window(std::move(holders), std::move(service), std::move(label), false);
  (void)co_await std::move(closing);
}

// ---- nearby machines ----------------------------------------------------------------------------

bool apply_discovery_event(std::map<p2p::EndpointId, std::string>& nearby,
                           const p2p::EndpointId& own, const p2p::DiscoveryEvent& event) {
  using Kind = p2p::DiscoveryEvent::Kind;
  if (event.kind == Kind::expired || !event.user_data || event.user_data->empty() ||
      event.id == own)
    return nearby.erase(event.id) > 0;
  auto [it, added] = nearby.try_emplace(event.id, *event.user_data);
  if (added) return true;
  if (it->second == *event.user_data) return false;
  it->second = *event.user_data;
  return true;
}

namespace {

Task<std::optional<p2p::DiscoveryEvent>> next_discovery_event(
    std::shared_ptr<p2p::DiscoveryEvents> events) {
  return detail::await_callback<std::optional<p2p::DiscoveryEvent>>(
      [events](auto done) { events->next_async(std::move(done)); });
}

}  // namespace

Task<void> watch_nearby_machines(p2p::EndpointId own, std::shared_ptr<PairingService> service,
                                 std::shared_ptr<p2p::Discovery> discovery) {
  // 1.
  auto events = discovery->subscribe();
  for (;;) {
    // 2.
    auto next = next_discovery_event(events);
    auto event = co_await std::move(next);
    if (!event) co_return;
    // 3-5.
    bool changed = false;
    bool window = false;
    {
      std::lock_guard lock(service->slot_mutex);
      auto& slot = service->endpoint_slot;
      if (!slot) co_return;
      changed = apply_discovery_event(slot->nearby, own, *event);
      window = slot->window_deadline.has_value();
    }
    // 6.
    if (changed && window) service->events->changed();
  }
}

// ---- the view and the immediate commands --------------------------------------------------------

namespace {

// The length of the Unicode white space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  static constexpr std::string_view kSpaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                                 "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                 "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                                 "\u2029", "\u202f", "\u205f", "\u3000"};
  if (!text.empty() && is_space(text.front())) return 1;
  for (auto s : kSpaces)
    if (text.starts_with(s)) return s.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  if (!text.empty() && is_space(text.back())) return 1;
  for (std::size_t n = 2; n <= 3 && n <= text.size(); ++n)
    if (leading_space(text.substr(text.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

nlohmann::ordered_json to_json(const PairingView& view) {
  nlohmann::ordered_json out;
  out["invitation"] = view.invitation ? nlohmann::ordered_json(*view.invitation) : nullptr;
  auto& machines = out["machines"] = nlohmann::ordered_json::array();
  for (const auto& m : view.machines) {
    nlohmann::ordered_json entry;
    entry["name"] = m.name;
    entry["endpointId"] = p2p::endpoint_id_to_hex(m.endpoint_id);
    machines.push_back(std::move(entry));
  }
  out["closesInMs"] = view.closes_in_ms ? nlohmann::ordered_json(*view.closes_in_ms) : nullptr;
  auto& nearby = out["nearby"] = nlohmann::ordered_json::array();
  for (const auto& n : view.nearby) {
    nlohmann::ordered_json entry;
    entry["id"] = p2p::endpoint_id_to_hex(n.id);
    entry["name"] = n.name;
    nearby.push_back(std::move(entry));
  }
  return out;
}

std::uint64_t millis_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  // A difference too large for the clock's own type saturates.
  const auto room = Clock::time_point::max() - now;
  const auto left = deadline - now;
  if (left > room) return std::numeric_limits<std::uint64_t>::max();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return static_cast<std::uint64_t>(ms);
}

PairingResult<PairingView> pairing_view(PairingService& service) {
  // 2.
  auto list = load_paired_machines(service.paired_store);
  if (!list) return std::unexpected(PairingError::storage(std::move(list.error())));
  PairingView view;
  view.machines = std::move(*list);
  // 3.
  std::optional<Clock::time_point> deadline;
  {
    std::lock_guard lock(service.slot_mutex);
    if (const auto& slot = service.endpoint_slot) {
      deadline = slot->window_deadline;
      if (deadline) {
        for (const auto& [id, name] : slot->nearby) {
          const bool paired =
              std::any_of(view.machines.begin(), view.machines.end(),
                          [&](const PairedMachine& m) { return m.endpoint_id == id; });
          if (!paired) view.nearby.push_back(NearbyMachine{id, name});
        }
      }
      if (slot->relay) view.invitation = p2p::endpoint_id_to_hex(slot->endpoint->id());
    }
  }
  // 4.
  if (deadline) view.closes_in_ms = millis_until(*deadline, service.clock.now());
  return view;
}

void answer_pairing_request(PairingService& service, std::uint64_t id, bool confirmed) {
  std::lock_guard lock(service.pending_mutex);
  auto it = service.pending_answers.find(id);
  if (it == service.pending_answers.end()) return;
  auto sender = std::move(it->second);
  service.pending_answers.erase(it);
  (void)sender.send(confirmed);  // an exchange that has gone drops it
}

PairingResult<> rename_paired_machine(PairingService& service, std::string_view id,
                                      std::string_view name) {
  // 2.
  name = trim_white_space(name);
  if (name.empty()) return std::unexpected(PairingError::of(PairingError::Kind::name_missing));
  // 3.
  const auto parsed = p2p::endpoint_id_from_text(id);
  // 4.
  bool matched = false;
  auto changed = change_paired_machines(service.paired_store, [&](PairedList& list) {
    if (!parsed) return;
    for (auto& m : list) {
      if (m.endpoint_id != *parsed) continue;
      m.name = std::string(name);
      matched = true;
      return;
    }
  });
  if (!changed) return std::unexpected(PairingError::storage(std::move(changed.error())));
  // 5.
  if (!matched) return std::unexpected(PairingError::of(PairingError::Kind::not_paired));
  // 6.
  service.events->changed();
  return {};
}

}  // namespace zelto::pairing
