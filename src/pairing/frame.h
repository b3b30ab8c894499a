#pragma once
// What machines say while they pair or end a pairing, on the `zelto/pair/1` ALPN: messages of one
// type, each in one frame (a big-endian u32 length, then at most 4096 bytes of compact JSON) on the
// bidirectional stream that the dialing machine opens. Also the codes with which this program
// closes peer-to-peer connections.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/json_record.h"
#include "src/pairing/async.h"
#include "src/pairing/clock.h"

namespace zelto::pairing {

inline constexpr std::string_view kPairAlpn = "zelto/pair/1";

// A message body is at most this long, so that a peer cannot make this machine allocate more for
// one message.
inline constexpr std::size_t kMaxMessageBytes = 4096;
// A dial, connection and stream, is given this long.
inline constexpr std::chrono::seconds kDialLimit{10};

struct Pair {
  std::optional<std::string> name;  // the sender's name; none is written as null
  std::string commitment;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Offer {
  std::optional<std::string> name;
  std::string nonce;
  friend bool operator==(const Offer&, const Offer&) = default;
};
struct Reveal {
  std::string nonce;
  friend bool operator==(const Reveal&, const Reveal&) = default;
};
struct Confirmed {
  friend bool operator==(const Confirmed&, const Confirmed&) = default;
};
struct Declined {
  friend bool operator==(const Declined&, const Declined&) = default;
};
struct Unpair {
  friend bool operator==(const Unpair&, const Unpair&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};

// Any tag this program does not know reads as json::Unknown, so that a newer peer's new message
// does not fail the read; the exchange decides what to do with it.
using Message = std::variant<Pair, Offer, Reveal, Confirmed, Declined, Unpair, Done, json::Unknown>;

// The application close codes of peer-to-peer connections.
struct CloseReason {
  std::uint64_t code;
  std::string_view reason;
};
inline constexpr CloseReason kCloseDone{0,
                                        "done"};  // an exchange, or a served host connection, ended
inline constexpr CloseReason kCloseHungUp{0, "hung up"};  // this machine ends its host connection
inline constexpr CloseReason kCloseRefused{
    1, "refused"};  // a host connection from an unpaired machine
inline constexpr CloseReason kCloseCutOff{
    1, "cut off"};  // the machine was removed from the paired list

inline void close_connection(p2p::Connection& connection, CloseReason why) {
  connection.close(why.code, why.reason);
}

// The body of a message: compact JSON, the tag first.
std::string encode_message(const Message& message);
// Reads one body. Invalid data with the JSON reader's text when it is not a Message.
IoResult<Message> decode_message(std::string_view body);

// Writes one frame to the stream; the stream is not finished. A body above 4096 bytes fails with
// invalid input, "message too long", before anything is written.
Task<IoResult<void>> write_message(p2p::SendStream& send, Message message);
// Reads one frame and decodes its message. A length above 4096 fails with invalid data, "message
// too long", before the body is read; an early end is unexpected end of stream. No time limit.
Task<IoResult<Message>> read_frame(p2p::RecvStream& recv);
// read_frame within `limit` (header and body together), else timed out, "no answer in time". A
// frame cut off by the limit is lost: the stream is then out of step with the peer.
Task<IoResult<Message>> read_message_with_timeout(p2p::RecvStream& recv,
                                                  std::chrono::nanoseconds limit, Clock& clock);

// A dialed pairing connection with its one bidirectional stream, opened by this side.
struct PairingLink {
  std::shared_ptr<p2p::Connection> connection;
  std::shared_ptr<p2p::SendStream> send;
  std::shared_ptr<p2p::RecvStream> recv;
};

// Connects to the remote machine on `alpn` and opens one stream, all within 10 s, else timed out,
// "the other machine was not reached" (the abandoned dial is stopped). A dial the transport refuses
// to start fails with kind other; a failed handshake or stream with the transport's own kind.
Task<IoResult<PairingLink>> dial_pairing(p2p::Endpoint& endpoint, p2p::EndpointAddress remote,
                                         std::string alpn, Clock& clock);

}  // namespace zelto::pairing

namespace zelto::json {

template <>
struct Describe<pairing::Pair> {
  using T = pairing::Pair;
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("commitment", &T::commitment)};
};
template <>
struct Describe<pairing::Offer> {
  using T = pairing::Offer;
  static constexpr std::string_view name = "Offer";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("nonce", &T::nonce)};
};
template <>
struct Describe<pairing::Reveal> {
  static constexpr std::string_view name = "Reveal";
  static constexpr auto fields = std::tuple{field("nonce", &pairing::Reveal::nonce)};
};
template <>
struct Describe<pairing::Message> {
  static constexpr std::string_view name = "Message";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 8> tags = {
      "pair", "offer", "reveal", "confirmed", "declined", "unpair", "done", "unknown"};
  static constexpr bool open = true;
};

}  // namespace zelto::json
