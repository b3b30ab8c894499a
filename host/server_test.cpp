#include "host/server.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "host/dispatch.h"
#include "host/host_shared.h"
#include "host/host_test_support.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using ::testing::HasSubstr;
using testing::start_host;
using testing::StartedHost;
using ::testing::StartsWith;
using testing::TestClient;

// A writer's stream that holds every write until the test opens it, and records what was written.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool fail = false;
  bool destroyed = false;
  int writes_held = 0;  // writes that reached the gate while it was shut
  int writes = 0;       // writes that went through
  std::string written;

  void release() {
    {
      std::lock_guard l(mutex);
      open = true;
    }
    cv.notify_all();
  }
  template <class P>
  bool wait_for(P pred, std::chrono::milliseconds limit = 5s) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, limit, [&] { return pred(*this); });
  }
};

class GatedStream final : public ByteStream {
 public:
  explicit GatedStream(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~GatedStream() override {
    {
      std::lock_guard l(gate_->mutex);
      gate_->destroyed = true;
    }
    gate_->cv.notify_all();
  }
  std::expected<std::size_t, IoError> read_some(std::span<char>) override { return 0; }
  std::expected<void, IoError> write_all(std::string_view data) override {
    std::unique_lock l(gate_->mutex);
    if (!gate_->open && !gate_->fail) {
      ++gate_->writes_held;
      gate_->cv.notify_all();
    }
    gate_->cv.wait(l, [&] { return gate_->open || gate_->fail; });
    if (gate_->fail) return std::unexpected(IoError{IoErrorKind::broken_pipe, "gone"});
    gate_->written.append(data);
    ++gate_->writes;
    gate_->cv.notify_all();
    return {};
  }
  std::expected<void, IoError> flush() override { return {}; }

 private:
  std::shared_ptr<Gate> gate_;
};

struct GatedSink {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int>> cuts = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<QueuedSink> sink;
  GatedSink() {
    sink = QueuedSink::start(
        std::make_unique<GatedStream>(gate), [c = cuts] { ++*c; }, false);
  }
};

// Splits recorded bytes into frames.
std::vector<Frame> frames_of(const std::string& bytes) {
  std::vector<Frame> out;
  std::size_t at = 0;
  while (at + kFrameHeader <= bytes.size()) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    out.push_back(Frame{std::uint8_t(bytes[at + 4]), bytes.substr(at + kFrameHeader, len)});
    at += kFrameHeader + len;
  }
  return out;
}

OutputChunk chunk_with_frame_size(std::size_t frame_size) {
  return OutputChunk{std::string(frame_size - kFrameHeader - 12, 'x'), 1, 0, {}, std::nullopt};
}

ProgramStatus status(std::string terminal, std::string record_id) {
  ProgramStatus s;
  s.terminal_id = std::move(terminal);
  s.records.push_back(ProgramRecord{});
  s.records.back().id = std::move(record_id);
  return s;
}

TEST(Outgoing, ExactlySixtyFourMebibytesWaitingIsAcceptedAndOneByteMoreDropsTheClient) {
  GatedSink g;
  // The writer takes the first frame and blocks in its write; that frame still counts.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(g.sink->send_output(chunk_with_frame_size(16 * 1024 * 1024))) << i;
  }
  EXPECT_EQ(g.sink->pending_bytes(), kMaxPendingBytes);
  EXPECT_FALSE(g.sink->dead());
  EXPECT_EQ(*g.cuts, 0);

  EXPECT_FALSE(g.sink->send_item(ev::SessionsChanged{}));
  EXPECT_TRUE(g.sink->dead());
  EXPECT_EQ(*g.cuts, 1);  // the connection is cut so its reader ends
  EXPECT_FALSE(g.sink->send_output(chunk_with_frame_size(100)));
  g.sink->queue_program_status(status("t", "a"), false);
  EXPECT_EQ(*g.cuts, 1);

  // The writer finishes the frame it holds and writes nothing more.
  g.gate->release();
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return !gt.written.empty(); }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard l(g.gate->mutex);
  EXPECT_EQ(g.gate->written.size(), 16u * 1024 * 1024);
}

