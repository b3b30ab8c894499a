#pragma once
// The shell profiles this machine offers to paired machines: the one offer the host holds, what
// paired machines' clients hear of it, and the shells they start from it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/host_shared.h"
#include "host/wire.h"

namespace zelto::host {

// What a paired machine's client hears of an offer: its names in order, duplicates included, and
// its default; no offer reads as an empty list and no default.
ev::ProfilesOffered offer_event(const std::optional<ProfileOffer>& offer);

// Replaces whatever offer there is by the client's, then tells every paired machine's client.
void offer_profiles(HostShared& host, std::uint64_t offering_client,
                    std::vector<OfferedProfile> profiles,
                    std::optional<std::string> default_profile);

// Enters a client in the client table. A paired machine's client also hears the current offer,
// under the offer lock, so no change of the offer falls between its entry and that event.
void announce_offer_to_new_client(HostShared& host, const ClientRef& client);

// The departing client's offer, if the current one is its, is withdrawn and the paired machines'
// clients hear that nothing is offered; any other departure changes nothing.
void withdraw_offer_of(HostShared& host, std::uint64_t departing_client);

// Sends the current offer to every paired machine's client.
void broadcast_offer(HostShared& host);

// Starts a shell from the offer for a paired machine's client: a new terminal id, a new session
// token in ZELTO_SESSION_TOKEN, 80x24, no owner (the machine's client attaches to it).
std::expected<resp::Started, HostError> start_offered_shell(HostShared& host,
                                                            const ClientRef& sender,
                                                            const req::StartShell& request);

}  // namespace zelto::host
