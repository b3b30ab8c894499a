/*
 * Runs the exchange by which two machines pair: the dialing side commits to a random number by its
 * hash, the answering side offers its own, and the dialing side then reveals the first. Both
 * derive a six-digit check code from the two endpoint ids and the two numbers, and each side waits
 * for a local yes or no. Recording the other machine comes after both have confirmed.
 * pair_with_machine and answer_pairing try the same service->pairing_lock, so one exchange runs at
 * a time, and local answers arrive through service->pending_answers, keyed by request id.
 */
#include "src/pairing/handshake.h"

#include <fmt/format.h>
#include <sodium.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/log.h"
#include "platform/p2p/stream_bytes.h"
#include "platform/random.h"

namespace zelto::pairing {

using namespace asio::experimental::awaitable_operators;

namespace {

IoError invalid(std::string text) {
  return IoError{IoErrorKind::invalid_data, std::move(text)};
}

// Returns -1 for anything but a hex digit. Both cases are read, though to_hex writes lower case
// only.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_id(const p2p::EndpointId& a, const p2p::EndpointId& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A pending answer registered after a cancellation that the exchange has not seen yet reads no
// at once, as one registered before it would have.
void drop_if_cancelled(PairingService& service, std::uint64_t id, std::uint64_t generation) {
  // The caller reads `generation` first, registers next and calls this last. In any other order a
  // cancellation could fall between the steps unnoticed, and the exchange would wait for its full
  // limit.
  if (service.cancellation_signal.generation() != generation) take_pending_answer(service, id);
}

}  // namespace

// A failed fill becomes an error, on which both sides stop before they send any number.
IoResult<Nonce> make_nonce() {
  Nonce nonce;
  if (!random::try_fill(std::as_writable_bytes(std::span(nonce))))
    return std::unexpected(IoError{IoErrorKind::other, "no random number"});
  return nonce;
}

// Leading zeros are kept, 0x0f becoming "0f", so the text has exactly two digits a byte and
// decode_nonce gets an even count.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Checks the form and not the length: an empty text gives an empty vector. "a3" gives 10 << 4 | 3
// = 163.
IoResult<std::vector<std::uint8_t>> decode_nonce(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(invalid("not a random number"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(invalid("not a random number"));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Hashes the raw bytes, not their hex text, so the answering side must decode the revealed number
// before it compares.
std::string commitment_of(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return to_hex(digest);
}

// The order of the arguments is part of the result. Both machines must pass the dialing side
// first, whichever side they are: open_exchange passes its own id first, offer_and_check the
// remote one. Swapped arguments would show the two users different codes.
std::string pairing_check_code(const p2p::EndpointId& dialing, const p2p::EndpointId& answering,
                               std::span<const std::uint8_t> dialing_nonce,
                               std::span<const std::uint8_t> answering_nonce) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kCheckCodeDomain.data()),
                            kCheckCodeDomain.size());
  crypto_hash_sha256_update(&state, dialing.data(), dialing.size());
  crypto_hash_sha256_update(&state, answering.data(), answering.size());
  crypto_hash_sha256_update(&state, dialing_nonce.data(), dialing_nonce.size());
  crypto_hash_sha256_update(&state, answering_nonce.data(), answering_nonce.size());
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  const std::uint32_t first = std::uint32_t{digest[0]} << 24 | std::uint32_t{digest[1]} << 16 |
                              std::uint32_t{digest[2]} << 8 | std::uint32_t{digest[3]};
  // Padded with zeros to six digits: a digest that starts 00 0F 42 47 gives 1,000,007, then 7
  // after the remainder, shown as "000007".
  return fmt::format("{:06}", first % 1'000'000);
}

// A missing name, an empty one and one of white space alone all become kUnnamedMachine, so the
// user is never shown a blank name.
std::string machine_name_or_default(const std::optional<std::string>& name) {
  if (!name) return std::string(kUnnamedMachine);
  auto trimmed = trim_white_space(*name);
  if (trimmed.empty()) return std::string(kUnnamedMachine);
  return std::string(trimmed);
}

// ---- pending answers ----------------------------------------------------------------------------

OneShotReceiver<bool> register_pending_answer(PairingService& service, std::uint64_t id) {
  auto [sender, receiver] = one_shot<bool>();
  // Declared outside the locked block, so that a replaced sender is destroyed after the mutex is
  // released and whatever its end sets off does not run under the lock.
  std::optional<OneShotSender<bool>> replaced;
  {
    std::lock_guard lock(service.pending_mutex);
    auto it = service.pending_answers.find(id);
    if (it != service.pending_answers.end()) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(sender);
    } else {
      service.pending_answers.emplace(id, std::move(sender));
    }
  }
  return std::move(receiver);
}