TEST(Outgoing, ProgramStatusesOfOneTerminalAreCoalescedWhileTheWriterIsBlocked) {
  GatedSink g;
  ASSERT_TRUE(g.sink->send_item(ev::SessionsChanged{}));  // held by the blocked writer
  // Only once the writer is stuck in that write do the statuses below wait behind it.
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return gt.writes_held > 0; }));
  g.sink->queue_program_status(status("t", "first"), true);
  ASSERT_TRUE(g.sink->send_item(ev::PathChanged{7}));
  g.sink->queue_program_status(status("t", "second"), false);
  g.sink->queue_program_status(status("u", "only"), true);
  g.sink->queue_program_status(status("t", "third"), true);
  g.sink->queue_program_status(status("u", "again"), true);
  // Statuses are not counted: only the two events wait.
  EXPECT_LT(g.sink->pending_bytes(), 200u);
  g.gate->release();
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return frames_of(gt.written).size() >= 4; }));
  std::this_thread::sleep_for(50ms);

  std::lock_guard l(g.gate->mutex);
  auto frames = frames_of(g.gate->written);
  ASSERT_EQ(frames.size(), 4u);
  std::vector<Event> events;
  for (const auto& f : frames) {
    auto m = parse_host_json_bytes(f.payload);
    ASSERT_TRUE(m);
    events.push_back(std::get<EventMessage>(*m).event);
  }
  EXPECT_TRUE(std::holds_alternative<ev::SessionsChanged>(events[0]));
  // The status goes out where the first of its wake-ups stood, carrying the newest.
  auto t = std::get<ev::ProgramStatusChanged>(events[1]);
  EXPECT_EQ(t.status.records.at(0).id, "third");
  EXPECT_FALSE(t.replayed);  // one of the three was live
  EXPECT_TRUE(std::holds_alternative<ev::PathChanged>(events[2]));
  auto u = std::get<ev::ProgramStatusChanged>(events[3]);
  EXPECT_EQ(u.status.records.at(0).id, "again");
  EXPECT_TRUE(u.replayed);
}

TEST(Outgoing, FramesWaitingForAStreamThatIsNoSocketGoOutGatheredWholeAndInOrder) {
  // Behind a write that blocks: small frames, one above the gathered size, then small ones again.
  GatedSink g;
  ASSERT_TRUE(g.sink->send_output(chunk_with_frame_size(100)));
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return gt.writes_held > 0; }));
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 40; ++i) sizes.push_back(i == 20 ? 300 * 1024 : 200 + i * 300);
  std::vector<std::string> sent;
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(std::string(sizes[i], static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(g.sink->send_output(OutputChunk{sent.back(), 1, i, {}, std::nullopt}));
  }
  g.gate->release();
  ASSERT_TRUE(
      g.gate->wait_for([&](Gate& gt) { return frames_of(gt.written).size() == sizes.size() + 1; }));
  std::lock_guard l(g.gate->mutex);
  platform::MemoryStream written(g.gate->written);
  ASSERT_TRUE(read_host_message(written));  // the first, written alone
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    auto m = read_host_message(written);
    ASSERT_TRUE(m && *m) << i;
    auto* chunk = std::get_if<OutputChunk>(&**m);
    ASSERT_NE(chunk, nullptr) << i;
    EXPECT_EQ(chunk->seq, i);
    EXPECT_EQ(chunk->bytes, sent[i]) << i;
  }
  // Not a write per frame: the small ones before and after the large one went out together.
  EXPECT_LE(g.gate->writes, 5);
  EXPECT_EQ(g.sink->pending_bytes(), 0u);
}

