// The host client against a scripted host on loopback (the host side spoken with the protocol's own
// functions) and against the real host.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "host/host_test_support.h"
#include "host/wire.h"
#include "platform/log.h"
#include "platform/socket.h"
#include "src/host_client/host_client_test_support.h"
#include "src/host_client/host_state.h"

namespace zelto::hosts {
namespace {

using namespace std::chrono_literals;
using platform::Socket;
using testing::RecordingChannel;
using testing::RecordingWindows;

// Error records of the "host" target, kept for the assertions.
class ErrorLog final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy, so a test can go through it while reader threads go on logging.
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Warnings and records of other loggers are left out, so a rise in the count means an error
    // logged under "host".
    if (msg.level >= spdlog::level::err &&
        std::string_view(msg.logger_name.data(), msg.logger_name.size()) == "host") {
      std::lock_guard lock(mutex_);
      errors_.emplace_back(msg.payload.data(), msg.payload.size());
    }
  }
  void flush_() override {}

 private:
  // Hides the `mutex_` of `base_sink`, which the base class holds while it calls `sink_it_`.
  // Locking that one again there would deadlock, hence a second mutex for the list.
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

// The sink is created and added to the log once per process. It gathers errors across all tests,
// which is why they compare counts taken before and after instead of expecting an empty list.
std::shared_ptr<ErrorLog> error_log() {
  static auto sink = [] {
    auto s = std::make_shared<ErrorLog>();
    log::add_sink(s);
    return s;
  }();
  return sink;
}

// A host that follows a script: it listens on loopback, names itself in an endpoint file, and
// each accepted client is handed to the test after its token line.
class HostsConnection : public ::testing::Test {
 protected:
  void SetUp() override { (void)error_log(); }
  // A test may return early from a failed assertion with connections still open, so they are
  // closed here; `state` is null when the test never made one.
  void TearDown() override {
    if (state) state->close_all_host_connections();
  }

  std::shared_ptr<HostState> make_state(std::filesystem::path endpoint) {
    HostStateConfig config;
    config.host_start = {};
    config.windows = windows;
    // Captures the path by value, because the state calls this later, after `endpoint` has gone
    // out of scope.
    config.endpoint_file = [endpoint]() -> std::expected<std::filesystem::path, std::string> {
      return endpoint;
    };
    config.machine_name = [] { return std::optional<std::string>("test-machine"); };
    state = HostState::create(std::move(config));
    return state;
  }

  // Opens this machine's connection against the scripted host.
  std::pair<std::shared_ptr<HostConnection>, Socket> open() {
    // Connecting blocks until the host side has played its part, so it runs on another thread
    // while this one accepts. Waiting for the result before accepting would hang.
    auto connecting = std::async(std::launch::async, [&] { return state->connect_local_host(); });
    Socket peer = host_.accept_opened("test-machine");
    auto connection = connecting.get();
    EXPECT_TRUE(connection) << (connection ? "" : connection.error().message());
    return {connection ? *connection : nullptr, std::move(peer)};
  }

  // A committed route of `terminal` for `window` on the connection, with its output stream.
  std::uint64_t route(const std::shared_ptr<HostConnection>& connection, std::string terminal,
                      std::string window, std::shared_ptr<OutputChannel> channel) {
    // The stream is registered first because the route has to carry its number. The claim then
    // reserves the terminal, and `commit` makes the route stay.
    auto stream = state->relay().output_streams.register_output_stream(std::nullopt, channel);
    auto claim = state->tables().claim_terminal_route(
        std::move(terminal),
        TerminalRoute{std::move(window), std::nullopt, connection->identity(), stream});
    EXPECT_TRUE(claim);
    claim->commit();
    return stream;
  }