void end_pending_answer(PairingService& service, std::uint64_t id) {
  // The sender that may be left is destroyed before the event goes out, so listeners hear of the
  // end when the answer is already gone.
  auto left = take_pending_answer(service, id);
  left.reset();
  service.events->request_ended(id);
}

// Three things read as no: a false answer, a sender dropped without an answer (receive then yields
// no value) and the limit running out.
Task<bool> await_local_answer(OneShotReceiver<bool>& answer, Clock& clock) {
  const auto deadline = deadline_after(clock, kUserAnswerLimit);
  auto race = answer.receive() || clock.wait_until(deadline);
  auto first = co_await std::move(race);
  if (first.index() == 1) co_return false;
  co_return std::get<0>(first).value_or(false);
}

// ---- decisions and the last messages ------------------------------------------------------------

namespace {

// Shared by the two waits of one exchange; both run on the exchange's strand.
struct Decisions {
  // Each wait sets its own flag after its yes and reads the other's to learn whether it is the
  // second. Sharing one strand, they need no lock.
  bool local_yes = false;
  bool peer_yes = false;
  WakeSignal never;  // what a wait that said yes holds on to until the other one decides
};

// Tells the peer the local answer before it counts. A no, also one from the time limit, is sent as
// Declined; a yes that could not be written is treated as no, since the peer may not have learned
// of it.
Task<bool> local_decision(const PairingLink& link, OneShotReceiver<bool>& answer, Clock& clock,
                          std::shared_ptr<Decisions> d) {
  auto wait = await_local_answer(answer, clock);
  const bool yes = co_await std::move(wait);
  auto write = write_message(*link.send, yes ? Message{Confirmed{}} : Message{Declined{}});
  auto written = co_await std::move(write);
  if (!written || !yes) co_return false;
  // Set only after the write has succeeded, so peer_decision cannot finish the exchange with a yes
  // while Confirmed is still on its way out. If the peer's yes came in during the write, the next
  // line sees it.
  d->local_yes = true;
  if (d->peer_yes) co_return true;
  // Returning true here would end the race with a yes before the peer has answered. The hold lasts
  // until peer_decision finishes and the race cancels this side.
  auto hold = d->never.wait();
  co_await std::move(hold);
  co_return true;
}

Task<bool> peer_decision(const PairingLink& link, Clock& clock, std::shared_ptr<Decisions> d) {
  auto read = read_message_with_timeout(*link.recv, kPeerAnswerLimit, clock);
  auto message = co_await std::move(read);
  // A timeout, a broken stream and any message other than Confirmed all count as no.
  if (!message || !std::holds_alternative<Confirmed>(*message)) co_return false;
  d->peer_yes = true;
  if (d->local_yes) co_return true;
  auto hold = d->never.wait();
  co_await std::move(hold);
  co_return true;
}

}  // namespace

Task<bool> await_decisions(const PairingLink& link, OneShotReceiver<bool>& answer, Side side,
                           Clock& clock, BeforeClose before_close) {
  // The first wait to say no decides; a yes waits for the other one (the waits say yes only as
  // the second of two).
  auto d = std::make_shared<Decisions>();
  // Index 0 is the local wait and index 1 the peer's; whichever ended first carries the decision
  // for both.
  auto both = local_decision(link, answer, clock, d) || peer_decision(link, clock, d);
  auto first = co_await std::move(both);
  bool decision = first.index() == 0 ? std::get<0>(first) : std::get<1>(first);

  CloseReason close = kCloseDone;
  if (decision && side == Side::dialing) {
    // The result of the write is not looked at: the wait for the close below is bounded either
    // way.
    auto done = write_message(*link.send, Done{});
    (void)co_await std::move(done);
    const auto deadline = deadline_after(clock, kShortLimit);
    auto wait = async_closed(*link.connection) || clock.wait_until(deadline);
    auto closed = co_await std::move(wait);
    // The answering machine closes with code 1 when it could not keep the pairing: then neither
    // machine keeps it.
    if (closed.index() == 0) {
      // Only an application close by the peer with this very code turns the yes into a no. A
      // timeout or a close for another reason leaves the decision standing.
      const auto& info = std::get<0>(closed);
      if (info.origin == p2p::CloseOrigin::peer && info.application &&
          info.code == kCloseNotSaved.code)
        decision = false;
    }
  } else if (decision) {
    // What arrives is ignored, even a timeout, because both sides have already confirmed; the read
    // only gives the dialer's Done time to come in.
    auto read = read_message_with_timeout(*link.recv, kShortLimit, clock);
    (void)co_await std::move(read);
    // Must run before the close below, as its result is the close code the dialer is waiting for.
    if (before_close) close = before_close();
  }
  close_connection(*link.connection, close);
  co_return decision;
}