TEST(Outgoing, AfterAFailedWriteNothingIsAccepted) {
  GatedSink g;
  {
    std::lock_guard l(g.gate->mutex);
    g.gate->fail = true;
  }
  g.gate->cv.notify_all();
  ASSERT_TRUE(g.sink->send_output(chunk_with_frame_size(40)));  // queued, then the write fails
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return gt.destroyed; }));
  for (int i = 0; i < 100 && !g.sink->dead(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(g.sink->dead());
  EXPECT_FALSE(g.sink->send_output(chunk_with_frame_size(40)));  // the reader keeps its number
  EXPECT_EQ(*g.cuts, 1);
}

TEST(Outgoing, AnEventAboveTheFrameLimitDropsTheClient) {
  GatedSink g;
  EXPECT_FALSE(g.sink->send_item(ev::Asked{1, to::ThisMachine{}, std::string(17 << 20, 'q')}));
  EXPECT_TRUE(g.sink->dead());
  EXPECT_EQ(g.sink->pending_bytes(), 0u);
}

TEST(Outgoing, TheWriterEndsWhenTheLastSinkIsGoneAfterWritingWhatWaits) {
  GatedSink g;
  ASSERT_TRUE(g.sink->send_item(ev::SessionsChanged{}));
  ASSERT_TRUE(g.sink->send_item(ev::PathChanged{1}));
  g.sink.reset();
  g.gate->release();
  ASSERT_TRUE(g.gate->wait_for([](Gate& gt) { return gt.destroyed; }));
  std::lock_guard l(g.gate->mutex);
  EXPECT_EQ(frames_of(g.gate->written).size(), 2u);
  EXPECT_EQ(*g.cuts, 0);
}

TEST(Outgoing, SendersWritingToAnIdleSocketAndTheWriterKeepFramesWholeAndInOrder) {
  // Several threads send at once over a real socket read slowly at first, so some frames go out
  // from their senders, some only in part, and the rest in the writer's gathered writes.
  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  auto& [host_end, client_end] = *pair;
  auto sink = QueuedSink::start(std::make_unique<platform::Socket>(std::move(host_end)), {}, false);
  constexpr int kSenders = 4;
  constexpr std::uint32_t kChunks = 60;
  auto bytes_of = [](int sender, std::uint32_t seq) {
    // Sizes from a few bytes to well above a socket's buffer.
    const std::size_t size = seq % 7 == 3 ? 300000 + seq : 1 + (seq * 37) % 900;
    return std::string(size, static_cast<char>('a' + (sender * 7 + seq) % 26));
  };
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (std::uint32_t seq = 0; seq < kChunks; ++seq) {
        ASSERT_TRUE(sink->send_output(
            OutputChunk{bytes_of(t, seq), static_cast<std::uint64_t>(t + 1), seq, {}, {}}));
      }
    });
  }
  std::this_thread::sleep_for(200ms);  // the socket fills; the queue takes the rest
  ASSERT_TRUE(client_end.set_read_timeout(10s));
  std::vector<std::uint32_t> next(kSenders, 0);
  for (std::uint32_t got = 0; got < kSenders * kChunks; ++got) {
    auto m = read_host_message(client_end);
    ASSERT_TRUE(m && *m) << "after " << got << " frames";
    auto* chunk = std::get_if<OutputChunk>(&**m);
    ASSERT_NE(chunk, nullptr);
    ASSERT_GE(chunk->stream, 1u);
    ASSERT_LE(chunk->stream, std::uint64_t{kSenders});
    const int t = static_cast<int>(chunk->stream - 1);
    ASSERT_EQ(chunk->seq, next[t]) << "sender " << t;
    ASSERT_EQ(chunk->bytes, bytes_of(t, chunk->seq));
    ++next[t];
  }
  for (auto& s : senders) s.join();
  // The writer counts its batch as written just after its last byte left.
  for (int i = 0; i < 500 && sink->pending_bytes() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink->pending_bytes(), 0u);
  EXPECT_FALSE(sink->dead());
  sink.reset();
  auto end = read_host_message(client_end);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(Outgoing, CarriesFramesOfEitherDirection) {
  // The application's connection to a host queues its own requests through the same writer.
  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  auto& [app_end, host_end] = *pair;
  auto sink = QueuedSink::start(std::make_unique<platform::Socket>(std::move(app_end)), {}, false);
  std::string text;
  json::write(text, ClientJson{RequestMessage{3, req::GetSession{"t"}}});
  std::string frame;
  ASSERT_TRUE(write_frame(frame, kJsonFrame, {text}));
  ASSERT_TRUE(sink->queue_frame(frame));
  ASSERT_TRUE(host_end.set_read_timeout(5s));
  auto read = read_client_message(host_end);
  ASSERT_TRUE(read && *read);
  auto& message = std::get<ClientJson>(**read);
  EXPECT_EQ(std::get<RequestMessage>(message), (RequestMessage{3, req::GetSession{"t"}}));
  sink.reset();  // the last sender gone: the writer closes its end
  auto end = read_client_message(host_end);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

// ---------------------------------------------------------------------------------------------------
// Requests over a real connection

Request unknown_kind() {
  return Request{json::Unknown{}};
}

TEST(Dispatch, AnswersAsTheTableSaysWithNoSessions) {
  StartedHost s = start_host();
  TestClient c = TestClient::open(s.endpoint(), true, "desk");
  struct Case {
    Request request;
    std::optional<HostErrorCode> code;  // none: success
    std::string message;
  };
  SpawnOptions bad_version;
  bad_version.terminal_id = "t1";
  bad_version.integration_version = "a b";
  const std::vector<Case> cases = {
      {req::ListSessions{}, std::nullopt, ""},
      {unknown_kind(), HostErrorCode::unknownRequest, "A request this host does not know"},
      {req::PtyKill{"nope"}, HostErrorCode::sessionNotFound, "No session runs under nope"},
      {req::GetSession{"g"}, HostErrorCode::sessionNotFound, "No session runs under g"},
      {req::PtyWrite{"w", "ls\r"}, HostErrorCode::sessionNotFound, "No session runs under w"},
      {req::PtyAttach{"a", "main", 1}, HostErrorCode::sessionNotFound, "No session runs under a"},
      {req::ProcessTree{"p"}, HostErrorCode::sessionNotFound, "No session runs under p"},
      {req::ReadTextFile{"f", "/etc/hostname", std::nullopt}, HostErrorCode::sessionNotFound,
       "No session runs under f"},
      {req::PtyAck{"nope", 1, 0}, std::nullopt, ""},
      {req::PtyUnwatch{"nope", "main"}, std::nullopt, ""},
      {req::PtyReplayed{"nope", 1, std::nullopt}, std::nullopt, ""},
      {req::PaneClosed{"nope", "main"}, std::nullopt, ""},
      {req::UnwatchPath{3}, std::nullopt, ""},
      {req::FollowStatus{}, std::nullopt, ""},
      {req::Statuses{}, std::nullopt, ""},
      {req::OwnPrompts{"s"}, std::nullopt, ""},
      {req::StartShell{}, HostErrorCode::invalidRequest,
       "A shell of this machine is started by PtySpawn"},
      {req::PtySpawn{bad_version, "main", 1}, HostErrorCode::invalidRequest,
       "Not a version of the shell integration: \"a b\""},
      {req::Answer{99, "x"}, std::nullopt, ""},
  };
  std::uint64_t id = 0;
  for (const auto& k : cases) {
    c.request(k.request, ++id);
    auto r = c.reply();
    ASSERT_TRUE(r) << request_kind_name(k.request);
    EXPECT_EQ(r->id, id);
    if (k.code) {
      ASSERT_FALSE(r->reply.has_value()) << request_kind_name(k.request);
      EXPECT_EQ(r->reply.error().code, *k.code) << request_kind_name(k.request);
      EXPECT_EQ(r->reply.error().message, k.message);
    } else {
      EXPECT_TRUE(r->reply.has_value())
          << request_kind_name(k.request) << ": " << (r->reply ? "" : r->reply.error().message);
    }
  }
  c.request(req::ListSessions{}, 100);
  auto list = c.reply();
  ASSERT_TRUE(list && list->reply);
  EXPECT_EQ(std::get<resp::Sessions>(*list->reply).sessions.size(), 0u);
  c.request(req::Statuses{}, 101);
  auto statuses = c.reply();
  ASSERT_TRUE(statuses && statuses->reply);
  EXPECT_TRUE(std::get<resp::Statuses>(*statuses->reply).statuses.empty());
}

TEST(Dispatch, AClosedWindowCanNoLongerAttach) {
  StartedHost s = start_host();
  TestClient c = TestClient::open(s.endpoint(), true);
  c.post(req::WindowClosed{"win-1"});
  c.request(req::PtyAttach{"t", "win-1", 1}, 1);
  c.request(req::PtyFollow{"t", "win-1"}, 2);
  c.request(req::PtyAttach{"t", "main", 1}, 3);
  std::map<std::uint64_t, HostError> got;
  for (int i = 0; i < 3; ++i) {
    auto r = c.reply();
    ASSERT_TRUE(r);
    got[r->id] = error_of(*r);
  }
  EXPECT_EQ(got[1], (HostError{HostErrorCode::windowClosed, "The window closed meanwhile"}));
  EXPECT_EQ(got[2].code, HostErrorCode::windowClosed);
  EXPECT_EQ(got[3].code, HostErrorCode::sessionNotFound);  // the same label of another window

  // Another client's window of the same label is not closed.
  TestClient other = TestClient::open(s.endpoint(), true);
  other.request(req::PtyAttach{"t", "win-1", 1}, 1);
  auto r = other.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::sessionNotFound);
}