  testing::ScriptedHost host_;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  std::shared_ptr<HostState> state;
};

TEST_F(HostsConnection, TheVersionRuleSaysWhichSideIsTooOld) {
  // An empty `code` means that the opening must succeed.
  struct Case {
    const char* hello;
    std::optional<OwnCode> code;
  };
  // Rows one and three together place this side's protocol at 3: a host whose oldest is 4 finds it
  // too old, one whose oldest is 3 accepts it. Row one also has protocol 2, which alone would be
  // too old as in row two, so it shows that the host's `oldest` decides first. The last two rows
  // are a wrong message kind and a hello without its fields.
  const std::vector<Case> cases = {
      {R"({"type":"hello","protocol":2,"oldest":4,"os":"linux"})", OwnCode::thisZeltoTooOld},
      {R"({"type":"hello","protocol":2,"oldest":2,"os":"linux"})", OwnCode::hostTooOld},
      {R"({"type":"hello","protocol":5,"oldest":3,"os":"linux"})", std::nullopt},
      {R"({"type":"reply","id":1,"reply":{"Ok":{"type":"done"}}})", OwnCode::connectFailed},
      {R"({"type":"hello"})", OwnCode::connectFailed},
  };
  make_state(host_.endpoint());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello);
    auto connecting = std::async(std::launch::async, [&] { return state->connect_local_host(); });
    Socket peer = host_.accept(c.hello);
    // Only an accepted hello is answered with the client's own; in the failing rows there is
    // nothing to read from the peer.
    if (!c.code) {
      auto hello = testing::ScriptedHost::next_client(peer);
      EXPECT_TRUE(hello && std::holds_alternative<host::ClientHello>(*hello));
    }
    auto result = connecting.get();
    if (c.code) {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is(*c.code)) << result.error().to_json().dump();
    } else {
      // The state is shared by all rows, so a connection left open here would be handed out again
      // instead of dialing for the next row.
      ASSERT_TRUE(result) << result.error().message();
      (*result)->close();
      (*result)->reader_ended()->wait();  // until then the slot still offers it
    }
  }
}

TEST_F(HostsConnection, OutputBeforeTheHelloIsSkippedAndTheFirstRequestHasIdOne) {
  make_state(host_.endpoint());
  // An output frame placed ahead of the hello; the opening must pass over it rather than take it
  // for a wrong answer.
  std::string early;
  ASSERT_TRUE(host::write_output_frame(early, host::OutputChunk{"zz", 0, 1, {}, std::nullopt}));
  auto connecting = std::async(std::launch::async, [&] { return state->connect_local_host(); });
  // The system name is one the client has no reason to know, which shows that it is passed on as
  // the host wrote it.
  Socket peer = host_.accept(R"({"type":"hello","protocol":3,"oldest":3,"os":"plan9"})", early);
  ASSERT_TRUE(testing::ScriptedHost::next_client(peer));  // hello
  ASSERT_TRUE(testing::ScriptedHost::next_client(peer));  // followStatus
  auto connection = connecting.get();
  ASSERT_TRUE(connection);
  EXPECT_EQ((*connection)->os(), "plan9");

  // `request_and_wait` has no deadline, so it needs its own thread: the reply it waits for is
  // written further down by this one.
  auto waiting = std::async(std::launch::async, [&] {
    return (*connection)->request_and_wait(host::req::ListSessions{});
  });
  auto request = testing::ScriptedHost::next_client(peer);
  ASSERT_TRUE(request && std::holds_alternative<host::RequestMessage>(*request));
  // The hello and `followStatus` were sent before this, and neither used up a request id.
  EXPECT_EQ(std::get<host::RequestMessage>(*request).id, 1u);
  testing::ScriptedHost::reply(peer, 1, host::Response{host::resp::Sessions{}});
  auto reply = waiting.get();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<host::resp::Sessions>(*reply));
}

TEST_F(HostsConnection, ErrorRepliesRelayTheHostsCodeAndUnreadableRepliesReachTheirWaiter) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  // Both requests are outstanding at once, so the replies can reach the right waiters only through
  // their ids.
  auto first = connection->send_request(host::req::ListSessions{});
  auto second = connection->send_request(host::req::ListShells{});
  ASSERT_TRUE(first && second);
  testing::ScriptedHost::reply(
      peer, first->first,
      std::unexpected(
          host::HostError{host::HostErrorCode::readAlongStopped, "Read-along was stopped"}));
  // Built by hand because the protocol's own writer would not leave out a field: a `sessions`
  // reply without its list has a readable id but an unreadable body. It has to end in an error for
  // that waiter instead of leaving it blocked.
  std::string frame;
  ASSERT_TRUE(host::write_frame(
      frame, host::kJsonFrame,
      {fmt::format(R"({{"type":"reply","id":{},"reply":{{"Ok":{{"type":"sessions"}}}}}})",
                   second->first)}));
  ASSERT_TRUE(peer.write_all(frame));

  auto one = first->second.wait();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().to_json().dump(),
            R"({"code":"readAlongStopped","message":"Read-along was stopped"})");
  auto two = second->second.wait();
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().is(host::HostErrorCode::unknown));
  EXPECT_TRUE(two.error().message().starts_with("The host's answer could not be read: "));
}

