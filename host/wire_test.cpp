/*
 * Tests the framed protocol between a Zelto host and its client from both ends. Raw bytes built by
 * hand go through a socket pair, an in-memory stream or loopback TCP, and what the readers return
 * is compared; in the other direction the writers' output is held against the expected bytes. The
 * tests go from frame layout and size limit, through the opening (greeting, host hello, client
 * hello), to how messages that cannot be read are answered, skipped or treated as the end. Helper
 * threads play the other side, so each has to see its stream end before it can be joined.
 */
#include "host/wire.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <thread>

#include "platform/log.h"
#include "platform/socket.h"

namespace {

using namespace zelto::host;
using zelto::platform::Socket;

std::pair<Socket, Socket> pair_of_sockets() {
  auto p = zelto::platform::socket_pair();
  EXPECT_TRUE(p) << p.error().message;
  return std::move(*p);
}

// Builds the five bytes before a payload: its length in four bytes, lowest first, then the kind.
// 16777217 is 0x01000001 and becomes 01 00 00 01. The length is a parameter of its own so that a
// test can announce more than it sends.
std::string header(std::uint32_t length, std::uint8_t kind) {
  std::string h;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  h.push_back(static_cast<char>(kind));
  return h;
}

// The length is taken from the payload, so the frame is well formed whatever the kind. A payload
// with zero bytes must come in as a std::string: a plain literal would end at the first zero.
std::string frame(std::uint8_t kind, std::string_view payload) {
  return header(static_cast<std::uint32_t>(payload.size()), kind) + std::string(payload);
}

// Sends `bytes` from one end and closes it, so the other end sees them followed by end of stream.
Socket feed(std::string bytes) {
  auto [a, b] = pair_of_sockets();
  // The thread is joined before the other end is handed out, so nobody reads while it writes.
  // `bytes` therefore has to fit in what the socket pair buffers, or the join would wait forever;
  // payloads at the frame limit take other ways.
  std::thread([s = std::move(a), bytes = std::move(bytes)]() mutable {
    (void)s.write_all(bytes);
    s.shutdown();
  }).join();
  // The move has to be spelled out: `b` is a structured binding, not a local variable of its own,
  // so a plain return would not move from it.
  return std::move(b);
}

// Runs a peer on its own thread over a socket pair while the test drives the other end.
template <class Peer>
std::thread peer_thread(Socket socket, Peer peer) {
  // The thread owns the socket and lends it to `peer`, then shuts it down, which gives the other
  // end its end of stream. The caller must join the thread before dropping it, since destroying a
  // joinable std::thread ends the process.
  return std::thread([s = std::move(socket), peer]() mutable {
    peer(s);
    s.shutdown();
  });
}

// Creates and registers the sink on the first call and returns that same one afterwards. Lines
// logged before the first call are missed, so a test calls this before the code that warns. It
// keeps the last 64 lines and is not emptied between tests.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture_log() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Leaves just the message text in a line, without time or level.
    s->set_pattern("%v");
    zelto::log::add_sink(s);
    return s;
  }();
  return sink;
}

