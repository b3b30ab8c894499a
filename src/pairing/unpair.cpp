/*
 * Both sides follow one order: the stored list changes first, then what hangs on the removed entry
 * is cut off and announced, and the message exchange comes last. A failed save therefore leaves
 * the ties alone, and a failed exchange leaves the removal standing. The shared_ptr parameter
 * keeps the service alive across each co_await.
 */
#include "src/pairing/unpair.h"

#include "src/pairing/handshake.h"

namespace zelto::pairing {

Task<PairingResult<bool>> remove_paired_machine(std::shared_ptr<PairingService> service,
                                                std::string id) {
  // 2-6. The first entry of that id, in one change cycle.
  const auto parsed = p2p::endpoint_id_from_text(id);
  std::optional<PairedMachine> removed;
  auto saved = change_paired_machines(service->paired_store, [&](PairedList& list) {
    if (!parsed) return;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const PairedMachine& m) { return m.endpoint_id == *parsed; });
    if (it == list.end()) return;
    // Copied before erase, which invalidates the iterator; the id is still needed for the cut-off
    // and the dial.
    removed = *it;
    list.erase(it);
  });
  // Tested before `removed`, which the callback may have filled even though the save then failed.
  if (!saved) co_return std::unexpected(PairingError::storage(std::move(saved.error())));
  // 7.
  if (!removed) co_return true;
  // 8-9.
  cut_off_machine(*service, removed->endpoint_id);
  service->events->changed();
  // 10.
  auto endpoint = service->endpoint();
  if (!endpoint) co_return false;
  // 11-14.
  bool told = false;
  p2p::EndpointAddress address{removed->endpoint_id, {}, {}};
  address.relay = relay_setting(service->endpoint_relay());
  if (!address.relay->enabled()) address.relay.reset();
  auto dial = dial_pairing(*endpoint, std::move(address), std::string(kPairAlpn), service->clock);
  auto link = co_await std::move(dial);
  if (link) {
    auto write = write_message(*link->send, Unpair{});
    if (auto written = co_await std::move(write); written) {
      auto read = read_message_with_timeout(*link->recv, kUnpairAnswerLimit, service->clock);
      auto answer = co_await std::move(read);
      // A failed read or any message other than Done leaves this side untold.
      told = answer && std::holds_alternative<Done>(*answer);
    }
    // Outside the inner branch, so a link whose write failed is closed too.
    close_connection(*link->connection, kCloseDone);
  }
  // 15. The endpoint closes when nothing calls for it any more.
  spawn_reconcile(service);
  co_return told;
}

Task<void> receive_unpair(std::shared_ptr<PairingService> service, PairingLink link) {
  const auto remote = link.connection->remote_id();
  // 1-3. Every entry of the sender; a failed read or save removes nothing, and is not told.
  auto saved = change_paired_machines(service->paired_store, [&](PairedList& list) {
    std::erase_if(list, [&](const PairedMachine& m) { return m.endpoint_id == remote; });
  });
  // A failed change holds no value, so `saved` is tested before it is read.
  const bool removed = saved && *saved;
  // 4.
  if (removed) {
    cut_off_machine(*service, remote);
    service->events->changed();
  }
  // 5. Done is the answer whatever was removed.
  auto last = send_last_message(link, Done{}, service->clock);
  (void)co_await std::move(last);
  // 6.
  if (removed) spawn_reconcile(service);
}

}  // namespace zelto::pairing