// Finishes the sending side and then waits for the peer to close, because closing from here at
// once could discard data still in flight. The message counts as sent even if the peer does not
// close within kShortLimit.
Task<IoResult<void>> send_last_message(const PairingLink& link, Message message, Clock& clock) {
  auto write = write_message(*link.send, std::move(message));
  auto written = co_await std::move(write);
  if (!written) co_return written;
  auto finish = async_finish(*link.send);
  auto finished = co_await std::move(finish);
  if (!finished) co_return std::unexpected(p2p::stream_io_error(finished.error()));
  const auto deadline = deadline_after(clock, kShortLimit);
  auto wait = async_closed(*link.connection) || clock.wait_until(deadline);
  (void)co_await std::move(wait);
  co_return IoResult<void>{};
}

Task<void> refuse_pairing(const PairingLink& link, Clock& clock) {
  auto last = send_last_message(link, Declined{}, clock);
  (void)co_await std::move(last);
}

// Adds the machine, or keeps the entry that already has this id. If the id is stored as "desk" and
// `name` is "office", the list stays as it is and the result is the "desk" entry.
PairingResult<PairedMachine> record_paired_machine(PairingService& service, const std::string& name,
                                                   const p2p::EndpointId& id) {
  PairedMachine recorded;
  auto saved = change_paired_machines(service.paired_store, [&](PairedList& list) {
    for (const auto& machine : list) {
      if (same_id(machine.endpoint_id, id)) {
        recorded = machine;
        // Leaves only the lambda; the outcome of the store is still checked below.
        return;
      }
    }
    recorded = PairedMachine{name, id};
    list.push_back(recorded);
  });
  // On a failed save nothing is announced, and `recorded` is not handed out although the lambda
  // has filled it.
  if (!saved) return std::unexpected(PairingError::storage(std::move(saved.error())));
  service.events->changed();
  return recorded;
}

// ---- the dialing side ---------------------------------------------------------------------------

namespace {

// What the opening hands to initiate_pairing. `name` and `check` stay empty when `declined` is
// set; the link is valid in both cases.
struct Opened {
  PairingLink link;
  bool declined = false;  // the answer to Pair was Declined
  std::string name;       // the other machine's
  std::string check;
};

// Dial, commit, read the offer, reveal.
Task<IoResult<Opened>> open_exchange(PairingService& service, p2p::Endpoint& endpoint,
                                     p2p::EndpointAddress address, std::string name) {
  Opened o;
  auto dial = dial_pairing(endpoint, std::move(address), std::string(kPairAlpn), service.clock);
  auto link = co_await std::move(dial);
  if (!link) co_return std::unexpected(std::move(link.error()));
  o.link = std::move(*link);
  auto nonce = make_nonce();
  if (!nonce) co_return std::unexpected(std::move(nonce.error()));
  // Only the hash leaves now. It binds this side to its number while the number itself is still
  // unknown to the other machine.
  auto pair = write_message(*o.link.send, Pair{std::move(name), commitment_of(*nonce)});
  if (auto w = co_await std::move(pair); !w) co_return std::unexpected(std::move(w.error()));
  // The long limit is needed because the other machine asks its user before it sends the offer.
  auto read = read_message_with_timeout(*o.link.recv, kPeerAnswerLimit, service.clock);
  auto reply = co_await std::move(read);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A refusal is a result and not an error, so that initiate_pairing can report it as declined
  // rather than unreachable.
  if (std::holds_alternative<Declined>(*reply)) {
    o.declined = true;
    co_return o;
  }
  auto* offer = std::get_if<Offer>(&*reply);
  if (!offer) co_return std::unexpected(invalid("no offer"));
  // The offered number may have any length: this side committed to its own number before it saw
  // that one, so the other machine gains nothing by choosing its number.
  auto theirs = decode_nonce(offer->nonce);
  if (!theirs) co_return std::unexpected(std::move(theirs.error()));
  o.name = machine_name_or_default(offer->name);
  // Must not be sent before the offer has been read, or the other machine could choose its number
  // knowing this one.
  auto reveal = write_message(*o.link.send, Reveal{to_hex(*nonce)});
  if (auto w = co_await std::move(reveal); !w) co_return std::unexpected(std::move(w.error()));
  o.check = pairing_check_code(endpoint.id(), o.link.connection->remote_id(), *nonce, *theirs);
  co_return o;
}

}  // namespace