// Looks for `text` anywhere in the kept lines, as a formatted line also holds its line ending and
// whatever surrounds the text.
bool logged(std::string_view text) {
  for (const auto& line : capture_log()->last_formatted()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WireFrames, LimitAcceptedAndOneMoreRefusedBothWays) {
  const std::string max(kMaxFramePayload, 'x');
  std::string buf = "keep";
  ASSERT_TRUE(write_frame(buf, kJsonFrame, {max}));
  // The frame is appended: the 4 bytes of "keep" stay, then come 5 header bytes and the payload.
  EXPECT_EQ(buf.size(), 4 + 5 + kMaxFramePayload);

  std::string untouched = "keep";
  // The limit applies to the sum of the parts: 16777216 + 1 is refused although neither part is
  // too long alone. The check comes before the buffer is touched, so a buffer already holding
  // other frames stays usable.
  auto over = write_frame(untouched, kJsonFrame, {max, "y"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(over.error().message, "a frame of 16777217 bytes");
  EXPECT_EQ(untouched, "keep");

  // Over a real socket: the largest frame travels, one byte more is refused before anything is
  // sent.
  auto [a, b] = pair_of_sockets();
  // Writing needs its own thread here: a frame this large may not fit in the socket's buffers, and
  // the write then waits until the reader below drains them.
  auto writer = std::thread([&a, &max] {
    EXPECT_TRUE(write_json_frame(a, max));
    auto refused = write_json_frame(a, max + "y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "a frame of 16777217 bytes");
    a.shutdown();
  });
  auto got = read_host_frame(b);
  // The readers' result has two layers: the outer one is false on an error, the inner one is empty
  // when the stream ended cleanly between frames. Both must hold before the frame is used.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->kind, kJsonFrame);
  EXPECT_EQ((*got)->payload.size(), kMaxFramePayload);
  auto end = read_host_frame(b);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);  // nothing of the refused frame arrived
  writer.join();

  // One payload byte follows the oversized length. Getting invalid_data rather than unexpected_eof
  // shows that the length alone is refused, before the reader tries to fill a payload.
  Socket announced = feed(header(16777217, 1) + "x");
  auto big = read_host_frame(announced);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(big.error().message, "a frame of 16777217 bytes");
}

// Where the stream stops decides the result: before the first header byte it is a clean end, after
// 1 or 3 of the 5 header bytes it is an error, and after a whole header with 0 or 3 of 4 payload
// bytes it is an error with another text.
TEST(WireFrames, EndOfStreamPositions) {
  struct Case {
    std::string bytes;
    std::optional<IoErrorKind> kind;  // none: clean end of stream
    std::string text;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {header(4, 1).substr(0, 3), IoErrorKind::unexpected_eof, "unexpected end of file"},
      {header(4, 1).substr(0, 1), IoErrorKind::unexpected_eof, "unexpected end of file"},
      {header(4, 1), IoErrorKind::unexpected_eof, "failed to fill whole buffer"},
      {header(4, 1) + "abc", IoErrorKind::unexpected_eof, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    Socket s = feed(c.bytes);
    auto r = read_host_frame(s);
    if (!c.kind) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_FALSE(*r);
    } else {
      ASSERT_FALSE(r) << c.bytes.size();
      EXPECT_EQ(r.error().kind, *c.kind);
      EXPECT_EQ(r.error().message, c.text);
    }
  }
  // A frame of length 0 reads as an empty payload, which is then no JSON.
  Socket s = feed(frame(1, ""));
  auto empty = next_json_frame(s);
  ASSERT_TRUE(empty && *empty);
  EXPECT_EQ(**empty, "");
  EXPECT_FALSE(parse_client_json_frame(**empty));
}

TEST(WireFrames, ReadersLoopOverShortReads) {
  // A stream that hands out one or a few bytes per read, as a slow peer's socket may.
  std::string bytes = frame(1, R"({"type":"hello","protocol":3,"oldest":3})") + frame(7, "zz") +
                      frame(1, R"({"type":"post","request":["ptyKill","t"]})");
  // Sizes up to 4 cannot deliver the five-byte header in one read, so a reader that took a short
  // read for a full one would fail. The kind 7 frame between the two messages must be passed over
  // as well.
  for (std::size_t chunk : {1u, 2u, 3u, 4u, 6u}) {
    zelto::platform::MemoryStream s(bytes, chunk);
    auto hello = open_host_side(s);
    ASSERT_TRUE(hello) << chunk << ": " << hello.error().message;
    auto post = read_client_message(s);
    ASSERT_TRUE(post && *post) << chunk;
    EXPECT_EQ(std::get<ClientJson>(**post), ClientJson{PostMessage{req::PtyKill{"t"}}});
    auto end = read_client_message(s);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    // What the host said first: the greeting, then its hello.
    EXPECT_EQ(s.output().substr(0, 12), std::string(kGreeting.data(), 12));
    EXPECT_EQ(s.output().substr(12),
              frame(1, R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})"));
  }
}

// Hands out its bytes in small reads and notes the largest buffer it was offered.
struct WatchedStream : zelto::platform::MemoryStream {
  using MemoryStream::MemoryStream;
  std::size_t widest = 0;
  // Records the size of the buffer offered, not the number of bytes returned. That makes visible
  // how much room the reader set aside before the bytes came.
  std::expected<std::size_t, zelto::platform::IoError> read_some(std::span<char> buf) override {
    widest = std::max(widest, buf.size());
    return MemoryStream::read_some(buf);
  }
};

TEST(WireFrames, AFramesBufferGrowsWithTheBytesThatCame) {
  // Announced at the limit, but only a few bytes sent: the buffer stays at its first size.
  WatchedStream announced(header(kMaxFramePayload, 1) + "{\"type\"", 4096);
  // The header promises 16777216 bytes and 7 follow. A reader that sized its buffer by the promise
  // would show up in `widest`.
  auto cut = read_host_frame(announced);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, IoErrorKind::unexpected_eof);
  EXPECT_LE(announced.widest, kFrameFirstBuffer);

  // A whole frame at the limit still arrives intact, through the growing buffer.
  std::string payload(kMaxFramePayload, 'x');
  // Puts a letter that depends on the position at every 7919th byte: 'a' at 0, 'p' at 7919 (7919 %
  // 26 is 15), 'e' at 15838. In a payload of plain 'x' a block lost or misplaced while the buffer
  // grows could go unnoticed.
  for (std::size_t i = 0; i < payload.size(); i += 7919)
    payload[i] = static_cast<char>('a' + i % 26);
  // With at most 1 MiB per read, the 16 MiB payload takes at least sixteen reads.
  WatchedStream full(frame(7, payload) + frame(7, "after"), 1 << 20);
  auto got = read_host_frame(full);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->kind, 7);
  EXPECT_TRUE((*got)->payload == payload);
  // The second frame is intact only if reading the first stopped exactly at its last byte.
  auto next = read_host_frame(full);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->payload, "after");
}