TEST(Dispatch, UnreadableMessagesGetTheFallback) {
  StartedHost s = start_host();
  TestClient c = TestClient::open(s.endpoint());
  ASSERT_TRUE(write_json_frame(c.socket, R"({"type":"request","id":4,"request":5})"));
  auto r = c.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 4u);
  EXPECT_EQ(error_of(*r).code, HostErrorCode::invalidRequest);
  EXPECT_THAT(error_of(*r).message, StartsWith("The request could not be read: "));

  // Posts, requests without id, unknown types and a second hello go unanswered, and posted asks
  // and runs too: the next reply is the one for id 7.
  ASSERT_TRUE(write_json_frame(c.socket, R"({"type":"post","request":5})"));
  ASSERT_TRUE(write_json_frame(c.socket, R"({"type":"request","request":5})"));
  ASSERT_TRUE(write_json_frame(c.socket, R"({"type":"shout","loud":true})"));
  ASSERT_TRUE(write_json_frame(c.socket, R"({"type":"hello","protocol":3,"oldest":3})"));
  c.post(req::Ask{to::ThisMachine{}, "q"});
  c.post(req::Run{"t", RunSpec{}});
  c.post(unknown_kind());
  ASSERT_TRUE(write_json_frame(
      c.socket, R"({"type":"request","id":8,"request":{"type":"flyToTheMoon","fast":1}})"));
  c.request(req::ListSessions{}, 7);
  auto unknown = c.reply();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->id, 8u);
  EXPECT_EQ(error_of(*unknown).code, HostErrorCode::unknownRequest);
  auto next = c.reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 7u);

  // A frame that is not even an envelope ends the connection.
  ASSERT_TRUE(write_json_frame(c.socket, "abc"));
  ASSERT_TRUE(c.socket.set_read_timeout(3s));
  auto end = read_host_message(c.socket);
  ASSERT_TRUE(end) << end.error().message;  // not the time limit
  EXPECT_FALSE(end->has_value());
}

