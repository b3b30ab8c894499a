#pragma once
// The host protocol's framing and connection opening: frames (5-byte header: u32 little-endian
// payload length, kind byte), the output frames, the greeting, the two hellos with the version
// rule, the top-level messages `ClientJson` and `HostJson`, and what each side does with a message
// it cannot read. Runs over any `ByteStream`: a loopback socket or a peer-to-peer stream.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/json_record.h"
#include "host/wire_events.h"
#include "host/wire_records.h"
#include "host/wire_requests.h"
#include "host/wire_responses.h"
#include "platform/byte_stream.h"

namespace zelto::host {

using platform::ByteStream;
using platform::IoError;
using platform::IoErrorKind;

// ---------------------------------------------------------------------------------------------------
// Frames

inline constexpr std::size_t kMaxFramePayload = 16 * 1024 * 1024;
inline constexpr std::size_t kFrameHeader = 5;
// What a frame's buffer starts at before its bytes arrive.
inline constexpr std::size_t kFrameFirstBuffer = 64 * 1024;

enum FrameKind : std::uint8_t {
  kJsonFrame = 1,    // one JSON message, both directions
  kOutputFrame = 2,  // live terminal output, host to client
  kReplayFrame = 3,  // replayed kept output, host to client
};

struct Frame {
  std::uint8_t kind = 0;
  std::string payload;
};

// Appends one frame whose payload is the concatenation of `pieces`; refuses a payload over the
// limit before appending anything.
std::expected<void, IoError> write_frame(std::string& buffer, std::uint8_t kind,
                                         std::initializer_list<std::string_view> pieces);
// Writes one kind-1 frame with one write-all.
std::expected<void, IoError> write_json_frame(ByteStream& stream, std::string_view json);
// One frame, or none at a clean end of stream.
std::expected<std::optional<Frame>, IoError> read_host_frame(ByteStream& stream);
// The next kind-1 payload, dropping frames of other kinds; none at end of stream.
std::expected<std::optional<std::string>, IoError> next_json_frame(ByteStream& stream);

// One output frame in memory. `last` absent: live output (kind 2); present: a replay piece (kind 3)
// produced at `size`.
struct OutputChunk {
  std::string bytes;
  std::uint64_t stream = 0;
  std::uint32_t seq = 0;
  TerminalSize size;
  std::optional<bool> last;
  friend bool operator==(const OutputChunk&, const OutputChunk&) = default;
};

// Appends the chunk as a kind-2 or kind-3 frame; the output bytes are copied once.
std::expected<void, IoError> write_output_frame(std::string& buffer, const OutputChunk& chunk);
std::expected<OutputChunk, IoError> parse_output_frame(std::string_view payload, bool replayed);

// ---------------------------------------------------------------------------------------------------
// Messages

inline constexpr std::uint32_t kProtocolVersion = 3;
inline constexpr std::array<char, 12> kGreeting = {'\x02', 'Z', 'E', 'L', 'T', 'O',
                                                   '-',    'H', 'O', 'S', 'T', '\x03'};
// What this build's host names its operating system in its hello.
inline constexpr std::string_view kHostOs = "linux";

struct HostHello {
  std::uint32_t protocol = kProtocolVersion;
  std::uint32_t oldest = kProtocolVersion;
  std::string os;
  friend bool operator==(const HostHello&, const HostHello&) = default;
};

struct ClientHello {
  std::uint32_t protocol = kProtocolVersion;
  std::uint32_t oldest = kProtocolVersion;
  std::optional<std::string> name;
  bool zelto = false;  // the application sends true, the one-shot question client false
  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// A request answered by exactly one reply with the same id.
struct RequestMessage {
  std::uint64_t id = 0;
  Request request;
  friend bool operator==(const RequestMessage&, const RequestMessage&) = default;
};
// A request that gets no reply.
struct PostMessage {
  Request request;
  friend bool operator==(const PostMessage&, const PostMessage&) = default;
};
// Open: any other type reads as Unknown and is ignored.
using ClientJson = std::variant<ClientHello, RequestMessage, PostMessage, json::Unknown>;

struct ReplyMessage {
  std::uint64_t id = 0;
  Reply reply;
  friend bool operator==(const ReplyMessage&, const ReplyMessage&) = default;
};
struct EventMessage {
  Event event;
  friend bool operator==(const EventMessage&, const EventMessage&) = default;
};
// Open: any other type reads as Unknown and is skipped.
using HostJson = std::variant<HostHello, ReplyMessage, EventMessage, json::Unknown>;

// The minimal view of a message whose full form could not be read.
struct Envelope {
  std::string type;
  std::optional<std::uint64_t> id;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// A read failure becomes invalid data with the reader's text.
std::expected<ClientJson, IoError> parse_client_json_frame(std::string_view payload);
std::expected<HostJson, IoError> parse_host_json_bytes(std::string_view payload);
std::expected<Envelope, std::string> read_envelope(std::string_view payload);

std::expected<void, IoError> send_client_json(ByteStream& stream, const ClientJson& message);
// A "request" when an id is given, else a "post".
std::expected<void, IoError> write_client_request(ByteStream& stream, const Request& request,
                                                  std::optional<std::uint64_t> id);
// Appends a HostJson message as a kind-1 frame (the host's writer queues frames as bytes).
std::expected<void, IoError> write_host_json_frame(std::string& buffer, const HostJson& message);
// The same for a reply or an event, written straight from the value without wrapping (and so
// copying) it into a HostJson first. The bytes are those of the wrapped message.
std::expected<void, IoError> write_reply_frame(std::string& buffer, std::uint64_t id,
                                               const Reply& reply);
std::expected<void, IoError> write_event_frame(std::string& buffer, const Event& event);

// ---------------------------------------------------------------------------------------------------
// Opening

// Both ranges share version 3.
constexpr bool version_accepted(std::uint32_t protocol, std::uint32_t oldest) {
  return protocol >= kProtocolVersion && oldest <= kProtocolVersion;
}

enum class VersionRefusal {
  none,
  this_too_old,   // the host's oldest version is newer than ours
  other_too_old,  // the host's newest version is older than ours
};
// The host's oldest is checked first, so a client can say which side is too old.
constexpr VersionRefusal check_host_version(const HostHello& hello) {
  if (hello.oldest > kProtocolVersion) return VersionRefusal::this_too_old;
  if (hello.protocol < kProtocolVersion) return VersionRefusal::other_too_old;
  return VersionRefusal::none;
}

// The hello this host sends: protocol 3, oldest 3, os "linux".
HostHello this_host_hello();

// Host side, after the client was admitted: greeting, hello, then the client's hello. Any failure
// means the connection closes without a word to the client (a refused version reads as
// unsupported).
std::expected<ClientHello, IoError> open_host_side(ByteStream& stream);

struct OpeningFailure {
  IoError error;
  VersionRefusal refusal = VersionRefusal::none;  // set when the host's range was refused
};
// Client side: checks the greeting, reads and checks the host's hello, sends `hello`.
std::expected<HostHello, OpeningFailure> open_client_side(ByteStream& stream,
                                                          const ClientHello& hello);

// ---------------------------------------------------------------------------------------------------
// Serving: each side's reading of messages after the opening, with the fallbacks for messages that
// cannot be read. A second hello and Unknown messages come back as read; callers skip them.

// An unreadable "request" with an id: the host answers it with this error.
struct UnreadableRequest {
  std::uint64_t id = 0;
  HostError error;
  friend bool operator==(const UnreadableRequest&, const UnreadableRequest&) = default;
};
// An unreadable message that was logged and is to be skipped.
struct SkippedMessage {
  friend bool operator==(const SkippedMessage&, const SkippedMessage&) = default;
};

using ClientRead = std::variant<ClientJson, UnreadableRequest, SkippedMessage>;
// The host's view of one client frame after the opening. An error (including an unreadable
// envelope) ends the connection; none is end of stream.
std::expected<std::optional<ClientRead>, IoError> read_client_message(ByteStream& stream);
// The same decision for a payload already read.
std::expected<ClientRead, IoError> classify_client_payload(std::string_view payload);

using HostRead = std::variant<HostJson, OutputChunk, SkippedMessage>;
// The client's view of one host frame: JSON (an unreadable reply with an id comes back as that
// reply's failure), output and replay chunks; other kinds are skipped. A JSON frame whose envelope
// cannot be read fails with invalid data.
std::expected<std::optional<HostRead>, IoError> read_host_message(ByteStream& stream);
std::expected<HostRead, IoError> classify_host_payload(std::string_view payload);

}  // namespace zelto::host

namespace zelto::json {

template <>
struct Describe<host::HostHello> {
  using T = host::HostHello;
  static constexpr std::string_view name = "HostHello";
  static constexpr auto fields =
      std::tuple{field("protocol", &T::protocol), field("oldest", &T::oldest), field("os", &T::os)};
};
template <>
struct Describe<host::ClientHello> {
  using T = host::ClientHello;
  static constexpr std::string_view name = "ClientHello";
  static constexpr auto fields =
      std::tuple{field("protocol", &T::protocol), field("oldest", &T::oldest),
                 field("name", &T::name), field("zelto", &T::zelto).or_default()};
};
template <>
struct Describe<host::RequestMessage> {
  using T = host::RequestMessage;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("request", &T::request)};
};
template <>
struct Describe<host::PostMessage> {
  static constexpr auto fields = std::tuple{field("request", &host::PostMessage::request)};
};
template <>
struct Describe<host::ClientJson> {
  static constexpr std::string_view name = "ClientJson";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 4> tags = {"hello", "request", "post", "unknown"};
  static constexpr bool open = true;
};
template <>
struct Describe<host::ReplyMessage> {
  using T = host::ReplyMessage;
  static constexpr auto fields = std::tuple{field("id", &T::id), field("reply", &T::reply)};
};
template <>
struct Describe<host::EventMessage> {
  static constexpr auto fields = std::tuple{field("event", &host::EventMessage::event)};
};
template <>
struct Describe<host::HostJson> {
  static constexpr std::string_view name = "HostJson";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 4> tags = {"hello", "reply", "event", "unknown"};
  static constexpr bool open = true;
};
template <>
struct Describe<host::Envelope> {
  using T = host::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::tuple{field("type", &T::type), field("id", &T::id)};
};

}  // namespace zelto::json