// Kinds 7, 2, 0 and 255 are passed over, empty payload included. Frames skipped at the tail still
// lead to a clean end, not to an error.
TEST(WireFrames, NextJsonFrameSkipsOtherKinds) {
  Socket s = feed(frame(7, "seven") + frame(2, std::string(12, '\0')) + frame(1, "{}") +
                  frame(0, "") + frame(255, "x"));
  auto json = next_json_frame(s);
  ASSERT_TRUE(json && *json);
  EXPECT_EQ(**json, "{}");
  auto end = next_json_frame(s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(WireFrames, OutputFrameLayout) {
  std::string buf;
  // Without a size and `last` the chunk goes out as kind 2: 8 bytes and 4 bytes for the two
  // numbers, lowest byte first, then the content, so 8 + 4 + 2 = 14.
  ASSERT_TRUE(write_output_frame(buf, OutputChunk{"hi", 0x0102030405060708, 9, {}, std::nullopt}));
  EXPECT_EQ(buf,
            header(14, 2) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x09\x00\x00\x00hi", 14));

  buf.clear();
  // With a size and `last` it becomes kind 3, whose header adds two bytes each for columns and
  // rows and one for the flag: 8 + 4 + 2 + 2 + 1 = 17, with no content. 80 is written 50 00 and
  // 0x0102 is written 02 01.
  ASSERT_TRUE(write_output_frame(buf, OutputChunk{"", 1, 2, {80, 0x0102}, true}));
  EXPECT_EQ(buf,
            header(17, 3) + std::string("\x01\0\0\0\0\0\0\0\x02\0\0\0\x50\x00\x02\x01\x01", 17));

  struct Case {
    std::size_t length;
    bool replayed;
    bool ok;
  };
  // Takes each header length and one byte less: 12 for live output, 17 for replayed. Exactly the
  // header is a valid chunk with no content.
  for (const Case c : {Case{11, false, false}, Case{12, false, true}, Case{16, true, false},
                       Case{17, true, true}}) {
    auto chunk = parse_output_frame(std::string(c.length, '\0'), c.replayed);
    EXPECT_EQ(chunk.has_value(), c.ok) << c.length;
    if (!c.ok) {
      EXPECT_EQ(chunk.error().message, "an output frame without its header");
    } else {
      EXPECT_TRUE(chunk->bytes.empty());
    }
  }
  // The count of 20 (17 header bytes and "out") keeps the zero bytes in the string. A hex escape
  // swallows all hex digits after it, so content starting with a digit or a letter from a to f
  // would need a split literal here.
  std::string replay("\x08\x07\x06\x05\x04\x03\x02\x01\x09\x00\x00\x00\x50\x00\x18\x00\x02out", 20);
  auto chunk = parse_output_frame(replay, true);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(*chunk, (OutputChunk{"out", 0x0102030405060708, 9, {80, 24}, true}));
  // The same bytes read as live output: the header ends after 12, so the size and flag bytes
  // become content, 20 - 12 = 8 bytes. The parser relies on the caller's flag, which has to come
  // from the frame's kind.
  auto live = parse_output_frame(replay, false);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->bytes, std::string("\x50\x00\x18\x00\x02out", 8));
  EXPECT_EQ(live->last, std::nullopt);
}

// The host's opening against a client that sends `client_bytes` after reading the greeting and
// hello.
std::expected<ClientHello, IoError> host_opening_with(std::string client_bytes,
                                                      HostHello* seen = nullptr) {
  auto [h, c] = pair_of_sockets();
  // The client closes its end once `client_bytes` are written, so a case with too few bytes gives
  // the host an end of stream instead of a wait.
  auto client = peer_thread(std::move(c), [client_bytes, seen](Socket& s) {
    // The greeting is not a frame, so it is read raw. The span is limited to its 12 bytes, which
    // leaves the header of the hello behind it for next_json_frame.
    std::array<char, 12> greeting{};
    std::size_t got = 0;
    while (got < 12) got += s.read_some(std::span(greeting).subspan(got)).value_or(12);
    EXPECT_EQ(greeting, kGreeting);
    auto hello = next_json_frame(s);
    ASSERT_TRUE(hello && *hello);
    EXPECT_EQ(**hello, R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})");
    if (seen) *seen = std::get<HostHello>(*parse_host_json_bytes(**hello));
    (void)s.write_all(client_bytes);
  });
  auto result = open_host_side(h);
  client.join();
  return result;
}

TEST(WireOpening, HostAcceptsClientRangesThatShareVersion3) {
  struct Case {
    std::uint32_t protocol, oldest;
    bool accepted;
  };
  // A client is accepted when 3 lies between its `oldest` and its `protocol`, both included: 5/2
  // and 3/0 contain it, 2/1 ends below it, 9/4 and 4/4 start above it.
  const Case cases[] = {{3, 3, true},  {5, 2, true}, {2, 1, false},
                        {9, 4, false}, {3, 0, true}, {4, 4, false}};
  for (const auto& c : cases) {
    // Doubled braces stand for single ones in a fmt format string; the two lone pairs take the
    // numbers.
    auto hello = host_opening_with(frame(
        1, fmt::format(R"({{"type":"hello","protocol":{},"oldest":{}}})", c.protocol, c.oldest)));
    EXPECT_EQ(hello.has_value(), c.accepted) << c.protocol << "/" << c.oldest;
    if (!c.accepted) {
      EXPECT_EQ(hello.error().kind, IoErrorKind::unsupported);
    }
    // Asks the version rule directly with the same numbers, so the handshake and the function
    // cannot drift apart.
    EXPECT_EQ(version_accepted(c.protocol, c.oldest), c.accepted);
  }
}

TEST(WireOpening, HostOpeningFailures) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: accepted
  };
  // Anything readable that is not a hello gives the same text as a stream that ends without one. A
  // hello with a missing field, bad JSON or a cut frame keeps its own error.
  const Case cases[] = {
      {"", "the client did not say hello"},
      {frame(2, "xx"), "the client did not say hello"},
      {frame(1, R"({"type":"post","request":{"type":"listSessions"}})"),
       "the client did not say hello"},
      {frame(1, R"({"type":"whatever"})"), "the client did not say hello"},
      {frame(1, R"({"type":"hello","protocol":3})"), "missing field `oldest`"},
      {frame(1, "abc"), "parse error"},
      {header(3, 1) + "ab", "failed to fill whole buffer"},
      // Output frames before the hello are skipped.
      {frame(2, "early") + frame(3, "") + frame(1, R"({"type":"hello","protocol":3,"oldest":3})"),
       ""},
  };
  for (const auto& c : cases) {
    auto hello = host_opening_with(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(hello) << hello.error().message;
      // A hello without `name` and `zelto` is complete: they read as none and false.
      EXPECT_EQ(*hello, (ClientHello{3, 3, std::nullopt, false}));
    } else {
      ASSERT_FALSE(hello) << c.error;
      EXPECT_NE(hello.error().message.find(c.error), std::string::npos) << hello.error().message;
    }
  }
  // The order of the keys does not matter, and the unknown key `x` is ignored even with a nested
  // value.
  auto named = host_opening_with(
      frame(1, R"({"zelto":true,"name":"box","oldest":3,"protocol":3,"type":"hello","x":[{}]})"));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (ClientHello{3, 3, "box", true}));
}