TEST_F(HostsConnection, AReplyWithoutAWaiterIsDropped) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  {
    // The receiver lives only in this block. Its destruction is what gives up on request 1, while
    // the request itself has already been queued.
    auto abandoned = connection->send_request(host::req::ListSessions{});
    ASSERT_TRUE(abandoned);
  }  // the waiter gave up
  // Takes the abandoned request off the stream, so that the next read below gets the second one.
  ASSERT_TRUE(testing::ScriptedHost::next_client(peer));
  // One reply for an id whose waiter is gone and one for an id that was never given out; neither
  // may disturb the connection.
  testing::ScriptedHost::reply(peer, 1, host::Response{host::resp::Done{}});
  testing::ScriptedHost::reply(peer, 77, host::Response{host::resp::Done{}});
  auto next = std::async(std::launch::async,
                         [&] { return connection->request_and_wait(host::req::ListShells{}); });
  auto request = testing::ScriptedHost::next_client(peer);
  ASSERT_TRUE(request);
  // The abandoned id is not used again, so a late reply to request 1 cannot be mistaken for the
  // answer to this one.
  EXPECT_EQ(std::get<host::RequestMessage>(*request).id, 2u);
  testing::ScriptedHost::reply(peer, 2, host::Response{host::resp::Shells{}});
  auto reply = next.get();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(std::holds_alternative<host::resp::Shells>(*reply));
  EXPECT_FALSE(connection->is_lost());
}

TEST_F(HostsConnection, TwoConcurrentFirstUsesMakeOneConnection) {
  make_state(host_.endpoint());
  // Both threads block on the shared future and are released together, which makes it likely that
  // their first uses overlap.
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto use = [&] {
    gate.wait();
    return state->connect_local_host();
  };
  auto a = std::async(std::launch::async, use);
  auto b = std::async(std::launch::async, use);
  go.set_value();
  // The script accepts a single client. Both callers can only finish if they share that one
  // connection, which the pointer comparison then confirms.
  Socket peer = host_.accept_opened("test-machine");
  auto ca = a.get();
  auto cb = b.get();
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(ca->get(), cb->get());
  // A later use finds the open connection too; a fresh dial would wait for a host side that nobody
  // plays here.
  auto again = state->connect_local_host();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), ca->get());
}

TEST_F(HostsConnection, ClosingHangsUpQuietlyWhileALostPeerIsLoggedAsLost) {
  struct Case {
    bool close_from_app;
    const char* kind;
  };
  make_state(host_.endpoint());
  // Both rounds use the same state, so the second also shows that a new connection can be opened
  // after the first was closed.
  for (auto c : {Case{true, "hungUp"}, Case{false, "connectionLost"}}) {
    SCOPED_TRACE(c.kind);
    // The error log and the window events carry over from the earlier round and, for the log, from
    // other tests, so only the difference counts.
    const auto errors_before = error_log()->errors().size();
    const auto events_before = windows->events().size();
    auto [connection, peer] = open();
    ASSERT_TRUE(connection);
    auto owner = std::make_shared<RecordingChannel>(1);
    auto watcher = std::make_shared<RecordingChannel>(2);
    auto stream = route(connection, "t1", "w1", owner);
    // A watcher has its own stream and a watch entry instead of a route, and must hear of the end
    // just as the owner does.
    auto watch_stream = state->relay().output_streams.register_output_stream(std::nullopt, watcher);
    state->tables().insert_watch(
        WatchRoute{"t1", "w2", std::nullopt, connection->identity(), watch_stream});
    // Left unanswered on purpose: the end of the connection has to release this waiter with an
    // error, or the `wait` below would never return.
    auto pending = connection->send_request(host::req::ListSessions{});
    ASSERT_TRUE(pending);

    if (c.close_from_app) {
      connection->close();
    } else {
      peer.close();  // the host is gone
    }
    auto waited = pending->second.wait();
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().is(OwnCode::connectionLost));
    // The lost callback has run by the time this returns, so events, tables and log can be checked
    // directly, without polling.
    connection->reader_ended()->wait();
    EXPECT_TRUE(connection->is_lost());

    auto events = windows->events();
    ASSERT_EQ(events.size(), events_before + 2);
    // Collected as a set because the order in which owner and watcher are told is not part of the
    // rule; two distinct entries prove that each label got its own event.
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = events_before; i < events.size(); ++i) {
      EXPECT_EQ(events[i].event, "pty-exit:t1");
      // For the first round the expected text is {"reason":{"kind":"hungUp"}}.
      EXPECT_EQ(events[i].payload.dump(), std::string(R"({"reason":{"kind":")") + c.kind + "\"}}");
      seen.emplace(events[i].label, events[i].event);
    }
    EXPECT_EQ(seen.size(), 2u);  // owner w1 and watcher w2
    // The loss clears the route, the watch and both streams, so output numbers of the old
    // connection lead nowhere.
    EXPECT_FALSE(state->tables().find_route("t1"));
    EXPECT_FALSE(state->tables().find_watch_for_window("w2", "t1"));
    EXPECT_FALSE(state->relay().output_streams.contains(stream));
    EXPECT_FALSE(state->relay().output_streams.contains(watch_stream));

    auto errors = error_log()->errors();
    if (c.close_from_app) {
      EXPECT_EQ(errors.size(), errors_before);
    } else {
      ASSERT_EQ(errors.size(), errors_before + 1);
      EXPECT_EQ(errors.back(), "the connection to this machine's host was lost");
    }
    // Nothing is sent on a lost connection; a route to it reads as lost.
    auto late = connection->send_request(host::req::ListSessions{});
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().is(OwnCode::connectionLost));
  }
}