Task<PairingResult<PairedMachine>> initiate_pairing(std::shared_ptr<PairingService> service,
                                                    std::shared_ptr<p2p::Endpoint> endpoint,
                                                    p2p::EndpointAddress address, std::string name,
                                                    RequestSink on_request) {
  // A cancellation from now on ends the exchange, also one that comes before the wait for it.
  const auto generation = service->cancellation_signal.generation();
  auto opening = open_exchange(*service, *endpoint, std::move(address), std::move(name)) ||
                 service->cancellation_signal.wait_past(generation);
  auto first = co_await std::move(opening);
  if (first.index() == 1) co_return std::unexpected(PairingError::of(PairingError::Kind::declined));
  auto opened = std::move(std::get<0>(first));
  // Every failure of the opening ends up here, also a malformed offer, and only its message text
  // is kept.
  if (!opened) co_return std::unexpected(PairingError::unreachable(opened.error().message));
  if (opened->declined) {
    close_connection(*opened->link.connection, kCloseDone);
    co_return std::unexpected(PairingError::of(PairingError::Kind::declined));
  }

  const std::uint64_t id = service->next_request_id.fetch_add(1);
  auto answer = register_pending_answer(*service, id);
  // The race that watched for a cancellation is over, so one that came since is caught here. The
  // request is then not shown, and the dropped answer makes await_decisions send Declined.
  if (service->cancellation_signal.generation() != generation) {
    take_pending_answer(*service, id);
  } else if (on_request) {
    on_request(PairRequest{id, opened->name, opened->check});
  }
  auto decide = await_decisions(opened->link, answer, Side::dialing, service->clock);
  const bool yes = co_await std::move(decide);
  end_pending_answer(*service, id);
  if (!yes) co_return std::unexpected(PairingError::of(PairingError::Kind::declined));
  // Stored last, when the answering side has closed or the short wait for that has run out, so a
  // pairing it reported as not kept is not stored here. A failed save is returned to the caller.
  co_return record_paired_machine(*service, opened->name, opened->link.connection->remote_id());
}

// ---- the answering side -------------------------------------------------------------------------

namespace {

// Offer, read the reveal, check it against the commitment; the check code.
Task<IoResult<std::string>> offer_and_check(PairingService& service, const p2p::EndpointId& own,
                                            const PairingLink& link, const Pair& pair) {
  auto nonce = make_nonce();
  if (!nonce) co_return std::unexpected(std::move(nonce.error()));
  auto offer = write_message(*link.send, Offer{this_machine_name(service), to_hex(*nonce)});
  if (auto w = co_await std::move(offer); !w) co_return std::unexpected(std::move(w.error()));
  // The short limit is enough, as the dialing side reveals its number without asking anyone.
  auto read = read_message_with_timeout(*link.recv, kShortLimit, service.clock);
  auto message = co_await std::move(read);
  if (!message) co_return std::unexpected(std::move(message.error()));
  auto* reveal = std::get_if<Reveal>(&*message);
  if (!reveal) co_return std::unexpected(invalid("no random number"));
  auto theirs = decode_nonce(reveal->nonce);
  if (!theirs) co_return std::unexpected(std::move(theirs.error()));
  // A comparison of text: commitment_of writes lower case, so the same digest in capital letters
  // does not match. Without this check the dialer could change its number after seeing the offer.
  if (commitment_of(*theirs) != pair.commitment)
    co_return std::unexpected(invalid("not the random number committed to"));
  co_return pairing_check_code(link.connection->remote_id(), own, *theirs, *nonce);
}

}  // namespace