// The client's opening against a host that sends `host_bytes`; returns also what the client wrote.
std::pair<std::expected<HostHello, OpeningFailure>, std::string> client_opening_with(
    std::string host_bytes) {
  auto [h, c] = pair_of_sockets();
  std::string written;
  auto host = peer_thread(std::move(h), [host_bytes, &written](Socket& s) {
    (void)s.write_all(host_bytes);
    // Closes just the writing half: the client sees the end after `host_bytes`, while the host can
    // still read the client's hello.
    s.shutdown_write();
    auto hello = next_json_frame(s);
    if (hello && *hello) written = **hello;
  });
  auto result = open_client_side(c, ClientHello{3, 3, "box", true});
  // Must come before the join. A client that refused the host has sent nothing, and without this
  // end of stream the host thread would wait for a hello forever.
  c.shutdown();
  host.join();
  return {std::move(result), std::move(written)};
}

TEST(WireOpening, ClientOpening) {
  const std::string greeting(kGreeting.data(), kGreeting.size());
  auto hello = [](std::string_view body) { return frame(1, body); };
  struct Case {
    std::string bytes;
    std::string error;  // empty: opened
    VersionRefusal refusal;
  };
  // The refusal tells which side is behind: a host whose oldest version is 4 has left version 3
  // behind, so this side is too old; a host that stops at 2 is itself too old. Failures that are
  // not about versions carry none.
  const Case cases[] = {
      {greeting + hello(R"({"type":"hello","protocol":3,"oldest":3,"os":"linux"})"), "",
       VersionRefusal::none},
      {greeting + frame(9, "?") + frame(2, std::string(12, '\0')) +
           hello(R"({"type":"hello","protocol":7,"oldest":1,"os":"windows"})"),
       "", VersionRefusal::none},
      {"\x02ZELTO-HOSX\x03", "no Zelto host answered", VersionRefusal::none},
      {greeting.substr(0, 5), "no Zelto host answered", VersionRefusal::none},
      {greeting, "the host did not say hello", VersionRefusal::none},
      {greeting + hello(R"({"type":"event","event":{"type":"sessionsChanged"}})"),
       "the host did not say hello", VersionRefusal::none},
      {greeting + hello(R"({"type":"hello","protocol":3,"oldest":3})"), "missing field `os`",
       VersionRefusal::none},
      {greeting + hello(R"({"type":"hello","protocol":5,"oldest":4,"os":"linux"})"),
       "the Zelto host speaks no protocol version this Zelto does", VersionRefusal::this_too_old},
      {greeting + hello(R"({"type":"hello","protocol":2,"oldest":1,"os":"linux"})"),
       "the Zelto host speaks no protocol version this Zelto does", VersionRefusal::other_too_old},
  };
  for (const auto& c : cases) {
    auto [result, written] = client_opening_with(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().error.message;
      EXPECT_EQ(written, R"({"type":"hello","protocol":3,"oldest":3,"name":"box","zelto":true})");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().error.message, c.error);
      EXPECT_EQ(result.error().refusal, c.refusal);
      EXPECT_EQ(written, "");  // a refused host hears nothing
    }
  }
}