TEST_F(HostsConnection, ALostConnectionIsReplacedAndItsRoutesDoNotLeadToTheNewOne) {
  make_state(host_.endpoint());
  auto [old_connection, old_peer] = open();
  ASSERT_TRUE(old_connection);
  route(old_connection, "t1", "w1", std::make_shared<RecordingChannel>(1));
  old_peer.close();
  // Without this wait the next `open` could still be offered the old connection, and the scripted
  // host would wait for a dial that never comes.
  old_connection->reader_ended()->wait();

  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  EXPECT_NE(connection->identity(), old_connection->identity());
  // The loss removed the route of "t1", so the write fails for want of a session and is not sent
  // over the new connection.
  auto write = state->post_for_terminal(host::req::PtyWrite{"t1", "ls\n"}, "w1");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().is(host::HostErrorCode::sessionNotFound));

  // A route that still names the replaced connection reads as lost, never as the new one.
  auto stale = state->tables().claim_terminal_route(
      "t2", TerminalRoute{"w1", std::nullopt, old_connection->identity(), 99});
  // Puts back by hand what the loss normally clears: a route whose identity belongs to the
  // replaced connection. The differing error code shows that the route was found but its
  // connection was not.
  ASSERT_TRUE(stale);
  stale->commit();
  auto stale_write = state->post_for_terminal(host::req::PtyWrite{"t2", "x"}, "w1");
  ASSERT_FALSE(stale_write);
  EXPECT_TRUE(stale_write.error().is(OwnCode::connectionLost));
}

TEST_F(HostsConnection, ALateLossOfAnOlderConnectionLeavesTheNewerOneAndLogsNothing) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  // Far enough from the current identity not to match it; the callback compares identities to tell
  // whose loss it is hearing about.
  const auto older = connection->identity() + 1000;  // an identity no longer in the slot
  auto stale =
      state->tables().claim_terminal_route("old", TerminalRoute{"w1", std::nullopt, older, 50});
  ASSERT_TRUE(stale);
  stale->commit();
  route(connection, "new", "w1", std::make_shared<RecordingChannel>(1));
  const auto errors_before = error_log()->errors().size();

  // Calls the callback directly, as the reader of an older connection would when it ends late.
  // `true` says lost, which for the current connection would be logged as an error.
  state->new_lost_callback(std::nullopt, older)(true);

  EXPECT_EQ(error_log()->errors().size(), errors_before);
  // Only routes carrying the lost identity go; the one on the live connection stays, although both
  // belong to this machine.
  EXPECT_FALSE(state->tables().find_route("old"));
  EXPECT_TRUE(state->tables().find_route("new"));
  auto current = state->connect_local_host();  // no new dial: the slot still holds it
  ASSERT_TRUE(current);
  EXPECT_EQ(current->get(), connection.get());
  // The single event is the exit of "old". The terminal "new" hears nothing.
  ASSERT_EQ(windows->events().size(), 1u);
  EXPECT_EQ(windows->events()[0].event, "pty-exit:old");
}

