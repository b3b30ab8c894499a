#pragma once
// The pairing exchange on `zelto/pair/1`, from both ends. The dialing machine commits to a random
// number, learns the answering machine's, then reveals its own; both derive the same six-digit
// check code from both endpoint ids and both numbers, and pair only when both users confirm it.
//
// Random numbers, commitments and check codes live only in the exchange's memory; none is logged.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/pairing/frame.h"
#include "src/pairing/mod.h"

namespace zelto::pairing {

inline constexpr std::chrono::seconds kUserAnswerLimit{120};
// Every wait for the peer is 10 s longer than the peer's wait for its user.
inline constexpr std::chrono::seconds kPeerAnswerLimit{130};
inline constexpr std::chrono::seconds kShortLimit{10};
inline constexpr std::string_view kCheckCodeDomain = "zelto/pair/1";
// The answering machine could not save the pairing after both confirmed; the dialing machine then
// records nothing either.
inline constexpr CloseReason kCloseNotSaved{1, "not saved"};

using Nonce = std::array<std::uint8_t, 32>;

IoResult<Nonce> make_nonce();
// The SHA-256 of the raw bytes, as 64 lowercase hexadecimal digits.
std::string commitment_of(std::span<const std::uint8_t> bytes);
// Six decimal digits, zero-filled.
std::string pairing_check_code(const p2p::EndpointId& dialing, const p2p::EndpointId& answering,
                               std::span<const std::uint8_t> dialing_nonce,
                               std::span<const std::uint8_t> answering_nonce);
// Hexadecimal digits of either case, an even number of them; invalid data "not a random number".
IoResult<std::vector<std::uint8_t>> decode_nonce(std::string_view text);
std::string to_hex(std::span<const std::uint8_t> bytes);
// Trimmed; none, or nothing left after trimming, is "Unnamed machine".
std::string machine_name_or_default(const std::optional<std::string>& name);

// ---- the answers this machine's user owes -------------------------------------------------------

// A new channel under `id`, replacing (and so dropping) one already there.
OneShotReceiver<bool> register_pending_answer(PairingService& service, std::uint64_t id);
// The id leaves the table, then "pairing-request-ended" is told.
void end_pending_answer(PairingService& service, std::uint64_t id);
// The user's answer within 120 s; a dropped channel or the end of the time is no.
Task<bool> await_local_answer(OneShotReceiver<bool>& answer, Clock& clock);

// ---- the end of an exchange ---------------------------------------------------------------------

enum class Side { dialing, answering };

// What the answering side does after both confirmed and the dialer's Done was read, before it
// closes: the close it then sends (the pairing could not be saved: "not saved").
using BeforeClose = std::function<CloseReason()>;

// Both users' decisions: ours sent as Confirmed or Declined, the peer's read; the first no ends
// both waits. The connection is closed in every case. For the dialing side a yes also needs the
// peer's close after Done not to be "not saved".
Task<bool> await_decisions(const PairingLink& link, OneShotReceiver<bool>& answer, Side side,
                           Clock& clock, BeforeClose before_close = {});
// Writes the message, finishes the sending half, then waits at most 10 s for the connection to end.
Task<IoResult<void>> send_last_message(const PairingLink& link, Message message, Clock& clock);
Task<void> refuse_pairing(const PairingLink& link, Clock& clock);

// After both confirmed: the first entry of that id stays as it is (its name too), else the machine
// is appended; "pairing-changed" once the lock is released.
PairingResult<PairedMachine> record_paired_machine(PairingService& service, const std::string& name,
                                                   const p2p::EndpointId& id);

// ---- the two ends -------------------------------------------------------------------------------

// Where the dialing side shows the check code (the front end's channel); failures are ignored.
using RequestSink = std::function<void(const PairRequest&)>;

// The dialing side. The caller holds pairing_lock and has checked that the endpoint is open.
Task<PairingResult<PairedMachine>> initiate_pairing(std::shared_ptr<PairingService> service,
                                                    std::shared_ptr<p2p::Endpoint> endpoint,
                                                    p2p::EndpointAddress address, std::string name,
                                                    RequestSink on_request);
// The answering side, once the connection's first message was `pair`; `own` is this endpoint's id.
Task<void> answer_pairing(std::shared_ptr<PairingService> service, p2p::EndpointId own,
                          PairingLink link, Pair pair);

// The address of a machine to dial: its id, with the relay this machine's endpoint uses.
p2p::EndpointAddress address_of(PairingService& service, const p2p::EndpointId& id);

// Pairing from this machine with the machine whose invitation (its endpoint id, white space around
// it ignored) the user gave: the checks, then the dialing side with pairing_lock held.
Task<PairingResult<PairedMachine>> pair_with_machine(std::shared_ptr<PairingService> service,
                                                     std::string invitation,
                                                     RequestSink on_request);

}  // namespace zelto::pairing