TEST(WireServing, UnreadableClientMessages) {
  capture_log();
  struct Case {
    std::string payload;
    enum { message, reply, skipped, ends } outcome;
    std::string text;  // reply message, or a text the warning holds
  };
  // A broken request with a usable id gets a reply, so its sender is not left waiting. Without an
  // id there is nobody to answer, so the message is skipped with a warning. Text that is no JSON
  // object, a `type` that is not a string, or an id of -1 is an error. Unknown types count as
  // messages, which lets newer clients talk to this host.
  const Case cases[] = {
      {R"({"type":"request","id":4,"request":5})", Case::reply,
       "The request could not be read: invalid type: integer `5`, expected internally tagged enum "
       "Request"},
      {R"({"request":{"type":"ptyKill"},"id":5,"type":"request"})", Case::reply,
       "The request could not be read: missing field `terminal_id`"},
      {R"({"type":"post","request":5})", Case::skipped, "a post could not be read: invalid type"},
      {R"({"type":"request","request":5})", Case::skipped,
       "a post could not be read: invalid type"},
      {R"({"type":"request","request":{"type":"listSessions"}})", Case::skipped,
       "a post could not be read: missing field `id`"},
      {R"({"type":"hello","protocol":-3})", Case::skipped,
       "a post could not be read: invalid value"},
      {"abc", Case::ends, ""},
      {"[1]", Case::ends, ""},
      {R"({"type":7,"id":1})", Case::ends, ""},
      {R"({"type":"request","id":-1,"request":5})", Case::ends, ""},
      {R"({"type":"surprise","id":2,"x":[1,{"y":2}]})", Case::message, ""},
      {R"({"type":"hello","protocol":3,"oldest":3})", Case::message, ""},
      {R"({"type":"request","id":8,"request":{"type":"brandNew","x":1}})", Case::message, ""},
  };
  for (const auto& c : cases) {
    auto r = classify_client_payload(c.payload);
    switch (c.outcome) {
      case Case::ends:
        EXPECT_FALSE(r) << c.payload;
        break;
      case Case::message:
        ASSERT_TRUE(r) << c.payload;
        EXPECT_TRUE(std::holds_alternative<ClientJson>(*r)) << c.payload;
        break;
      case Case::reply: {
        ASSERT_TRUE(r) << c.payload;
        auto* u = std::get_if<UnreadableRequest>(&*r);
        ASSERT_TRUE(u) << c.payload;
        EXPECT_EQ(u->error.code, HostErrorCode::invalidRequest);
        EXPECT_EQ(u->error.message, c.text);
        break;
      }
      case Case::skipped:
        ASSERT_TRUE(r) << c.payload;
        EXPECT_TRUE(std::holds_alternative<SkippedMessage>(*r)) << c.payload;
        EXPECT_TRUE(logged(c.text)) << c.text;
        break;
    }
  }
  auto unknown_request =
      classify_client_payload(R"({"type":"request","id":8,"request":{"type":"brandNew"}})");
  // The unknown inner type does not cost the message its id, so the host can still answer request
  // 8.
  auto& msg = std::get<RequestMessage>(std::get<ClientJson>(*unknown_request));
  EXPECT_EQ(msg.id, 8u);
  EXPECT_EQ(msg.request.index(), kUnknownRequest);
}

