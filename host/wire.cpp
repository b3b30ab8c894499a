/*
 * Packs messages into frames, each a little-endian length, a kind byte and a payload, and unpacks
 * them again from a ByteStream. Writers either append a frame to a string the caller owns or send
 * it to the stream at once. A connection opens with the host's greeting and hello, which the
 * client checks before it answers with its own hello. After that, the message readers sort each
 * payload so that one unreadable message need not end the connection, while broken framing comes
 * back as an IoError. An end of stream between two frames is no error and is returned as an empty
 * optional.
 */
#include "host/wire.h"

#include <fmt/format.h>

#include <cstring>

#include "platform/log.h"

namespace zelto::host {

namespace {

IoError invalid_data(std::string text) {
  return IoError{IoErrorKind::invalid_data, std::move(text)};
}

// The length is that of the payload without its header, and the same error serves frames being
// written and frames being read.
IoError too_large(std::size_t length) {
  return invalid_data(fmt::format("a frame of {} bytes", length));
}

// Emits the lowest byte first by shifting, so the result does not depend on the machine's byte
// order: a 32-bit 300 becomes 2c 01 00 00. The argument's type decides how many bytes are written,
// so changing the type of a field changes the frame.
template <class I>
void put_le(std::string& out, I v) {
  char b[sizeof(I)];
  for (std::size_t i = 0; i < sizeof(I); ++i)
    b[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
  out.append(b, sizeof(I));
}

// Reads sizeof(I) bytes without a bounds check, so the caller must have made sure they are there.
// The step through unsigned char matters where char is signed: a byte of 0x80 would otherwise be
// widened to a negative number and set all the higher bits.
template <class I>
I get_le(const char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(I); ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<I>(v);
}

// The length counts the payload only and is cut to 32 bits here, so a caller that passes a real
// length compares it with kMaxFramePayload first.
void put_header(std::string& out, std::size_t length, std::uint8_t kind) {
  put_le(out, static_cast<std::uint32_t>(length));
  out.push_back(static_cast<char>(kind));
}

// Fills `buf` completely. Returns how many bytes arrived before the end of stream (buf.size() when
// full).
std::expected<std::size_t, IoError> fill(ByteStream& stream, std::span<char> buf) {
  // One read may bring fewer bytes than asked for, hence the loop. A read of zero bytes counts as
  // the end of the stream, and the short count lets the caller tell an end before the first byte
  // from an end in the middle.
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = stream.read_some(buf.subspan(got));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Frames

std::expected<void, IoError> write_frame(std::string& buffer, std::uint8_t kind,
                                         std::initializer_list<std::string_view> pieces) {
  std::size_t length = 0;
  for (auto p : pieces) length += p.size();
  // Checked before anything is appended, so a refused frame leaves the buffer and the frames
  // already in it as they were.
  if (length > kMaxFramePayload) return std::unexpected(too_large(length));
  buffer.reserve(buffer.size() + kFrameHeader + length);
  put_header(buffer, length, kind);
  for (auto p : pieces) buffer.append(p);
  return {};
}

// Header and text go out in a single write_all. It does not flush, so a caller that next waits for
// an answer has to do that itself, as both opening functions do.
std::expected<void, IoError> write_json_frame(ByteStream& stream, std::string_view json) {
  if (json.size() > kMaxFramePayload) return std::unexpected(too_large(json.size()));
  std::string frame;
  frame.reserve(kFrameHeader + json.size());
  put_header(frame, json.size(), kJsonFrame);
  frame.append(json);
  return stream.write_all(frame);
}

std::expected<std::optional<Frame>, IoError> read_host_frame(ByteStream& stream) {
  char header[kFrameHeader];
  auto got = fill(stream, header);
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 0) return std::optional<Frame>{};
  if (*got < kFrameHeader) {
    return std::unexpected(IoError{IoErrorKind::unexpected_eof, "unexpected end of file"});
  }
  const auto length = get_le<std::uint32_t>(header);
  // The announced length is compared with the limit before any payload is read or room is made for
  // it.
  if (length > kMaxFramePayload) return std::unexpected(too_large(length));
  Frame frame;
  frame.kind = static_cast<std::uint8_t>(header[4]);
  // The buffer grows as the bytes come, doubling up to the announced length, so a peer that only
  // announces a large frame holds no more memory than it has sent.
  std::string& payload = frame.payload;
  std::size_t filled = 0;
  // A length of zero skips the loop and gives an empty payload. Otherwise the loop ends with
  // filled, length and payload.size() all equal, since the buffer never grows past length, so no
  // unused tail is returned.
  while (filled < length) {
    if (filled == payload.size()) {
      // Grows only when the buffer is full. If kFrameFirstBuffer were 4,096 and the length 10,000,
      // the sizes would be 4,096, 8,192 and 10,000. The first buffer size is needed because
      // doubling zero would give the first read no room.
      payload.resize(std::min<std::size_t>(length, std::max(kFrameFirstBuffer, 2 * filled)));
    }
    auto n = stream.read_some(std::span<char>(payload.data() + filled, payload.size() - filled));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
      return std::unexpected(IoError{IoErrorKind::unexpected_eof, "failed to fill whole buffer"});
    }
    filled += *n;
  }
  return frame;
}

// Frames of other kinds are read whole and dropped without notice, output frames among them, so
// this suits only readers that need nothing but JSON. A client that wants output uses
// read_host_message.
std::expected<std::optional<std::string>, IoError> next_json_frame(ByteStream& stream) {
  for (;;) {
    auto frame = read_host_frame(stream);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return std::optional<std::string>{};
    if ((*frame)->kind == kJsonFrame) return std::move((*frame)->payload);
  }
}

std::expected<void, IoError> write_output_frame(std::string& buffer, const OutputChunk& chunk) {
  // The 12 bytes are the stream (8) and the sequence number (4). A replay frame adds columns (2),
  // rows (2) and the last flag (1), which makes 17. parse_output_frame uses the same numbers and
  // offsets, so the two have to change together.
  const std::size_t head = chunk.last ? 17 : 12;
  const std::size_t length = head + chunk.bytes.size();
  if (length > kMaxFramePayload) return std::unexpected(too_large(length));
  buffer.reserve(buffer.size() + kFrameHeader + length);
  put_header(buffer, length, chunk.last ? kReplayFrame : kOutputFrame);
  put_le(buffer, chunk.stream);
  put_le(buffer, chunk.seq);
  // This tests whether the optional holds a value, not whether that value is true. A replay chunk
  // whose last is false still gets the size and a zero flag byte, and is still sent as
  // kReplayFrame.
  if (chunk.last) {
    put_le(buffer, chunk.size.cols);
    put_le(buffer, chunk.size.rows);
    buffer.push_back(*chunk.last ? '\x01' : '\x00');
  }
  buffer.append(chunk.bytes);
  return {};
}

std::expected<OutputChunk, IoError> parse_output_frame(std::string_view payload, bool replayed) {
  const std::size_t head = replayed ? 17 : 12;
  // This one check covers all the fixed offsets read below. A payload of exactly head bytes passes
  // and gives a chunk with empty bytes.
  if (payload.size() < head)
    return std::unexpected(invalid_data("an output frame without its header"));
  OutputChunk chunk;
  chunk.stream = get_le<std::uint64_t>(payload.data());
  chunk.seq = get_le<std::uint32_t>(payload.data() + 8);
  if (replayed) {
    chunk.size.cols = get_le<std::uint16_t>(payload.data() + 12);
    chunk.size.rows = get_le<std::uint16_t>(payload.data() + 14);
    chunk.last = payload[16] != 0;
  }
  chunk.bytes.assign(payload.substr(head));
  return chunk;
}

// ---------------------------------------------------------------------------------------------------
// Messages

std::expected<ClientJson, IoError> parse_client_json_frame(std::string_view payload) {
  // Any text that does not parse is an error here, which suits the opening; once messages are
  // being served, classify_client_payload is more lenient.
  auto m = json::read<ClientJson>(payload);
  if (!m) return std::unexpected(invalid_data(std::move(m.error())));
  return std::move(*m);
}

std::expected<HostJson, IoError> parse_host_json_bytes(std::string_view payload) {
  auto m = json::read<HostJson>(payload);
  if (!m) return std::unexpected(invalid_data(std::move(m.error())));
  return std::move(*m);
}

// The second attempt after a full parse has failed: the type and the optional id are enough to
// decide whether somebody is waiting for an answer.
std::expected<Envelope, std::string> read_envelope(std::string_view payload) {
  return json::read<Envelope>(payload);
}

std::expected<void, IoError> send_client_json(ByteStream& stream, const ClientJson& message) {
  std::string text;
  json::write(text, message);
  return write_json_frame(stream, text);
}

std::expected<void, IoError> write_client_request(ByteStream& stream, const Request& request,
                                                  std::optional<std::uint64_t> id) {
  // Written by hand around the request so that it is not copied into a message value first.
  std::string text;
  json::Writer w(text);
  // With an id of 7 the text is {"type":"request","id":7,"request":...}; without one it is
  // {"type":"post","request":...}. A post has no id that a reply could name.
  if (id) {
    w.raw(R"({"type":"request","id":)");
    w.integer(*id);
    w.raw(R"(,"request":)");
  } else {
    w.raw(R"({"type":"post","request":)");
  }
  json::write_value(w, request);
  w.raw('}');
  return write_json_frame(stream, text);
}

namespace {

// Writes a kind-1 frame whose payload `body` appends, then fills in the length; a payload over the
// limit is taken back out.
template <class Body>
std::expected<void, IoError> json_frame_in_place(std::string& buffer, Body body) {
  // An offset rather than a pointer, because appending can move the string's storage. The buffer
  // may already hold earlier frames, so the new one need not start at 0.
  const std::size_t start = buffer.size();
  put_header(buffer, 0, kJsonFrame);
  json::Writer w(buffer);
  body(w);
  const std::size_t length = buffer.size() - start - kFrameHeader;
  // The size is known only once the text has been written, so the check comes last, and cutting
  // back to start keeps the earlier frames whole.
  if (length > kMaxFramePayload) {
    buffer.resize(start);
    return std::unexpected(too_large(length));
  }
  auto len = static_cast<std::uint32_t>(length);
  // Overwrites the four zero bytes left by put_header in the same low-byte-first order; put_le
  // only appends and cannot be used here. The kind byte at start + 4 stays as it is.
  for (std::size_t i = 0; i < 4; ++i)
    buffer[start + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  return {};
}

}  // namespace

std::expected<void, IoError> write_host_json_frame(std::string& buffer, const HostJson& message) {
  return json_frame_in_place(buffer, [&](json::Writer& w) { json::write_value(w, message); });
}

// The text written around the reply has to match what json::read accepts as a HostJson reply,
// because classify_host_payload parses it as one.
std::expected<void, IoError> write_reply_frame(std::string& buffer, std::uint64_t id,
                                               const Reply& reply) {
  return json_frame_in_place(buffer, [&](json::Writer& w) {
    w.raw(R"({"type":"reply","id":)");
    w.integer(id);
    w.raw(R"(,"reply":)");
    json::write_value(w, reply);
    w.raw('}');
  });
}

std::expected<void, IoError> write_event_frame(std::string& buffer, const Event& event) {
  return json_frame_in_place(buffer, [&](json::Writer& w) {
    w.raw(R"({"type":"event","event":)");
    json::write_value(w, event);
    w.raw('}');
  });
}

// ---------------------------------------------------------------------------------------------------
// Opening

HostHello this_host_hello() {
  return HostHello{kProtocolVersion, kProtocolVersion, std::string(kHostOs)};
}

// The host speaks first and only then waits for the client, the mirror image of open_client_side;
// if both sides began by reading, neither would ever get a byte.
std::expected<ClientHello, IoError> open_host_side(ByteStream& stream) {
  if (auto ok = stream.write_all(std::string_view(kGreeting.data(), kGreeting.size())); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::string hello;
  json::write(hello, HostJson{this_host_hello()});
  if (auto ok = write_json_frame(stream, hello); !ok) return std::unexpected(std::move(ok.error()));
  // The client sends nothing until it has read this hello, so bytes left in a buffer here would
  // keep both sides waiting.
  if (auto ok = stream.flush(); !ok) return std::unexpected(std::move(ok.error()));

  auto payload = next_json_frame(stream);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // During the opening an end of stream is an error, whereas read_client_message treats the same
  // thing as the normal end.
  if (!*payload) return std::unexpected(invalid_data("the client did not say hello"));
  auto message = parse_client_json_frame(**payload);
  if (!message) return std::unexpected(std::move(message.error()));
  auto* client = std::get_if<ClientHello>(&*message);
  if (!client) return std::unexpected(invalid_data("the client did not say hello"));
  if (!version_accepted(client->protocol, client->oldest)) {
    return std::unexpected(
        IoError{IoErrorKind::unsupported, "the client speaks no protocol version this host does"});
  }
  return std::move(*client);
}

std::expected<HostHello, OpeningFailure> open_client_side(ByteStream& stream,
                                                          const ClientHello& hello) {
  // The refusal stays none unless it is given, so only the version check below sets one, and a
  // caller can tell a version mismatch from a failed or foreign connection.
  auto fail = [](IoError e, VersionRefusal r = VersionRefusal::none) {
    return std::unexpected(OpeningFailure{std::move(e), r});
  };
  std::array<char, kGreeting.size()> greeting{};
  auto got = fill(stream, greeting);
  if (!got) return fail(std::move(got.error()));
  // The greeting is compared before any frame is read, so that the output of some other program is
  // not taken for a frame length. Too few bytes and wrong bytes give the same error.
  if (*got != greeting.size() || greeting != kGreeting) {
    return fail(invalid_data("no Zelto host answered"));
  }
  auto payload = next_json_frame(stream);
  if (!payload) return fail(std::move(payload.error()));
  if (!*payload) return fail(invalid_data("the host did not say hello"));
  auto message = parse_host_json_bytes(**payload);
  if (!message) return fail(std::move(message.error()));
  auto* host = std::get_if<HostHello>(&*message);
  if (!host) return fail(invalid_data("the host did not say hello"));
  // Checked before the client's hello is sent, so a host that is refused here never receives one.
  if (auto refusal = check_host_version(*host); refusal != VersionRefusal::none) {
    return fail(IoError{IoErrorKind::unsupported,
                        "the Zelto host speaks no protocol version this Zelto does"},
                refusal);
  }
  if (auto ok = send_client_json(stream, ClientJson{hello}); !ok)
    return fail(std::move(ok.error()));
  if (auto ok = stream.flush(); !ok) return fail(std::move(ok.error()));
  return std::move(*host);
}

// ---------------------------------------------------------------------------------------------------
// Serving

std::expected<ClientRead, IoError> classify_client_payload(std::string_view payload) {
  // Tries the full message first and falls back to the envelope. A request with id 7 whose body
  // does not parse becomes an UnreadableRequest carrying 7, so it can still be answered; a post is
  // logged and skipped. Only a payload without a readable envelope is an error.
  auto message = json::read<ClientJson>(payload);
  if (message) return ClientRead{std::move(*message)};
  auto envelope = read_envelope(payload);
  if (!envelope) return std::unexpected(invalid_data(std::move(envelope.error())));
  if (envelope->id && envelope->type == "request") {
    return ClientRead{UnreadableRequest{
        *envelope->id, HostError{HostErrorCode::invalidRequest,
                                 "The request could not be read: " + message.error()}}};
  }
  log::target("host")->warn("a post could not be read: {}", message.error());
  return ClientRead{SkippedMessage{}};
}

// An empty optional means that the stream ended, while a message that was passed over is a value
// holding SkippedMessage, so a caller must not take a skip for the end.
std::expected<std::optional<ClientRead>, IoError> read_client_message(ByteStream& stream) {
  auto payload = next_json_frame(stream);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (!*payload) return std::optional<ClientRead>{};
  auto read = classify_client_payload(**payload);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(*read);
}

// An unreadable reply is turned into a ReplyMessage with the same id and an error inside, so that
// the request it belongs to is not left without an answer. Anything else with a readable envelope
// is logged and skipped.
std::expected<HostRead, IoError> classify_host_payload(std::string_view payload) {
  auto message = json::read<HostJson>(payload);
  if (message) return HostRead{std::move(*message)};
  auto envelope = read_envelope(payload);
  if (!envelope) return std::unexpected(invalid_data(std::move(envelope.error())));
  if (envelope->id && envelope->type == "reply") {
    return HostRead{HostJson{ReplyMessage{
        *envelope->id,
        std::unexpected(HostError{HostErrorCode::unknown,
                                  "The host's answer could not be read: " + message.error()})}}};
  }
  log::target("host")->warn("skipped a {} that could not be read: {}", envelope->type,
                            message.error());
  return HostRead{SkippedMessage{}};
}

std::expected<std::optional<HostRead>, IoError> read_host_message(ByteStream& stream) {
  for (;;) {
    auto frame = read_host_frame(stream);
    if (!frame) return std::unexpected(std::move(frame.error()));
    if (!*frame) return std::optional<HostRead>{};
    Frame& f = **frame;
    switch (f.kind) {
      case kJsonFrame: {
        auto read = classify_host_payload(f.payload);
        if (!read) return std::unexpected(std::move(read.error()));
        return std::move(*read);
      }
      case kOutputFrame:
      case kReplayFrame: {
        // The payload does not say which header it has, so the frame kind decides whether 12 or 17
        // bytes are expected.
        auto chunk = parse_output_frame(f.payload, f.kind == kReplayFrame);
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        return HostRead{std::move(*chunk)};
      }
      // The payload has been read in full by now, so the stream stands at the next header and the
      // loop can simply go on.
      default:
        continue;  // a kind this client does not handle
    }
  }
}

}  // namespace zelto::host