TEST(Dispatch, APairedMachineMayNotAskForThisMachinesOwnThings) {
  auto host = make_host_shared(testing::fresh_dir(), "host.json", std::nullopt, {});
  auto sink = QueuedSink::start(std::make_unique<GatedStream>(std::make_shared<Gate>()), {}, false);
  ClientRef paired{"far", 5, sink, std::string(64, 'e'), true};
  ClientRef local{"near", 6, sink, std::nullopt, true};
  const std::vector<Request> refused = {req::PtySpawn{},        req::OfferProfiles{},
                                        req::ListShells{},      req::InstallShellIntegration{},
                                        req::ShareStatus{true}, req::Ask{},
                                        req::OwnPrompts{"s"},   req::DisownPrompts{"s"}};
  for (const auto& r : refused) {
    auto result = dispatch_request(*host, paired, r);
    ASSERT_FALSE(result) << request_kind_name(r);
    EXPECT_EQ(result.error(), (HostError{HostErrorCode::invalidRequest,
                                         "This is not for a Zelto on another machine to ask"}));
  }
  EXPECT_EQ(dispatch_request(*host, paired, unknown_kind()).error().code,
            HostErrorCode::unknownRequest);
  EXPECT_EQ(
      dispatch_request(*host, paired, req::StartShell{}).error(),
      (HostError{HostErrorCode::newShellsOff, "This machine lets others open no new shells"}));
  EXPECT_EQ(dispatch_request(*host, paired, req::PtyKill{"k"}).error().code,
            HostErrorCode::sessionNotFound);
  // What a local client may do: listShells lists this machine's shells.
  auto shells = dispatch_request(*host, local, req::ListShells{});
  ASSERT_TRUE(shells);
  EXPECT_TRUE(std::holds_alternative<resp::Shells>(*shells));
}