TEST(WireServing, UnreadableHostMessages) {
  capture_log();
  // The answer lacks its `terminal_id`. It turns into an error reply under the same id, so whoever
  // waits for reply 9 gets a result.
  auto r = classify_host_payload(R"({"type":"reply","id":9,"reply":{"Ok":{"type":"started"}}})");
  ASSERT_TRUE(r);
  auto& reply = std::get<ReplyMessage>(std::get<HostJson>(*r));
  EXPECT_EQ(reply.id, 9u);
  ASSERT_FALSE(reply.reply);
  EXPECT_EQ(reply.reply.error(),
            (HostError{HostErrorCode::unknown,
                       "The host's answer could not be read: missing field `terminal_id`"}));

  // An event has no id and nobody waiting for it, so an unreadable one is logged and skipped.
  auto ev = classify_host_payload(R"({"type":"event","event":{"type":"programStatus"}})");
  ASSERT_TRUE(ev);
  EXPECT_TRUE(std::holds_alternative<SkippedMessage>(*ev));
  EXPECT_TRUE(logged("skipped a event that could not be read: missing field `status`"));

  EXPECT_FALSE(classify_host_payload(R"({"id":9})"));
  EXPECT_FALSE(classify_host_payload("nope"));
  auto newer = classify_host_payload(R"({"type":"gossip","id":3})");
  ASSERT_TRUE(newer);
  EXPECT_TRUE(std::holds_alternative<zelto::json::Unknown>(std::get<HostJson>(*newer)));
}