TEST_F(HostsConnection, AFrameOf16MiBIsReadAndOneByteMoreEndsTheConnection) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  auto channel = std::make_shared<RecordingChannel>(1);
  auto stream = route(connection, "t1", "w1", channel);

  // An output frame spends 12 payload bytes on fields other than the text, leaving 16777216 - 12 =
  // 16777204 for it. The size check below fails if that overhead ever changes.
  const std::size_t bytes = host::kMaxFramePayload - 12;  // the payload is exactly 16 MiB
  std::string frame;
  ASSERT_TRUE(host::write_output_frame(
      frame, host::OutputChunk{std::string(bytes, 'a'), stream, 5, {}, {}}));
  ASSERT_EQ(frame.size(), host::kFrameHeader + host::kMaxFramePayload);
  ASSERT_TRUE(peer.write_all(frame));
  // The channel gets the output in messages of at most 900 bytes, each with 5 bytes in front.
  // Rounded up, 16777204 bytes make 18642 messages, so 93210 bytes are added and 16870414 are
  // awaited.
  ASSERT_TRUE(channel->wait_for_bytes(bytes + 5 * ((bytes + 899) / 900)));
  EXPECT_FALSE(connection->is_lost());

  std::string header;
  const std::uint32_t too_long = host::kMaxFramePayload + 1;
  // Writes the length with its lowest byte first: 16777217 is 0x01000001 and becomes 01 00 00 01.
  // The frame kind follows as the fifth header byte.
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((too_long >> (8 * i)) & 0xff));
  header.push_back(static_cast<char>(host::kJsonFrame));
  // No payload is sent after the header, so the length alone must end the connection; a reader
  // that first waited for the bytes would hang here.
  ASSERT_TRUE(peer.write_all(header));
  connection->reader_ended()->wait();
  EXPECT_TRUE(connection->is_lost());
  ASSERT_TRUE(windows->wait_for_count(1));
  EXPECT_EQ(windows->events().back().event, "pty-exit:t1");
}

TEST_F(HostsConnection, AcknowledgementsBecomeHostAcksOfWholeFrames) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  auto channel = std::make_shared<RecordingChannel>(8);
  auto stream = route(connection, "t1", "w1", channel);
  // Starts the numbering at the largest 32-bit value, so the two frames become messages 4294967295
  // and 0 and the acknowledgement has to work across the wrap.
  state->relay().output_streams.set_next_message_for_test(stream, 4294967295u);
  std::string frames;
  ASSERT_TRUE(host::write_output_frame(frames, host::OutputChunk{"a", stream, 40, {}, {}}));
  ASSERT_TRUE(host::write_output_frame(frames, host::OutputChunk{"b", stream, 41, {}, {}}));
  ASSERT_TRUE(peer.write_all(frames));
  // Two messages of 5 header bytes and 1 byte of output each. Both must have arrived before
  // acknowledging them means anything.
  ASSERT_TRUE(channel->wait_for_bytes(12));

  // Another window, a stale channel and a number before the first frame's end send nothing.
  auto other = state->pty_ack("w2", "t1", 8, 0);
  // "w2" does not hold the route, which is an error. A stale channel number or an early message
  // number is accepted and simply ignored, as the next two calls show.
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(host::HostErrorCode::sessionNotFound));
  EXPECT_TRUE(state->pty_ack("w1", "t1", 7, 0));
  EXPECT_TRUE(state->pty_ack("w1", "t1", 8, 4294967294u));
  // Message 0 comes after 4294967295: both frames are covered, and one ptyAck says so.
  EXPECT_TRUE(state->pty_ack("w1", "t1", 8, 0));
  EXPECT_TRUE(state->pty_replayed("w1", "t1", host::TerminalSize{80, 24}));

  // The first message the peer reads is already the one for both frames, which proves that the
  // three earlier calls put nothing on the wire.
  auto ack = testing::ScriptedHost::next_client(peer);
  ASSERT_TRUE(ack && std::holds_alternative<host::PostMessage>(*ack));
  // Carries 41, the host's own number of the second frame, not the message number 0 that the
  // window acknowledged.
  EXPECT_EQ(std::get<host::PostMessage>(*ack).request,
            host::Request(host::req::PtyAck{"t1", stream, 41}));
  auto replayed = testing::ScriptedHost::next_client(peer);
  ASSERT_TRUE(replayed && std::holds_alternative<host::PostMessage>(*replayed));
  EXPECT_EQ(std::get<host::PostMessage>(*replayed).request,
            host::Request(host::req::PtyReplayed{"t1", stream, host::TerminalSize{80, 24}}));
}