TEST(Dispatch, AnInstalledIntegrationLandsInTheDataFolder) {
  auto dir = testing::fresh_dir();
  auto host = make_host_shared(dir, dir / "host.json", std::nullopt, {});
  auto sink = QueuedSink::start(std::make_unique<GatedStream>(std::make_shared<Gate>()), {}, false);
  ClientRef local{std::nullopt, 1, sink, std::nullopt, true};
  auto ok = dispatch_request(
      *host, local, req::InstallShellIntegration{"1.2.3", {IntegrationFile{"bash/init.sh", "x"}}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(std::filesystem::exists(dir / "shell-integration" / "1.2.3" / "bash" / "init.sh"));
  auto bad = dispatch_request(*host, local, req::InstallShellIntegration{"..", {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Not a version of the shell integration: \"..\"");
}

// ---------------------------------------------------------------------------------------------------
// Paired machines' streams

TEST(PairedStream, IsGreetedAtOnceAndServedWithItsIdentity) {
  auto host = make_host_shared(testing::fresh_dir(), "host.json", std::nullopt, {});
  auto pair = platform::socket_pair();
  ASSERT_TRUE(pair);
  auto& [ours, theirs] = *pair;
  const std::string machine(64, 'c');
  (void)host->next_client_id();  // two local clients came first
  (void)host->next_client_id();
  const std::uint64_t id = 3;
  std::thread served([&, host_ref = host, s = std::move(ours)]() mutable {
    auto cut = std::make_shared<platform::Socket>(*s.duplicate());
    serve_remote_client(host_ref, s, std::make_unique<platform::Socket>(std::move(*s.duplicate())),
                        machine, [cut] { cut->shutdown(); });
  });
  auto opened = open_client_side(theirs, ClientHello{3, 3, "laptop", true});
  ASSERT_TRUE(opened) << opened.error().error.message;
  TestClient c{std::move(theirs)};
  c.request(req::ListShells{}, 1);
  auto r = c.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r).message, "This is not for a Zelto on another machine to ask");
  c.request(req::Ask{to::ThisMachine{}, "q"}, 2);  // refused by question routing
  r = c.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 2u);
  EXPECT_EQ(error_of(*r).message, "This is not for a Zelto on another machine to ask");
  {
    std::lock_guard lock(host->clients.mutex);
    ASSERT_TRUE(host->clients.clients.contains(id));
    EXPECT_EQ(host->clients.clients.at(id).machine, machine);
    EXPECT_EQ(host->clients.clients.at(id).name, "laptop");
  }
  c.socket.close();
  served.join();  // the stream ended: the service returns and the client is forgotten
  {
    std::lock_guard lock(host->clients.mutex);
    EXPECT_FALSE(host->clients.clients.contains(id));
  }
  // Unpaired, the machine is recorded as gone; a new connection of it takes it out again from its
  // greeting on, and a removal while that connection still opens stays recorded.
  auto departed = [&] {
    std::lock_guard lock(host->sessions.mutex);
    return host->sessions.departed_machines.contains(machine);
  };
  forget_remote_machine(*host, machine);
  EXPECT_TRUE(departed());
  auto again = platform::socket_pair();
  ASSERT_TRUE(again);
  std::thread second([&, host_ref = host, s = std::move(again->first)]() mutable {
    auto cut = std::make_shared<platform::Socket>(*s.duplicate());
    serve_remote_client(host_ref, s, std::make_unique<platform::Socket>(std::move(*s.duplicate())),
                        machine, [cut] { cut->shutdown(); });
  });
  std::array<char, 1> first{};
  ASSERT_TRUE(again->second.peek(first));  // the greeting is on its way
  EXPECT_FALSE(departed());
  forget_remote_machine(*host, machine);
  ASSERT_TRUE(open_client_side(again->second, ClientHello{3, 3, "laptop", true}));
  TestClient d{std::move(again->second)};
  d.request(req::ListShells{}, 1);  // answered once the client is in the table
  EXPECT_TRUE(d.reply());
  EXPECT_TRUE(departed());
  d.socket.close();
  second.join();
}

// ---------------------------------------------------------------------------------------------------
// Worker threads

struct SlowHost {
  std::shared_ptr<HostShared> host;
  std::string token = std::string(32, 'b');
  std::filesystem::path endpoint;
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int slow_started = 0;
  std::vector<std::pair<std::size_t, std::thread::id>> ran;  // kind and thread, in order

  SlowHost() {
    auto dir = testing::fresh_dir();
    endpoint = dir / "host.json";
    host = make_host_shared(dir, endpoint, std::nullopt, {});
    host->dispatcher = [this](HostShared& h, const ClientRef& c, const Request& r) -> Reply {
      {
        std::unique_lock l(mutex);
        ran.emplace_back(r.index(), std::this_thread::get_id());
        if (std::holds_alternative<req::ProcessTree>(r)) {
          ++slow_started;
          cv.notify_all();
          cv.wait(l, [&] { return release; });
        }
      }
      return dispatch_request(h, c, r);
    };
    auto listener = platform::Listener::bind_loopback();
    EXPECT_TRUE(listener);
    std::ofstream(endpoint) << fmt::format(R"({{"port":{},"token":"{}"}})", listener->port(),
                                           token);
    std::thread(accept_loop, std::move(*listener), token, host).detach();
  }
  ~SlowHost() { open(); }
  void open() {
    {
      std::lock_guard l(mutex);
      release = true;
    }
    cv.notify_all();
  }
  bool wait_started(int n) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, 5s, [&] { return slow_started >= n; });
  }
};