TEST(WireFrames, ReplyAndEventFramesMatchTheWrappedMessages) {
  const Reply replies[] = {
      Reply{resp::Started{"t"}},
      std::unexpected(HostError{HostErrorCode::io, "The PTY could not be resized: x"})};
  // The direct writers must give the same bytes as wrapping the value in a HostJson first, for a
  // successful reply as well as an error.
  for (const auto& reply : replies) {
    std::string direct, wrapped;
    ASSERT_TRUE(write_reply_frame(direct, 42, reply));
    ASSERT_TRUE(write_host_json_frame(wrapped, HostJson{ReplyMessage{42, reply}}));
    EXPECT_EQ(direct, wrapped);
  }
  std::string direct, wrapped;
  const Event event = ev::PtyWatchedResized{3, {80, 24}};
  ASSERT_TRUE(write_event_frame(direct, event));
  ASSERT_TRUE(write_host_json_frame(wrapped, HostJson{EventMessage{event}}));
  EXPECT_EQ(direct, wrapped);
  EXPECT_EQ(
      direct.substr(5),
      R"({"type":"event","event":{"type":"ptyWatchedResized","stream":3,"size":{"cols":80,"rows":24}}})");

  // A message over the limit is refused and leaves the buffer as it was.
  std::string buf = "q";
  // The name alone fills the limit, so the JSON around it pushes the message over.
  auto big = write_event_frame(
      buf, ev::ProfilesOffered{{std::string(kMaxFramePayload, 'n')}, std::nullopt});
  ASSERT_FALSE(big);
  // rfind from position 0 tests for a prefix; the exact count would depend on the JSON around the
  // name.
  EXPECT_EQ(big.error().message.rfind("a frame of ", 0), 0u);
  EXPECT_EQ(buf, "q");
}