TEST_F(HostsConnection, ADestroyedWindowLeavesItsTerminalsToTheHostWithoutExits) {
  make_state(host_.endpoint());
  auto [connection, peer] = open();
  ASSERT_TRUE(connection);
  auto owned = std::make_shared<RecordingChannel>(8);
  auto watched = std::make_shared<RecordingChannel>(8);
  auto other = std::make_shared<RecordingChannel>(8);
  auto owned_stream = route(connection, "t1", "w1", owned);
  auto other_stream = route(connection, "t2", "w2", other);
  // "w1" holds one of each kind: a route to "t1", a watch on "t3" and a shown-elsewhere record of
  // "t4". "w2" keeps a route of its own, which must survive.
  auto watch_stream = state->relay().output_streams.register_output_stream(std::nullopt, watched);
  state->tables().insert_watch(
      WatchRoute{"t3", "w1", std::nullopt, connection->identity(), watch_stream});
  state->tables().set_shown_elsewhere("t4", "w1");
  const auto events_before = windows->events().size();

  // Each table is cleared by its own call, and the hosts are told last, when no entry of the
  // window is left.
  state->drop_shown_elsewhere_of_window("w1");
  state->drop_routes_of_window("w1");
  state->drop_watches_of_window("w1");
  state->tell_hosts_window_closed("w1");

  EXPECT_FALSE(state->tables().find_route("t1"));
  EXPECT_TRUE(state->tables().find_route("t2"));
  EXPECT_FALSE(state->tables().find_watch_for_window("w1", "t3"));
  EXPECT_FALSE(state->tables().shown_elsewhere("t4"));
  EXPECT_FALSE(state->relay().output_streams.contains(owned_stream));
  EXPECT_FALSE(state->relay().output_streams.contains(watch_stream));
  EXPECT_TRUE(state->relay().output_streams.contains(other_stream));
  EXPECT_EQ(windows->events().size(), events_before);  // no pty-exit: the shells live on

  // This is the first thing the host receives, so dropping the route and the watch posted nothing
  // by itself: one message covers the whole window.
  auto closed = testing::ScriptedHost::next_client(peer);
  ASSERT_TRUE(closed && std::holds_alternative<host::PostMessage>(*closed));
  EXPECT_EQ(std::get<host::PostMessage>(*closed).request,
            host::Request(host::req::WindowClosed{"w1"}));
}

TEST(HostsConnectionFailures, EachStepOfOpeningHasItsError) {
  RecordingWindows unused;
  (void)unused;
  struct Case {
    const char* name;
    std::expected<void, std::string> start;
    std::function<std::expected<std::filesystem::path, std::string>()> endpoint;
    const char* json;
  };
  // The first row has an empty endpoint function, and calling one would throw, so the start error
  // must be reported before the endpoint is asked for. The second row starts well and fails in the
  // endpoint function, whose text becomes the message.
  const std::vector<Case> cases = {
      {"host not started", std::unexpected(std::string("port in use")), nullptr,
       R"({"code":"hostNotStarted","message":"port in use"})"},
      {"no data folder",
       {},
       []() -> std::expected<std::filesystem::path, std::string> {
         return std::unexpected(std::string("Could not determine home directory"));
       },
       R"({"code":"hostNotStarted","message":"Could not determine home directory"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostStateConfig config;
    config.host_start = c.start;
    config.windows = std::make_shared<RecordingWindows>();
    config.endpoint_file = c.endpoint;
    auto state = HostState::create(std::move(config));
    auto result = state->connect_local_host();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_json().dump(), c.json);
  }
  // No endpoint file: the dial fails.
  HostStateConfig config;
  // `host_start` keeps its default here, so the opening gets as far as the missing file and still
  // ends in the same error code.
  config.windows = std::make_shared<RecordingWindows>();
  config.endpoint_file = []() -> std::expected<std::filesystem::path, std::string> {
    return std::filesystem::path("/nonexistent/zelto/host.json");
  };
  auto result = HostState::create(std::move(config))->connect_local_host();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(OwnCode::hostNotStarted));
}

TEST(HostsConnectionOpening, AWrongGreetingIsNoZeltoHost) {
  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  // The peer's end stays open, so the error has to come from the bytes that were read and not from
  // an end of the stream.
  ASSERT_TRUE(pair->second.write_all("HTTP/1.1 400"));
  auto opened = open_host_connection(pair->first, pair->first, host::ClientHello{}, std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_json().dump(),
            R"({"code":"noZeltoThere","message":"No Zelto host answered"})");
}