TEST(Workers, TheSeventeenthSlowRequestRunsOnTheConnectionThread) {
  SlowHost slow;
  TestClient a = TestClient::open(slow.endpoint);
  TestClient b = TestClient::open(slow.endpoint);
  for (std::uint64_t id = 1; id <= 16; ++id) a.request(req::ProcessTree{"t"}, id);
  ASSERT_TRUE(slow.wait_started(16));

  // Keystrokes still run on the connection thread while all sixteen workers are busy.
  a.request(req::PtyWrite{"t", "x"}, 17);
  auto w = a.reply();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->id, 17u);

  // The seventeenth runs inline and holds up this client's reading, not another client's.
  a.request(req::ProcessTree{"t"}, 18);
  ASSERT_TRUE(slow.wait_started(17));
  a.request(req::ListSessions{}, 19);
  EXPECT_FALSE(a.reply(500ms));
  b.request(req::ListSessions{}, 1);
  auto rb = b.reply();
  ASSERT_TRUE(rb);
  EXPECT_TRUE(rb->reply);

  slow.open();
  std::vector<std::uint64_t> order;
  for (int i = 0; i < 18; ++i) {
    auto r = a.reply();
    ASSERT_TRUE(r) << i;
    order.push_back(r->id);
  }
  std::set<std::uint64_t> all(order.begin(), order.end());
  EXPECT_EQ(all.size(), 18u);
  // 19 was read only after 18 finished on the same thread.
  auto pos = [&](std::uint64_t id) { return std::find(order.begin(), order.end(), id); };
  EXPECT_LT(pos(18), pos(19));

  std::lock_guard l(slow.mutex);
  std::thread::id write_thread, seventeenth;
  std::set<std::thread::id> worker_threads;
  int slow_seen = 0;
  for (auto [kind, thread] : slow.ran) {
    if (kind == Request(req::PtyWrite{}).index()) write_thread = thread;
    if (kind == Request(req::ProcessTree{}).index()) {
      if (++slow_seen <= 16) {
        worker_threads.insert(thread);
      } else {
        seventeenth = thread;
      }
    }
  }
  EXPECT_EQ(worker_threads.size(), 16u);
  EXPECT_EQ(seventeenth, write_thread);
  EXPECT_FALSE(worker_threads.contains(write_thread));
}

// ---------------------------------------------------------------------------------------------------
// A client that stops reading

TEST(SlowClient, IsDroppedPastSixtyFourMebibytesWhileAnotherGoesOn) {
  StartedHost s = start_host();
  TestClient stuck = TestClient::open(s.endpoint(), true);
  TestClient fine = TestClient::open(s.endpoint(), true);
  stuck.request(req::ListSessions{}, 1);
  fine.request(req::ListSessions{}, 1);
  ASSERT_TRUE(stuck.reply());
  ASSERT_TRUE(fine.reply());
  std::shared_ptr<ClientSink> stuck_sink, fine_sink;
  {
    std::lock_guard lock(s.host.shared->clients.mutex);
    stuck_sink = s.host.shared->clients.clients.at(1).sink;
    fine_sink = s.host.shared->clients.clients.at(2).sink;
  }
  // The stuck client never reads; what does not fit the socket's buffers waits in the queue.
  OutputChunk mib{std::string(1 << 20, 'o'), 9, 0, {}, std::nullopt};
  int accepted = 0;
  while (stuck_sink->send_output(mib) && accepted < 1000) ++accepted;
  // Each frame is its mebibyte plus a header, so 63 of them fill the 64 MiB when the socket's
  // buffers have taken nothing yet (a loaded machine may not have run the writer at all).
  EXPECT_GE(accepted, 63);
  EXPECT_LT(accepted, 1000);
  EXPECT_TRUE(stuck_sink->dead());
  stuck_sink.reset();

  // Its connection is cut, so the host forgets it.
  bool forgotten = false;
  for (int i = 0; i < 300 && !forgotten; ++i) {
    {
      std::lock_guard lock(s.host.shared->clients.mutex);
      forgotten = !s.host.shared->clients.clients.contains(1);
    }
    if (!forgotten) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(forgotten);

  // The other client is served as before.
  mib.seq = 0;
  ASSERT_TRUE(fine_sink->send_output(mib));
  auto out = fine.next();
  ASSERT_TRUE(out);
  ASSERT_TRUE(std::holds_alternative<OutputChunk>(*out));
  EXPECT_EQ(std::get<OutputChunk>(*out).bytes.size(), 1u << 20);
  fine.request(req::ListSessions{}, 2);
  auto r = fine.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 2u);
}

// ---------------------------------------------------------------------------------------------------
// Question routing

