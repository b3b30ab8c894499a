// Pairing messages, their frames, the time limits of reading and dialing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>
#include <thread>

#include "platform/p2p/fake.h"
#include "src/pairing/frame.h"
#include "src/pairing/pairing_test_support.h"

namespace zelto::pairing {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSend;
using testing::ScriptedRecv;
using testing::settle;
using testing::start;

// Big-endian length, high byte first: 4097 becomes 00 00 10 01. The braces build the string from
// four characters, so zero bytes are kept and do not end it.
std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// The length counts the body alone. The 15 bytes of a done message get the header 00 00 00 0f and
// make a frame of 19 bytes.
std::string framed(std::string_view body) {
  return header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

TEST(PairingMessage, ReadingTable) {
  struct Case {
    // An unknown type is a successful read that yields json::Unknown, unlike a missing, doubled or
    // non-text type, which fails.
    const char* body;
    std::optional<Message> expect;  // none: the read fails with invalid data
  } cases[] = {
      {R"({"type":"pair","name":"Desk","commitment":"c0"})", Pair{"Desk", "c0"}},
      {R"({"commitment":"c0","type":"pair"})", Pair{std::nullopt, "c0"}},  // tag anywhere, no name
      {R"({"type":"pair","name":null,"commitment":"c0"})", Pair{std::nullopt, "c0"}},
      {R"({"type":"pair","name":"Desk"})", std::nullopt},               // no commitment
      {R"({"type":"pair","name":5,"commitment":"c0"})", std::nullopt},  // name of the wrong type
      {R"({"type":"offer","name":"Laptop","nonce":"n1"})", Offer{"Laptop", "n1"}},
      {R"({"type":"offer","name":"Laptop"})", std::nullopt},
      {R"({"type":"reveal","nonce":"n1","extra":{"a":[1,2]}})", Reveal{"n1"}},
      {R"({"type":"reveal","nonce":"n1","nonce":"n2"})", std::nullopt},  // a doubled nonce
      {R"({"type":"reveal","nonce":7})", std::nullopt},
      {R"({"type":"confirmed"})", Confirmed{}},
      {R"({"type":"declined"})", Declined{}},
      {R"({"type":"unpair"})", Unpair{}},
      {R"({"type":"done","more":true,"nonce":"n"})", Done{}},  // extra fields are ignored
      {"{\"type\":\"done\"} \n", Done{}},                      // white space may follow
      {R"({"type":"hello","version":2})", json::Unknown{}},    // a newer peer's message
      {R"({"type":"unknown"})", json::Unknown{}},
      {R"({"type":5})", std::nullopt},  // a numeric type
      {R"({"type":null})", std::nullopt},
      {R"({"name":"Desk","commitment":"c0"})", std::nullopt},  // no type
      {R"({"type":"done","type":"done"})", std::nullopt},
      {R"({"type":"done"}{})", std::nullopt},  // trailing text
      {R"({"type":"done"} x)", std::nullopt},
      {R"(["done"])", std::nullopt},
      {R"("done")", std::nullopt},
      {"", std::nullopt},
      {"{\"type\":\"pair\",\"name\":\"\xff\",\"commitment\":\"c\"}", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    auto m = decode_message(c.body);
    if (c.expect) {
      ASSERT_TRUE(m.has_value()) << c.body << ": " << m.error().message;
      EXPECT_EQ(*m, *c.expect) << c.body;
    } else {
      ASSERT_FALSE(m.has_value()) << c.body;
      EXPECT_EQ(m.error().kind, IoErrorKind::invalid_data) << c.body;
      // The wording of the error is left open; only its kind is fixed and some text is required.
      EXPECT_FALSE(m.error().message.empty()) << c.body;
    }
  }
}

// An absent name is written as null and not left out, although the reader accepts both forms. The
// rows are also read back, so the writer and the reader are held to the same form.
TEST(PairingMessage, WritingIsCompactTagFirstByteForByte) {
  struct Case {
    Message message;
    std::string_view body;
  } cases[] = {
      {Done{}, R"({"type":"done"})"},
      {Pair{std::nullopt, "abc"}, R"({"type":"pair","name":null,"commitment":"abc"})"},
      {Pair{"Büro \"2\"", "abc"},
       "{\"type\":\"pair\",\"name\":\"Büro \\\"2\\\"\",\"commitment\":\"abc\"}"},
      {Offer{std::nullopt, "n"}, R"({"type":"offer","name":null,"nonce":"n"})"},
      {Reveal{"n"}, R"({"type":"reveal","nonce":"n"})"},
      {Confirmed{}, R"({"type":"confirmed"})"},
      {Declined{}, R"({"type":"declined"})"},
      {Unpair{}, R"({"type":"unpair"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_message(c.message), c.body);
    EXPECT_EQ(decode_message(c.body), c.message) << c.body;
  }
  // Other tests announce this body with header(15), so they depend on this size.
  EXPECT_EQ(encode_message(Done{}).size(), 15u);

  boost::asio::io_context io;
  RecordingSend send;
  auto w = start(io, write_message(send, Done{}));
  settle(io);
  // The task has to be over, hold a result, and that result must not be an error; each part is
  // checked before the next is read.
  ASSERT_TRUE(w->finished && w->result && w->result->has_value());
  EXPECT_EQ(send.written(), framed(R"({"type":"done"})"));
  EXPECT_FALSE(send.finished());  // the exchange decides when the stream ends
}

// A Pair whose body is exactly `size` bytes.
Pair pair_of_size(std::size_t size) {
  // The size of everything but the commitment, here 43 bytes. For 4096 that leaves 4053 letters,
  // and since 'a' needs no escaping each adds exactly one byte. The size asked for must be at
  // least 43, or the unsigned subtraction wraps around.
  const std::size_t bare = encode_message(Pair{std::nullopt, ""}).size();
  return Pair{std::nullopt, std::string(size - bare, 'a')};
}

TEST(PairingFrame, LimitOf4096BytesBothWays) {
  boost::asio::io_context io;
  {
    RecordingSend send;
    // The limit is inclusive and applies to the body: 4096 bytes pass and make 4100 on the stream
    // with the header.
    auto w = start(io, write_message(send, pair_of_size(4096)));
    settle(io);
    ASSERT_TRUE(w->result && w->result->has_value());
    ASSERT_EQ(send.written().size(), 4 + 4096u);

    ScriptedRecv recv;
    // What the writer produced is fed to the reader unchanged, so both sides must agree on the
    // limit.
    recv.feed(send.written());
    auto r = start(io, read_frame(recv));
    settle(io);
    ASSERT_TRUE(r->result && r->result->has_value()) << r->result->error().message;
    EXPECT_EQ(**r->result, Message{pair_of_size(4096)});
  }
  {
    RecordingSend send;
    // One byte over is refused before anything is written, so the peer does not see half a frame.
    // The kind is invalid_input here, as the caller's message is at fault; the reader reports the
    // same text as invalid_data.
    auto w = start(io, write_message(send, pair_of_size(4097)));
    settle(io);
    ASSERT_TRUE(w->result && !w->result->has_value());
    EXPECT_EQ(w->result->error(), (IoError{IoErrorKind::invalid_input, "message too long"}));
    EXPECT_EQ(send.writes(), 0u);
    EXPECT_TRUE(send.written().empty());
  }
  {
    // The body of an oversized frame is neither read nor allocated: only the header is taken.
    ScriptedRecv recv;
    recv.feed(header(4097) + std::string(4097, 'x'));
    auto r = start(io, read_frame(recv));
    settle(io);
    ASSERT_TRUE(r->result && !r->result->has_value());
    EXPECT_EQ(r->result->error(), (IoError{IoErrorKind::invalid_data, "message too long"}));
    // The 4097 body bytes were there to be taken, yet only the 4 of the header are gone.
    EXPECT_EQ(recv.consumed(), 4u);
  }
  {
    ScriptedRecv recv;
    // The largest length, with no body and no end of stream: the reader must answer from the
    // header alone. Held in a signed 32-bit number this length would be -1 and slip under the
    // limit.
    recv.feed(header(0xffffffff));
    auto r = start(io, read_frame(recv));
    settle(io);
    ASSERT_TRUE(r->result && !r->result->has_value());
    EXPECT_EQ(r->result->error().message, "message too long");
  }
}

TEST(PairingFrame, BrokenFrames) {
  struct Case {
    const char* what;
    // A std::string because some rows contain zero bytes, at which a plain C string would end.
    std::string bytes;
    // When false the stream stays open, so the error has to come from the bytes already fed and
    // not from waiting for more.
    bool end;
    IoErrorKind kind;
  } cases[] = {
      {"a length of 0", header(0), false, IoErrorKind::invalid_data},
      {"a body that is not a message", framed(R"({"type":7})"), false, IoErrorKind::invalid_data},
      {"a body with trailing text", framed(R"({"type":"done"}!)"), false,
       IoErrorKind::invalid_data},
      {"the end inside the header", std::string("\0\0", 2), true, IoErrorKind::unexpected_eof},
      {"the end before anything", "", true, IoErrorKind::unexpected_eof},
      {"the end inside the body", header(15) + R"({"type":)", true, IoErrorKind::unexpected_eof},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    ScriptedRecv recv;
    recv.feed(c.bytes);
    if (c.end) recv.end();
    auto r = start(io, read_frame(recv));
    settle(io);
    ASSERT_TRUE(r->finished) << c.what;
    ASSERT_TRUE(r->result && !r->result->has_value()) << c.what;
    EXPECT_EQ(r->result->error().kind, c.kind) << c.what << ": " << r->result->error().message;
  }

  // A failure of the stream is passed on with the transport's text.
  ScriptedRecv recv;
  // A complete header makes the reader wait for 15 body bytes, so the failure below strikes in the
  // middle of a frame.
  recv.feed(header(15));
  auto r = start(io, read_frame(recv));
  settle(io);
  p2p::Error reset;
  reset.code = p2p::ErrorCode::stream_reset;
  reset.stream_code = 3;
  // Failing after the reader has settled tests a read that is already waiting.
  recv.fail(reset);
  settle(io);
  ASSERT_TRUE(r->result && !r->result->has_value());
  // A reset is not reported as an early end: the kind is other and the text is the transport's
  // own.
  EXPECT_EQ(r->result->error(), (IoError{IoErrorKind::other, reset.message()}));
}

TEST(PairingFrame, FramesArrivingInPiecesAreReadInOrderWithoutTakingTheNext) {
  boost::asio::io_context io;
  ScriptedRecv recv;
  auto first = start(io, read_frame(recv));
  const std::string bytes =
      framed(encode_message(Offer{"Desk", "n1"})) + framed(encode_message(Done{}));
  // The first frame has 47 bytes, 4 of header and 43 of body. These 20 single bytes cover the
  // header and 16 bytes of the body, so the reader has to resume inside both.
  for (char c : bytes.substr(0, 20)) {
    recv.feed(std::string(1, c));
    settle(io);
  }
  // The remaining 27 bytes of the first frame arrive together with all 19 of the second.
  recv.feed(bytes.substr(20));
  settle(io);
  ASSERT_TRUE(first->result && first->result->has_value());
  EXPECT_EQ(**first->result, (Message{Offer{"Desk", "n1"}}));
  // Only the 47 bytes of the first frame may be taken. A reader that kept surplus bytes to itself
  // would lose the start of the next message, as each read_frame call is separate.
  EXPECT_EQ(recv.consumed(), framed(encode_message(Offer{"Desk", "n1"})).size());
  // Nothing more is fed: the second message must come from what the first read left in the stream.
  auto second = start(io, read_frame(recv));
  settle(io);
  ASSERT_TRUE(second->result && second->result->has_value());
  EXPECT_EQ(**second->result, Message{Done{}});
}

TEST(PairingFrame, HeaderThenSilenceIsNoAnswerInTimeAtTheLimit) {
  boost::asio::io_context io;
  ManualClock clock;
  ScriptedRecv recv;
  // A header alone does not count as an answer, so the limit covers the whole message and not just
  // its first bytes.
  recv.feed(header(15));
  auto r = start(io, read_message_with_timeout(recv, 30s, clock));
  settle(io);
  // One millisecond short of the limit the read must still be open, with its one timer waiting;
  // the next step reaches exactly 30 seconds.
  clock.advance(30s - 1ms);
  settle(io);
  EXPECT_FALSE(r->finished);
  EXPECT_EQ(clock.waiting(), 1u);
  clock.advance(1ms);
  settle(io);
  ASSERT_TRUE(r->finished && r->result);
  EXPECT_EQ(*r->result, (std::unexpected(IoError{IoErrorKind::timed_out, "no answer in time"})));
}

TEST(PairingFrame, AnswerInTimeWithdrawsTheTimer) {
  boost::asio::io_context io;
  ManualClock clock;
  ScriptedRecv recv;
  auto r = start(io, read_message_with_timeout(recv, 5s, clock));
  settle(io);
  // The answer comes at 4 of 5 seconds, while the timer is still pending, so the read itself has
  // to withdraw it.
  clock.advance(4s);
  recv.feed(framed(R"({"type":"confirmed"})"));
  settle(io);
  ASSERT_TRUE(r->finished && r->result && r->result->has_value());
  EXPECT_EQ(**r->result, Message{Confirmed{}});
  EXPECT_EQ(clock.waiting(), 0u);

  // A limit too large to add to now never comes.
  auto forever = start(io, read_message_with_timeout(recv, std::chrono::nanoseconds::max(), clock));
  settle(io);
  // A hundred years are 876,000 hours, about 3.15e18 nanoseconds, which still fits in 64 bits (at
  // most about 9.22e18). The read stays open through that and then takes an answer as usual.
  clock.advance(std::chrono::hours(24 * 365 * 100));
  settle(io);
  EXPECT_FALSE(forever->finished);
  recv.feed(framed(R"({"type":"done"})"));
  settle(io);
  ASSERT_TRUE(forever->result && forever->result->has_value());
}

TEST(PairingClock, SteadyClockWaitsEndForPastDeadlinesAndWhenCancelled) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::io_context io;
  // This is the real clock, so the test lets the context run instead of advancing time by hand.
  Clock& clock = steady_clock();
  auto past = start(io, clock.wait_until(clock.now() - 1s));
  // A wait that never ends loses a race against one that is already over.
  auto race = start(io, clock.wait_until(deadline_after(clock, std::chrono::nanoseconds::max())) ||
                            clock.wait_until(clock.now()));
  // run() returns once no work is left. A losing wait that was not cancelled would keep it here,
  // so returning at all is part of the test.
  io.run();
  EXPECT_TRUE(past->finished && !past->error);
  ASSERT_TRUE(race->finished && race->result);
  // The index names the winner: 1 is the second wait, the one already due.
  EXPECT_EQ(race->result->index(), 1u);
}

TEST(PairingDial, UnansweredDialIsNotReachedAfterTenSeconds) {
  // A bound UDP port that never answers.
  int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  // The port stays zero, which lets the system pick a free one; getsockname then reads back which
  // it was.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &len);

  p2p::EndpointConfig config;
  config.secret_key = p2p::generate_secret_key();
  config.bind_ip = "127.0.0.1";
  auto endpoint = p2p::bind_endpoint(config);
  ASSERT_TRUE(endpoint.has_value());
  // The id belongs to a key made on the spot that no endpoint holds, while the address leads to
  // the silent socket.
  p2p::EndpointAddress remote{p2p::endpoint_id_of(p2p::generate_secret_key()),
                              std::nullopt,
                              {p2p::SocketAddress{"127.0.0.1", ntohs(sa.sin_port)}}};

  boost::asio::io_context io;
  ManualClock clock;
  // The endpoint and its packets are real, but the limit of 10 seconds runs on the manual clock,
  // so the test does not wait that long.
  auto dial = start(io, dial_pairing(**endpoint, remote, std::string(kPairAlpn), clock));
  settle(io);
  clock.advance(10s - 1ms);
  settle(io);
  EXPECT_FALSE(dial->finished);
  clock.advance(1ms);
  settle(io);
  ASSERT_TRUE(dial->finished && dial->result);
  ASSERT_FALSE(dial->result->has_value());
  EXPECT_EQ(dial->result->error(),
            (IoError{IoErrorKind::timed_out, "the other machine was not reached"}));
  // Closed only now, so the port stayed bound during the dial. An unbound port could be answered
  // by the system as unreachable, which is not silence.
  close(silent);
}

// One side of a short exchange: the answering machine takes the connection and its stream, reads
// a Pair, offers, reads Done and closes with "done". Each awaitable is made in a statement of its
// own (see async.h).
Task<std::optional<Message>> answer_one(p2p::Endpoint& there, Clock& clock) {
  // A failure at any step returns nothing, so the test sees an empty result instead of waiting for
  // a later step.
  auto accept = async_accept(there);
  auto connection = co_await std::move(accept);
  if (!connection) co_return std::nullopt;
  auto accept_stream = async_accept_bi(**connection);
  auto stream = co_await std::move(accept_stream);
  if (!stream) co_return std::nullopt;
  auto read = read_message_with_timeout(*stream->recv, 5s, clock);
  auto asked = co_await std::move(read);
  if (!asked) co_return std::nullopt;
  auto write = write_message(*stream->send, Offer{std::nullopt, "n2"});
  auto wrote = co_await std::move(write);
  if (!wrote) co_return std::nullopt;
  // The last read has no time limit of its own; it ends with the dialing side's message or with
  // the stream.
  auto read_last = read_frame(*stream->recv);
  auto last = co_await std::move(read_last);
  // Closing after the last read lets the final message arrive first. It comes before the check of
  // that read, so the dialing side learns of the end even when the read failed.
  close_connection(**connection, kCloseDone);
  if (!last) co_return std::nullopt;
  co_return std::move(*asked);
}

// The dialing side: how its connection ended.
Task<std::optional<p2p::CloseInfo>> dial_one(p2p::Endpoint& here, p2p::EndpointAddress there,
                                             Clock& clock) {
  auto dial = dial_pairing(here, std::move(there), std::string(kPairAlpn), clock);
  auto link = co_await std::move(dial);
  if (!link) co_return std::nullopt;
  auto write = write_message(*link->send, Pair{"Desk", "c1"});
  auto wrote = co_await std::move(write);
  if (!wrote) co_return std::nullopt;
  auto read = read_message_with_timeout(*link->recv, 5s, clock);
  auto offer = co_await std::move(read);
  // The whole offer is compared, so another message type or another nonce ends the exchange
  // without a close reason.
  if (!offer || *offer != Message{Offer{std::nullopt, "n2"}}) co_return std::nullopt;
  auto write_done = write_message(*link->send, Done{});
  auto wrote_done = co_await std::move(write_done);
  if (!wrote_done) co_return std::nullopt;
  // This side does not close the connection itself, so the code and reason it returns are those
  // given by answer_one.
  auto closed = async_closed(*link->connection);
  co_return co_await std::move(closed);
}

// The members are built in the order they stand: the endpoints need the network, and the address
// needs the id of the second endpoint.
struct FakeMachines : ::testing::Test {
  p2p::FakeNetwork net;
  std::shared_ptr<p2p::Endpoint> here =
      net.endpoint(p2p::generate_secret_key(), {std::string(kPairAlpn)});
  std::shared_ptr<p2p::Endpoint> there =
      net.endpoint(p2p::generate_secret_key(), {std::string(kPairAlpn)});
  p2p::EndpointAddress address_of_there{there->id(), std::nullopt, {}};
  ManualClock clock;
  boost::asio::io_context io;
};

TEST_F(FakeMachines, DialToAStoppedPeerFailsWithTheTransportsError) {
  std::promise<void> closed;
  there->close([&] { closed.set_value(); });
  // The dial must not start before the close is complete, or it could still meet an open endpoint.
  closed.get_future().wait();
  auto dial = start(io, dial_pairing(*here, address_of_there, std::string(kPairAlpn), clock));
  io.run();  // the transport answers on its own thread; the clock never moves
  ASSERT_TRUE(dial->finished && dial->result);
  ASSERT_FALSE(dial->result->has_value());
  // Any text but that of the time limit: the error must come from the transport, as the clock does
  // not move here.
  EXPECT_NE(dial->result->error().message, "the other machine was not reached");
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(FakeMachines, ExchangeOverADialedStreamAndCloseWithDone) {
  // Both sides share one context on one thread, so each runs while the other waits; run() returns
  // when both are done.
  auto a = start(io, answer_one(*there, clock));
  auto d = start(io, dial_one(*here, address_of_there, clock));
  io.run();
  ASSERT_TRUE(a->finished && d->finished);
  ASSERT_TRUE(a->result && *a->result);
  EXPECT_EQ(**a->result, (Message{Pair{"Desk", "c1"}}));
  ASSERT_TRUE(d->result && *d->result);
  EXPECT_EQ((*d->result)->code, 0u);
  EXPECT_EQ((*d->result)->reason, "done");
  // The timed reads and the dial have all withdrawn their timers, though no time has passed.
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(FakeMachines, ManyExchangesOnStrandsOfAContextWithFourThreads) {
  constexpr int kPairs = 16;
  std::vector<std::shared_ptr<p2p::Endpoint>> answering, dialing;
  for (int i = 0; i < kPairs; ++i) {
    answering.push_back(net.endpoint(p2p::generate_secret_key(), {std::string(kPairAlpn)}));
    // These endpoints list no protocol because they only dial and accept nothing.
    dialing.push_back(net.endpoint(p2p::generate_secret_key(), {}));
  }
  // Atomic because the completion handlers below can run on any of the four threads.
  std::atomic<int> answered = 0, closed_with_done = 0, failed = 0;
  for (int i = 0; i < kPairs; ++i) {
    spawn_task(io.get_executor(), answer_one(*answering[i], clock),
               [&](std::exception_ptr e, std::optional<Message> m) {
                 (!e && m && *m == Message{Pair{"Desk", "c1"}} ? answered : failed)++;
               });
    spawn_task(
        io.get_executor(),
        dial_one(*dialing[i], p2p::EndpointAddress{answering[i]->id(), std::nullopt, {}}, clock),
        [&](std::exception_ptr e, std::optional<p2p::CloseInfo> info) {
          (!e && info && info->code == 0 && info->reason == "done" ? closed_with_done : failed)++;
        });
  }
  // The threads start after all tasks are spawned, so run() finds work and does not return at
  // once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  // The counters and the clock are read only after the joins, when no handler can still be
  // running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kPairs);
  EXPECT_EQ(closed_with_done, kPairs);
  // Both sides count here, so one broken exchange can add 2. The 32 tasks must split into 16
  // answered and 16 closed with done.
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
}  // namespace zelto::pairing