TEST(HostsPairedConnection, APairedMachinesStreamServesTheSameConnectionAndItsLossIsAnnounced) {
  auto windows = std::make_shared<RecordingWindows>();
  HostStateConfig config;
  config.windows = windows;
  auto state = HostState::create(std::move(config));
  const auto errors_before = error_log()->errors().size();

  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  Socket& peer = pair->second;
  // Greeting and hello are written before the client starts to open. They wait in the socket's
  // buffer, so the whole opening can run on this one thread.
  std::string opening(host::kGreeting.data(), host::kGreeting.size());
  ASSERT_TRUE(host::write_host_json_frame(opening, host::HostJson{host::HostHello{3, 3, "linux"}}));
  ASSERT_TRUE(peer.write_all(opening));

  // Reader, writer and closer each need a handle of their own. The duplicates have to be made
  // before `pair->first` is moved into the reader.
  auto writer = pair->first.duplicate();
  auto closer = pair->first.duplicate();
  ASSERT_TRUE(writer && closer);
  // The same buffered stream goes on into the connection: it may already hold bytes that came
  // after the hello, and a new reader on the socket would lose them.
  auto reader =
      std::make_unique<platform::BufferedStream>(std::make_unique<Socket>(std::move(pair->first)));
  auto hello = open_host_connection(*reader, *writer, host::ClientHello{3, 3, "me", true},
                                    std::string("Box"));
  ASSERT_TRUE(hello) << hello.error().message();

  const auto identity = next_connection_identity();
  // Shared ownership keeps the lambda copyable, as `std::function` requires, and keeps this handle
  // alive as long as the closer exists.
  auto closing = std::make_shared<Socket>(std::move(*closer));
  ConnectionParts parts;
  parts.reader = std::move(reader);
  parts.writer = std::make_unique<Socket>(std::move(*writer));
  parts.closer = [closing] { closing->shutdown(); };
  parts.os = hello->os;
  // The parts, the lost callback and the route below must all carry this same number, because a
  // loss finds its routes by it.
  parts.identity = identity;
  parts.sink = state->new_connection_sink(std::string("m1"));
  parts.lost_callback = state->new_lost_callback(std::string("m1"), identity);
  auto connection = HostConnection::start(std::move(parts));
  // Storing the connection under "m1" is what lets `connection_for_host` find it, and it is
  // announced to the windows as the first event.
  state->update_remote("m1", [&](RemoteEntry& e) {
    e.connection = connection;
    e.offered_profiles = {"bash"};
  });
  ASSERT_TRUE(windows->wait_for_count(1));
  EXPECT_EQ(windows->events()[0].event, "host-connections-changed");
  ASSERT_TRUE(state->connection_for_host(std::string("m1")));
  auto other = state->connection_for_host(std::string("m2"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(OwnCode::notConnected));

  // Output of the paired host reaches only its own streams.
  auto channel = std::make_shared<RecordingChannel>(1);
  auto local_channel = std::make_shared<RecordingChannel>(2);
  auto stream = state->relay().output_streams.register_output_stream(std::string("m1"), channel);
  // Registered for this machine, so a frame from "m1" that names its number must not get through,
  // even though the number itself exists.
  auto local = state->relay().output_streams.register_output_stream(std::nullopt, local_channel);
  state->tables()
      .claim_terminal_route("t1", TerminalRoute{"w1", std::string("m1"), identity, stream})
      ->commit();
  std::string frames;
  ASSERT_TRUE(host::write_output_frame(frames, host::OutputChunk{"hi", stream, 1, {}, {}}));
  ASSERT_TRUE(host::write_output_frame(frames, host::OutputChunk{"no", local, 1, {}, {}}));
  ASSERT_TRUE(peer.write_all(frames));
  // 5 header bytes and the two of "hi".
  ASSERT_TRUE(channel->wait_for_bytes(7));

  peer.close();
  connection->reader_ended()->wait();
  // One event from the entry's creation and two from the loss. The order is checked below: the
  // changed connections come first, then the terminal's exit.
  ASSERT_TRUE(windows->wait_for_count(3));
  auto events = windows->events();
  EXPECT_EQ(events[1].event, "host-connections-changed");
  EXPECT_EQ(events[2].event, "pty-exit:t1");
  EXPECT_EQ(events[2].payload["reason"]["kind"], "connectionLost");
  EXPECT_FALSE(state->remote_state("m1"));
  // Checked after the reader has ended, when the frame "no" can no longer be on its way.
  EXPECT_TRUE(local_channel->messages().empty());
  EXPECT_EQ(error_log()->errors().size(), errors_before);  // only this machine's loss is logged
}

TEST(HostsRealHost, TheRealHostAnswersThroughTheConnectionAndRelaysAShellsOutput) {
  auto started = host::testing::start_host();
  auto windows = std::make_shared<RecordingWindows>();
  HostStateConfig config;
  config.windows = windows;
  config.endpoint_file =
      [endpoint = started.endpoint()]() -> std::expected<std::filesystem::path, std::string> {
    return endpoint;
  };
  auto state = HostState::create(std::move(config));
  auto connection = state->connect_local_host();
  ASSERT_TRUE(connection) << connection.error().message();
  EXPECT_EQ((*connection)->os(), "linux");

  auto channel = std::make_shared<RecordingChannel>(4);
  auto stream = state->relay().output_streams.register_output_stream(std::nullopt, channel);
  host::req::PtySpawn spawn;
  // The shell is started bare, without startup files, integration or injected tools, so the test
  // does not depend on the settings of the machine it runs on.
  spawn.options.terminal_id = "hosts-real-1";
  spawn.options.size = {80, 24};
  spawn.options.profile.shell_type = host::ShellType::Bash;
  spawn.options.profile.path = "/bin/bash";
  spawn.options.profile.args = std::vector<std::string>{"--norc", "--noprofile"};
  spawn.options.profile.enable_shell_integration = false;
  spawn.options.profile.inject_zelto_cli = false;
  spawn.options.profile.load_user_rc = false;
  spawn.options.integration_version = "1";
  spawn.window = "w1";
  spawn.stream = stream;
  // Claimed before the spawn, so the id is reserved while the host works, and committed only after
  // the spawn has succeeded.
  auto claim = state->tables().claim_terminal_route(
      "hosts-real-1", TerminalRoute{"w1", std::nullopt, (*connection)->identity(), stream});
  ASSERT_TRUE(claim);
  auto spawned = (*connection)->request_and_wait(spawn);
  ASSERT_TRUE(spawned) << spawned.error().message();
  EXPECT_TRUE(std::holds_alternative<host::resp::Spawned>(*spawned));
  claim->commit();

  // The terminal echoes the typed line, which contains `hosts-$((6*7))`. Only the shell's
  // evaluation gives "hosts-42", so finding that text proves the command ran.
  ASSERT_TRUE(
      state->post_for_terminal(host::req::PtyWrite{"hosts-real-1", "echo hosts-$((6*7))\n"}, "w1"));
  // The output reaches the channel as numbered live messages.
  std::string seen;
  // Polls for up to 100 times 50 ms, about 5 seconds. The text is rebuilt from all messages in
  // each round, so a word split over two messages is found as well.
  for (int i = 0; i < 100 && seen.find("hosts-42") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    seen.clear();
    for (const auto& m : channel->messages()) {
      // The first 5 bytes are the message header. Its last byte is 0 for live output, and what
      // follows is the shell's text.
      ASSERT_GE(m.size(), 5u);
      EXPECT_EQ(m[4], 0);
      seen.append(m.begin() + 5, m.end());
    }
  }
  EXPECT_NE(seen.find("hosts-42"), std::string::npos) << seen;
  const auto count = channel->messages().size();
  // Messages are numbered from 0, so with `count` of them received the last one is `count - 1`.
  EXPECT_TRUE(state->pty_ack("w1", "hosts-real-1", 4, static_cast<std::uint32_t>(count - 1)));

  auto sessions = (*connection)->request_and_wait(host::req::ListSessions{});
  ASSERT_TRUE(sessions);
  ASSERT_TRUE(std::holds_alternative<host::resp::Sessions>(*sessions));
  EXPECT_EQ(std::get<host::resp::Sessions>(*sessions).sessions.size(), 1u);
  (void)(*connection)->request_and_wait(host::req::PtyKill{"hosts-real-1"});

  state->close_all_host_connections();
  (*connection)->reader_ended()->wait();
  ASSERT_TRUE(windows->wait_for_count(1));
  // Other events may have reached the window as well, so the list is searched for the exit instead
  // of checking a fixed position.
  bool hung_up = false;
  for (const auto& e : windows->events()) {
    if (e.event == "pty-exit:hosts-real-1" && e.payload["reason"]["kind"] == "hungUp")
      hung_up = true;
  }
  EXPECT_TRUE(hung_up);
}

}  // namespace
}  // namespace zelto::hosts