TEST(Questions, GoToTheApplicationAndTheAnswerComesBack) {
  StartedHost s = start_host();
  TestClient app = TestClient::open(s.endpoint(), true, "desk");
  TestClient tool = TestClient::open(s.endpoint(), false);
  app.request(req::ListSessions{}, 1);  // registered before the question is routed
  ASSERT_TRUE(app.reply());

  tool.request(req::Ask{to::ThisMachine{}, "may I?"}, 5);
  auto asked = app.event();
  ASSERT_TRUE(asked);
  auto a = std::get<ev::Asked>(*asked);
  EXPECT_EQ(a.relay, 1u);
  EXPECT_EQ(a.question, "may I?");
  EXPECT_TRUE(std::holds_alternative<to::ThisMachine>(a.to));

  // Only the asked client's answer counts.
  tool.request(req::Answer{a.relay, "forged"}, 6);
  auto forged = tool.reply();
  ASSERT_TRUE(forged && forged->reply);
  EXPECT_EQ(forged->id, 6u);
  app.request(req::Answer{a.relay, "yes"}, 2);
  auto answered = tool.reply();
  ASSERT_TRUE(answered && answered->reply);
  EXPECT_EQ(answered->id, 5u);
  EXPECT_EQ(std::get<resp::Answered>(*answered->reply).answer, "yes");
}

TEST(Questions, AQuestionRightAfterTheApplicationConnectedReachesIt) {
  StartedHost s = start_host();
  TestClient tool = TestClient::open(s.endpoint(), false);
  {
    // A connection that never says hello holds a question for a while only.
    auto silent = dial_local_host(s.endpoint());
    ASSERT_TRUE(silent);
    tool.request(req::Ask{to::ThisMachine{}, "q"}, 100);
    auto r = tool.reply(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 100u);
    EXPECT_EQ(error_of(*r).code, HostErrorCode::noAddressee);
  }
  // The application's hello is on its way when the question is asked: the host must not route
  // the question past it. Rounds repeat the race; each later application is the newest.
  for (std::uint64_t round = 1; round <= 40; ++round) {
    SCOPED_TRACE(round);
    TestClient app = TestClient::open(s.endpoint(), true, "desk");
    tool.request(req::Ask{to::ThisMachine{}, "q"}, round);
    auto asked = app.event();
    ASSERT_TRUE(asked) << "the application was not asked";
    auto* a = std::get_if<ev::Asked>(&*asked);
    ASSERT_TRUE(a);
    app.request(req::Answer{a->relay, "ok"}, 1);
    auto r = tool.reply();
    ASSERT_TRUE(r && r->reply);
    EXPECT_EQ(r->id, round);
  }
}

TEST(Questions, FindTheirAddresseeOrSayThereIsNone) {
  StartedHost s = start_host();
  TestClient tool = TestClient::open(s.endpoint(), false);
  const HostError none{HostErrorCode::noAddressee,
                       "No Zelto shows that terminal or answers those prompts"};
  std::uint64_t id = 0;
  for (Addressee to : std::vector<Addressee>{to::ThisMachine{}, to::Terminal{"t"},
                                             to::TerminalOwner{"t"}, to::PromptSession{"p"}}) {
    tool.request(req::Ask{to, "q"}, ++id);
    auto r = tool.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(error_of(*r), none) << id;
  }
  tool.request(req::Ask{json::Unknown{}, "q"}, ++id);
  auto r = tool.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(error_of(*r),
            (HostError{HostErrorCode::invalidRequest, "An addressee this host does not know"}));

  // A prompt session goes to the client that claimed it, and stays with it when another client
  // disowns it.
  TestClient owner = TestClient::open(s.endpoint(), true);
  TestClient other = TestClient::open(s.endpoint(), true);
  owner.request(req::OwnPrompts{"p"}, 1);
  ASSERT_TRUE(owner.reply());
  other.request(req::DisownPrompts{"p"}, 1);
  ASSERT_TRUE(other.reply());
  tool.request(req::Ask{to::PromptSession{"p"}, "password?"}, 50);
  auto asked = owner.event();
  ASSERT_TRUE(asked);
  EXPECT_EQ(std::get<ev::Asked>(*asked).question, "password?");

  // The owner leaves before answering: the question fails.
  owner.socket.shutdown();
  auto gone = tool.reply();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->id, 50u);
  EXPECT_EQ(error_of(*gone),
            (HostError{HostErrorCode::noAnswer, "The Zelto that was to answer went away"}));
}

}  // namespace
}  // namespace zelto::host