Task<void> answer_pairing(std::shared_ptr<PairingService> service, p2p::EndpointId own,
                          PairingLink link, Pair pair) {
  Clock& clock = service->clock;
  // 1-2. Admission.
  if (!service->window_open()) {
    auto refuse = refuse_pairing(link, clock);
    co_await std::move(refuse);
    co_return;
  }
  auto exchange = service->pairing_lock.try_lock();
  if (!exchange) {
    auto refuse = refuse_pairing(link, clock);
    co_await std::move(refuse);
    co_return;
  }
  // Both calls of drop_if_cancelled compare with this one value, so a cancellation during
  // offer_and_check is noticed at the second registration.
  const auto generation = service->cancellation_signal.generation();

  // 3-4. Whether to pair at all.
  const std::uint64_t id = service->next_request_id.fetch_add(1);
  auto answer = register_pending_answer(*service, id);
  drop_if_cancelled(*service, id, generation);
  const std::string other = machine_name_or_default(pair.name);
  service->events->asked(AskedRequest{id, other});
  // A dialer that goes away ends the question too; that is index 1 and reads as no.
  auto ask = await_local_answer(answer, clock) || async_closed(*link.connection);
  auto asked = co_await std::move(ask);
  bool yes = asked.index() == 0 && std::get<0>(asked);

  // 5.
  if (yes && !service->window_open()) yes = false;
  if (!yes) {
    end_pending_answer(*service, id);
    // Released before the refusal, which can wait up to kShortLimit for the peer to close; another
    // exchange need not wait for that.
    exchange.release();
    auto refuse = refuse_pairing(link, clock);
    co_await std::move(refuse);
    co_return;
  }

  // 6-9. A failure here drops the connection without a word.
  auto offering = offer_and_check(*service, own, link, pair);
  auto check = co_await std::move(offering);
  if (!check) {
    end_pending_answer(*service, id);
    exchange.release();
    co_return;
  }

  // 10-11. Whether the codes match, under the same request id.
  answer = register_pending_answer(*service, id);
  drop_if_cancelled(*service, id, generation);
  service->events->request(PairRequest{id, other, *check});
  const auto remote = link.connection->remote_id();
  // The pairing is kept after the dialer's Done and before this side's close, so that the dialer
  // learns from the close whether this machine kept it.
  auto keep = [&]() -> CloseReason {
    auto recorded = record_paired_machine(*service, other, remote);
    if (recorded) return kCloseDone;
    log::target("pairing")->error("a pairing could not be saved: {}", recorded.error().io.message);
    return kCloseNotSaved;
  };
  // The result is not needed, as `keep` has done the recording by then. `keep` refers to locals of
  // this coroutine, which stay alive while it is suspended here.
  auto decide = await_decisions(link, answer, Side::answering, clock, keep);
  (void)co_await std::move(decide);

  // 12-14.
  end_pending_answer(*service, id);
  exchange.release();
}

// ---- pairing from this machine ------------------------------------------------------------------

p2p::EndpointAddress address_of(PairingService& service, const p2p::EndpointId& id) {
  p2p::EndpointAddress address;
  address.id = id;
  auto relay = relay_setting(service.endpoint_relay());
  // Without an enabled relay the address carries the id alone.
  if (relay.enabled()) address.relay = std::move(relay);
  return address;
}

Task<PairingResult<PairedMachine>> pair_with_machine(std::shared_ptr<PairingService> service,
                                                     std::string invitation,
                                                     RequestSink on_request) {
  // 2-3.
  auto id = p2p::endpoint_id_from_text(trim_white_space(invitation));
  // Tested before the endpoint and the lock, so a bad invitation is reported as such even while
  // pairing is off or busy.
  if (!id) co_return std::unexpected(PairingError::of(PairingError::Kind::no_invitation));
  auto address = address_of(*service, *id);
  // 4.
  auto endpoint = service->endpoint();
  if (!endpoint) co_return std::unexpected(PairingError::off());
  // 5. Never waits: one exchange at a time, dialing or answering.
  auto exchange = service->pairing_lock.try_lock();
  if (!exchange) co_return std::unexpected(PairingError::of(PairingError::Kind::busy));
  // 6-8.
  auto name = this_machine_name(*service);
  auto dialing = initiate_pairing(service, std::move(endpoint), std::move(address), std::move(name),
                                  std::move(on_request));
  auto outcome = co_await std::move(dialing);
  // Held over the whole exchange, including the save, and released before the outcome is returned,
  // so the caller can start the next one at once.
  exchange.release();
  co_return outcome;
}

}  // namespace zelto::pairing