TEST(WireServing, ClientReadsJsonOutputAndSkipsOtherKinds) {
  std::string bytes = frame(9, "x");
  std::string out;
  // The writers append, so one string collects several frames in order.
  ASSERT_TRUE(write_output_frame(out, OutputChunk{"live", 5, 0, {}, std::nullopt}));
  ASSERT_TRUE(write_output_frame(out, OutputChunk{"kept", 5, 1, {80, 24}, false}));
  bytes += out;
  ASSERT_TRUE(write_host_json_frame(bytes, HostJson{EventMessage{ev::SessionsChanged{}}}));
  bytes += frame(2, "short");
  Socket s = feed(bytes);
  auto first = read_host_message(s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<OutputChunk>(**first), (OutputChunk{"live", 5, 0, {}, std::nullopt}));
  auto second = read_host_message(s);
  EXPECT_EQ(std::get<OutputChunk>(**second), (OutputChunk{"kept", 5, 1, {80, 24}, false}));
  auto third = read_host_message(s);
  EXPECT_EQ(std::get<HostJson>(**third), HostJson{EventMessage{ev::SessionsChanged{}}});
  // Five bytes are fewer than the 12 of a live header. A known kind with a broken payload is an
  // error, unlike the unknown kind 9, which was passed over.
  auto fourth = read_host_message(s);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message, "an output frame without its header");
}

TEST(WireServing, OpenAndServeOverLoopbackTcp) {
  auto listener = zelto::platform::Listener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().message;
  auto host = std::thread([&] {
    auto s = listener->accept();
    ASSERT_TRUE(s);
    auto hello = open_host_side(*s);
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->name, "box");
    // Two requests with the same id get two replies with that id.
    for (int i = 0; i < 2; ++i) {
      auto m = read_client_message(*s);
      ASSERT_TRUE(m && *m);
      auto& req = std::get<RequestMessage>(std::get<ClientJson>(**m));
      EXPECT_EQ(req.request, Request{req::PtyKill{"t1"}});
      std::string out;
      ASSERT_TRUE(
          write_host_json_frame(out, HostJson{ReplyMessage{req.id, Response{resp::Done{}}}}));
      ASSERT_TRUE(s->write_all(out));
    }
    auto post = read_client_message(*s);
    ASSERT_TRUE(post && *post);
    EXPECT_TRUE(std::holds_alternative<PostMessage>(std::get<ClientJson>(**post)));
    auto end = read_client_message(*s);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  });
  auto c = zelto::platform::connect_loopback(listener->port(), std::chrono::seconds(5));
  ASSERT_TRUE(c) << c.error().message;
  auto opened = open_client_side(*c, ClientHello{3, 3, "box", true});
  ASSERT_TRUE(opened) << opened.error().error.message;
  EXPECT_EQ(opened->os, "linux");
  // Both requests go out before a reply is read, with the same id: the host copies the id into its
  // reply and does not require it to be unique.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(write_client_request(*c, req::PtyKill{"t1"}, 7));
  for (int i = 0; i < 2; ++i) {
    auto m = read_host_message(*c);
    ASSERT_TRUE(m && *m);
    auto& reply = std::get<ReplyMessage>(std::get<HostJson>(**m));
    EXPECT_EQ(reply.id, 7u);
    EXPECT_EQ(reply.reply, Reply{resp::Done{}});
  }
  // Without an id the request travels as a post, which the host does not answer.
  ASSERT_TRUE(write_client_request(*c, req::PtyWrite{"t1", "ls\r"}, std::nullopt));
  // Gives the host's last read its clean end; without it the join would not return.
  c->shutdown();
  host.join();
}

TEST(WireSockets, ReadTimeoutAndConnectRefused) {
  auto [a, b] = pair_of_sockets();
  // `a` stays open and silent, so the timeout is what ends the read. Were `a` closed, the read
  // would see an end of stream instead.
  ASSERT_TRUE(b.set_read_timeout(std::chrono::milliseconds(20)));
  char buf[4];
  auto r = b.read_some(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::timed_out);

  // A port nobody listens on: bind one, learn its number, close it.
  std::uint16_t port = 0;
  {
    auto l = zelto::platform::Listener::bind_loopback();
    ASSERT_TRUE(l);
    port = l->port();
  }
  auto c = zelto::platform::connect_loopback(port, std::chrono::seconds(2));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, IoErrorKind::connection_refused);
}

}  // namespace
