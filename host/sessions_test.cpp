// Sessions with real bash in real pseudo terminals, driven by real clients over loopback through a
// started host.
#include "host/sessions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/host_test_support.h"
#include "platform/random.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using testing::bash_path;
using testing::plain_bash;
using testing::RecordingClient;
using testing::StartedHost;
using testing::TestClient;

req::PtySpawn spawn_request(const std::string& id, ShellProfile profile,
                            std::string window = "main", std::uint64_t stream = 1) {
  req::PtySpawn r;
  r.options.terminal_id = id;
  r.options.size = TerminalSize{80, 24};
  r.options.profile = std::move(profile);
  r.options.integration_version = "1.0.0";
  r.window = std::move(window);
  r.stream = stream;
  return r;
}

// Processes whose environment names the terminal id: the shells of that terminal.
int shells_of(const std::string& terminal_id) {
  const std::string needle = "ZELTO_TERMINAL_ID=" + terminal_id;
  int count = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = testing::read_proc_file(e.path() / "environ");
    const std::string stat = testing::read_proc_file(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    for (std::size_t at = 0; (at = env.find(needle, at)) != std::string::npos; at += 1) {
      const bool starts = at == 0 || env[at - 1] == '\0';
      const std::size_t end = at + needle.size();
      if (starts && (end == env.size() || env[end] == '\0')) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check();
}

// A client with what it has seen so far: its output, events in order.
struct Seen : RecordingClient {
  std::string output;
  std::uint32_t last_seq = 0;
  std::uint64_t output_frames = 0;
  std::size_t largest_chunk = 0;

  std::optional<Reply> reply(std::uint64_t id) {
    if (!until([&] { return replies.contains(id); })) return std::nullopt;
    return replies.at(id);
  }
  Reply call(const Request& r, std::uint64_t id) {
    client.request(r, id);
    auto got = reply(id);
    EXPECT_TRUE(got) << "no reply to request " << id;
    return got ? *got : Reply{std::unexpected(HostError{})};
  }
  std::vector<SessionView> final_views() const {
    std::vector<SessionView> out;
    for (const auto& s : events_of<ev::PtySessionState>()) {
      if (s.view.ended) out.push_back(s.view);
    }
    return out;
  }

 protected:
  void take_output(const OutputChunk& chunk) override {
    output += chunk.bytes;
    last_seq = chunk.seq;
    ++output_frames;
    largest_chunk = std::max(largest_chunk, chunk.bytes.size());
  }
};

struct SessionsTest : ::testing::Test {
  StartedHost started = testing::start_host();
  HostShared& host() { return *started.host.shared; }
  Seen connect(const std::string& terminal_id) {
    Seen s;
    s.client = TestClient::open(started.endpoint(), true, "test");
    s.terminal_id = terminal_id;
    return s;
  }
  std::string new_id() { return random::uuid_v4(); }
  std::uint64_t owner_of(const std::string& id) {
    auto e = find_session(host().sessions, id);
    return e ? (*e)->session->owner_client_id.load() : 0;
  }
};

bool is_spawned(const Reply& r) {
  return r && std::holds_alternative<resp::Spawned>(*r);
}

// ---------------------------------------------------------------------------------------------------

TEST_F(SessionsTest, TypedCommandEchoesAndExitEndsTheSessionWithItsCode) {
  const auto id = new_id();
  Seen owner = connect(id);
  Reply spawned = owner.call(spawn_request(id, plain_bash()), 1);
  ASSERT_TRUE(is_spawned(spawned)) << (spawned ? "" : spawned.error().message);
  EXPECT_TRUE(std::get<resp::Spawned>(*spawned).shell_process_id.has_value());

  EXPECT_TRUE(owner.call(req::PtyWrite{id, "echo hi-$((40+2))\n"}, 2));
  EXPECT_TRUE(owner.until([&] { return owner.output.find("hi-42") != std::string::npos; }))
      << owner.output;

  // The owner resizes; the shell sees the new size.
  EXPECT_TRUE(owner.call(req::PtyResize{id, TerminalSize{101, 31}}, 3));
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "stty size\n"}, 4));
  EXPECT_TRUE(owner.until([&] { return owner.output.find("31 101") != std::string::npos; }))
      << owner.output;

  // Another client sees the session as shown elsewhere and may neither type nor resize.
  Seen other = connect(id);
  auto w = other.call(req::PtyWrite{id, "echo no\n"}, 1);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, HostErrorCode::attachedElsewhere);
  EXPECT_EQ(w.error().message, "The session " + id + " is shown by another client");
  auto r = other.call(req::PtyResize{id, TerminalSize{10, 10}}, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, HostErrorCode::attachedElsewhere);

  auto mine = owner.call(req::GetSession{id}, 5);
  ASSERT_TRUE(mine);
  const auto& info = std::get<resp::Session>(*mine).session;
  EXPECT_TRUE(std::holds_alternative<attached::ThisClient>(info.attached));
  EXPECT_EQ(info.size, (TerminalSize{101, 31}));
  auto theirs = other.call(req::ListSessions{}, 3);
  ASSERT_TRUE(theirs);
  const auto& list = std::get<resp::Sessions>(*theirs).sessions;
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<attached::OtherClient>(list[0].attached));
  EXPECT_TRUE(std::get<attached::OtherClient>(list[0].attached).owner);
  EXPECT_EQ(std::get<attached::OtherClient>(list[0].attached).by.name, "test");

  EXPECT_TRUE(owner.call(req::PtyWrite{id, "exit 3\n"}, 6));
  ASSERT_TRUE(owner.until([&] { return !owner.events_of<ev::PtyStreamEnded>().empty(); }));
  auto finals = owner.final_views();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(*finals[0].ended, (ExitReason{exit_reason::Exited{3}}));
  EXPECT_EQ(owner.events_of<ev::PtyStreamEnded>()[0].stream, 1u);
  // The final view comes before the stream's end.
  std::size_t view_at = 0, end_at = 0;
  for (std::size_t i = 0; i < owner.events.size(); ++i) {
    if (auto* s = std::get_if<ev::PtySessionState>(&owner.events[i]); s && s->view.ended) {
      view_at = i;
    }
    if (std::holds_alternative<ev::PtyStreamEnded>(owner.events[i])) end_at = i;
  }
  EXPECT_LT(view_at, end_at);
  // The other client listed the sessions, so it hears of the change once.
  EXPECT_TRUE(other.until([&] { return !other.events_of<ev::SessionsChanged>().empty(); }));

  auto gone = owner.call(req::GetSession{id}, 7);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, HostErrorCode::sessionNotFound);
  EXPECT_EQ(gone.error().message, "No session runs under " + id);
  auto after = owner.call(req::ListSessions{}, 8);
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::get<resp::Sessions>(*after).sessions.empty());
}

TEST_F(SessionsTest, TwoSpawnsOfOneIdLeaveOneShell) {
  for (int round = 0; round < 3; ++round) {
    const auto id = new_id();
    Seen a = connect(id);
    Seen b = connect(id);
    a.client.request(spawn_request(id, plain_bash(), "a"), 1);
    b.client.request(spawn_request(id, plain_bash(), "b"), 1);
    auto ra = a.reply(1);
    auto rb = b.reply(1);
    ASSERT_TRUE(ra && rb);
    ASSERT_TRUE(*ra && *rb) << "a spawn failed";
    const bool a_won = std::holds_alternative<resp::Spawned>(**ra);
    const bool b_won = std::holds_alternative<resp::Spawned>(**rb);
    EXPECT_NE(a_won, b_won) << "exactly one spawn starts the shell";
    EXPECT_TRUE(std::holds_alternative<resp::ShellAlreadyRuns>(a_won ? **rb : **ra));
    EXPECT_TRUE(eventually([&] { return shells_of(id) == 1; })) << shells_of(id) << " shells";
    // The winner owns the session: it types, the other is refused.
    EXPECT_TRUE((a_won ? a : b).call(req::PtyWrite{id, "true\n"}, 3));
    auto refused = (a_won ? b : a).call(req::PtyWrite{id, "true\n"}, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, HostErrorCode::attachedElsewhere);
    EXPECT_TRUE((a_won ? a : b).call(req::PtyKill{id}, 2));
    EXPECT_TRUE(eventually([&] { return shells_of(id) == 0; }));
  }
}

TEST_F(SessionsTest, SpawnForAClosedWindowFailsAndLeavesNoShell) {
  const auto id = new_id();
  Seen c = connect(id);
  EXPECT_TRUE(c.call(req::WindowClosed{"gone"}, 1));
  auto r = c.call(spawn_request(id, plain_bash(), "gone"), 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, HostErrorCode::windowClosed);
  EXPECT_EQ(r.error().message, "The window closed while the shell was starting");
  EXPECT_FALSE(find_session(host().sessions, id));
  EXPECT_TRUE(eventually([&] { return shells_of(id) == 0; })) << shells_of(id) << " shells";
  // No view of the session reached the client.
  c.until([] { return false; }, 300ms);
  EXPECT_TRUE(c.events_of<ev::PtySessionState>().empty());
  // Another window of the same client still spawns.
  EXPECT_TRUE(is_spawned(c.call(spawn_request(id, plain_bash(), "open"), 3)));
  EXPECT_TRUE(c.call(req::PtyKill{id}, 4));
}

TEST_F(SessionsTest, AFloodArrivesWholeAndInOrderInChunksOfAtMostOneRead) {
  const auto id = new_id();
  Seen owner = connect(id);
  // About 2 MB in large writes, faster than the terminal hands it over, so reads join up.
  ASSERT_TRUE(
      is_spawned(owner.call(spawn_request(id, plain_bash({"-c", "seq 1 300000 | cat"})), 1)));
  std::string expected;
  for (int i = 1; i <= 300000; ++i) expected += fmt::format("{}\r\n", i);
  ASSERT_TRUE(owner.until([&] { return owner.output.size() >= expected.size(); }, 30s))
      << owner.output.size() << " of " << expected.size() << " bytes arrived";
  EXPECT_TRUE(owner.output == expected) << "the output differs from what the shell wrote";
  EXPECT_LE(owner.largest_chunk, kOutputReadSize);
}

TEST_F(SessionsTest, OwnerThatDoesNotAcknowledgeStallsTheShell) {
  const auto id = new_id();
  Seen owner = connect(id);
  owner.ack = false;
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, plain_bash({"-c", "yes"})), 1)));

  // Output flows until the window is full, then stops.
  ASSERT_TRUE(owner.until([&] { return owner.output.size() > ReaderCredit::window; }));
  owner.until([] { return false; }, 1s);
  const std::size_t stalled = owner.output.size();
  EXPECT_LE(stalled, ReaderCredit::window + kOutputReadSize);
  owner.until([] { return false; }, 1s);
  EXPECT_EQ(owner.output.size(), stalled) << "output kept coming without acknowledgements";

  // Acknowledging everything lets it flow again.
  owner.client.post(req::PtyAck{id, 1, owner.last_seq});
  EXPECT_TRUE(owner.until([&] { return owner.output.size() > stalled + ReaderCredit::low_mark; }));
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
}

TEST_F(SessionsTest, InputAboveSixteenMebibytesWaitingIsRefused) {
  const auto id = new_id();
  Seen owner = connect(id);
  // A shell that reads nothing: typed bytes wait in the queue.
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, plain_bash({"-c", "sleep 60"})), 1)));
  auto entry = find_session(host().sessions, id);
  ASSERT_TRUE(entry);
  const ClientRef me{std::nullopt, owner_of(id), nullptr, std::nullopt, true};
  ASSERT_NE(me.client_id, 0u);

  const std::uint64_t big = kMaxPendingInput - 100;
  EXPECT_TRUE(pty_write(host(), me, id, std::string(big, 'x')));
  EXPECT_TRUE(pty_write(host(), me, id, std::string(100, 'y')));  // exactly 16 MiB waits
  auto refused = pty_write(host(), me, id, std::string(1, 'z'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, HostErrorCode::io);
  EXPECT_EQ(refused.error().message,
            "The shell does not read what is typed: too much waits for it");
  {
    std::lock_guard lock((*entry)->shell_mutex);
    ASSERT_TRUE((*entry)->shell);
    EXPECT_GE((*entry)->shell->input.queue().pending(), kMaxPendingInput - 8192);
    EXPECT_LE((*entry)->shell->input.queue().pending(), kMaxPendingInput);
  }

  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
  // The ended session's queue refuses with the shell gone.
  auto closing = queue_pty_input(**entry, "late");
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error().code, HostErrorCode::sessionClosing);
  EXPECT_EQ(closing.error().message, "The shell is ending");
}

// A focus report reaches the shell only while the program's output has focus reporting on: after
// the program switched it off, the terminal would echo it as "^[[I".
TEST_F(SessionsTest, FocusReportsPassOnlyWhileTheProgramAskedForThem) {
  const auto id = new_id();
  Seen owner = connect(id);
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, plain_bash()), 1)));
  const auto seen = [&](const std::string& text) {
    return owner.until([&] { return owner.output.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "echo off-$((1+1)); cat -v\n"}, 2));
  ASSERT_TRUE(seen("off-2"));
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "\x1b[I"}, 3));
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "one\n"}, 4));
  ASSERT_TRUE(seen("one\r\none"));
  EXPECT_EQ(owner.output.find("^[[I"), std::string::npos) << owner.output;

  // Ctrl+C ends cat; bash drops what was typed while it took the terminal back, so the next line
  // goes once its prompt is drawn again.
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "\x03"}, 8));
  ASSERT_TRUE(owner.until([&] {
    const auto at = owner.output.find("^C");
    return at != std::string::npos && (owner.output.find("# ", at) != std::string::npos ||
                                       owner.output.find("$ ", at) != std::string::npos);
  })) << owner.output;
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "printf '\\e[?1004h'; echo on-$((2+2)); cat -v\n"}, 5));
  ASSERT_TRUE(seen("on-4")) << owner.output;
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "\x1b[O"}, 6));
  EXPECT_TRUE(owner.call(req::PtyWrite{id, "two\n"}, 7));
  EXPECT_TRUE(seen("^[[Otwo")) << owner.output;
}

TEST_F(SessionsTest, ProgramStatusReachesTheOwnerAndAQueryIsAnsweredOnTheInput) {
  const auto id = new_id();
  Seen owner = connect(id);
  const std::string script =
      R"(printf '\033]7501;state=working:id=job:app=make\007\033]7501;?\007'; sleep 5)";
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, plain_bash({"-c", script})), 1)));
  ASSERT_TRUE(owner.until([&] { return !owner.events_of<ev::ProgramStatusChanged>().empty(); }));
  const auto status = owner.events_of<ev::ProgramStatusChanged>()[0];
  EXPECT_FALSE(status.replayed);
  EXPECT_EQ(status.status.terminal_id, id);
  ASSERT_EQ(status.status.records.size(), 1u);
  EXPECT_EQ(status.status.records[0].id, "job");
  EXPECT_EQ(status.status.records[0].state, RecordState::working);
  EXPECT_TRUE(status.status.running);
  // The answer is typed into the terminal, whose echo shows it (ESC as ^[).
  EXPECT_TRUE(owner.until([&] { return owner.output.find("^[]7501;?^[\\") != std::string::npos; }))
      << owner.output;
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
}

TEST_F(SessionsTest, AnEndingSessionDeliversNoFurtherStatus) {
  const auto id = new_id();
  Seen owner = connect(id);
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, plain_bash({"-c", "sleep 30"})), 1)));
  auto entry = find_session(host().sessions, id);
  ASSERT_TRUE(entry);
  const auto session = (*entry)->session;
  QueryTimer timer;
  auto set = [](const char* payload) {
    return std::vector<PendingStatusMessage>{{PendingStatusMessage::Kind::payload, payload}};
  };

  // The status of a read that raced the session's end is dropped, not applied.
  session->ending.store(true);
  apply_status(host(), session, timer, set("state=working:id=late"));
  session->ending.store(false);
  apply_status(host(), session, timer, set("state=done:id=next"));
  ASSERT_TRUE(owner.until([&] {
    const auto got = owner.events_of<ev::ProgramStatusChanged>();
    return !got.empty() && got.back().status.records.size() == 1 &&
           got.back().status.records[0].id == "next";
  })) << "the status after the ending one did not come alone";
  for (const auto& s : owner.events_of<ev::ProgramStatusChanged>()) {
    for (const auto& r : s.status.records) EXPECT_NE(r.id, "late");
  }
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
}

TEST(InputQueue, CountsWhatWaitsAndRefusesOnceTheWriterIsGone) {
  InputQueue q;
  EXPECT_TRUE(q.push(std::string(kMaxPendingInput, 'a')));
  auto over = q.push("b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, HostErrorCode::io);
  EXPECT_EQ(q.pending(), kMaxPendingInput);
  auto chunk = q.pop();
  ASSERT_TRUE(chunk);
  q.written(chunk->size());
  EXPECT_EQ(q.pending(), 0u);
  EXPECT_TRUE(q.push("c"));
  q.close_receiving();
  auto closing = q.push("d");
  ASSERT_FALSE(closing);
  EXPECT_EQ(closing.error().code, HostErrorCode::sessionClosing);
  q.close_sending();
  EXPECT_FALSE(q.pop());
}

TEST(InputQueue, AnIdleQueueWritesSmallChunksItselfAndLeavesTheRestInOrderToTheWriter) {
  InputQueue q;
  std::string terminal;   // what reached the terminal, in order
  std::size_t takes = 3;  // how much the terminal takes per write
  q.write_directly_with([&](std::string_view bytes) -> std::expected<std::size_t, PtyError> {
    const std::size_t n = std::min(takes, bytes.size());
    terminal.append(bytes.substr(0, n));
    return n;
  });
  auto writer_takes = [&] {
    auto chunk = q.pop();
    EXPECT_TRUE(chunk);
    if (!chunk) return;
    terminal += *chunk;
    q.written(chunk->size());
  };

  ASSERT_TRUE(q.push("ab"));  // taken whole: nothing waits
  EXPECT_EQ(q.pending(), 0u);
  ASSERT_TRUE(q.push("cdefg"));  // "fg" waits for the writer
  EXPECT_EQ(q.pending(), 2u);
  ASSERT_TRUE(q.push("h"));  // behind what waits
  EXPECT_EQ(terminal, "abcde");
  writer_takes();
  writer_takes();
  EXPECT_EQ(terminal, "abcdefgh");
  EXPECT_EQ(q.pending(), 0u);

  // A paste goes to the writer, and counts as waiting until it is written.
  const std::string paste(InputQueue::kDirectInputMax + 1, 'p');
  ASSERT_TRUE(q.push(paste));
  EXPECT_EQ(q.pending(), paste.size());
  writer_takes();
  EXPECT_EQ(terminal, "abcdefgh" + paste);

  // A failing terminal leaves the chunk to the writer, which meets the failure itself.
  q.write_directly_with([](std::string_view) -> std::expected<std::size_t, PtyError> {
    return std::unexpected(PtyError{"gone", std::error_code(EIO, std::system_category())});
  });
  ASSERT_TRUE(q.push("i"));
  auto left = q.pop();
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, "i");
}

TEST(InputQueue, TheWriterIsStartedOnceAndOnlyWhenAChunkHasToWaitForIt) {
  InputQueue q;
  std::size_t takes = 100;  // how much the terminal takes per write
  q.write_directly_with([&](std::string_view bytes) -> std::expected<std::size_t, PtyError> {
    return std::min(takes, bytes.size());
  });
  int starts = 0;
  q.start_writer_with([&] { ++starts; });
  ASSERT_TRUE(q.push("typed"));
  EXPECT_EQ(starts, 0) << "input the terminal took at once started a writer";
  takes = 2;
  ASSERT_TRUE(q.push("abcdef"));  // "cdef" waits
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(q.push(std::string(InputQueue::kDirectInputMax + 1, 'p')));
  EXPECT_EQ(starts, 1);

  // Without a direct write every chunk waits for the writer; a released shell never gets one.
  InputQueue pasted;
  int pasted_starts = 0;
  pasted.start_writer_with([&] { ++pasted_starts; });
  ASSERT_TRUE(pasted.push("no direct writer yet"));
  EXPECT_EQ(pasted_starts, 1);
  InputQueue released;
  int released_starts = 0;
  released.start_writer_with([&] { ++released_starts; });
  released.close_sending();
  EXPECT_FALSE(released.push("late"));
  EXPECT_EQ(released_starts, 0);
}

// Every way a session ends gives each follower at most one final view and each reader one stream
// end, whatever else notices the end afterwards.
TEST_F(SessionsTest, EverySessionEndsExactlyOnce) {
  enum class Ending { exit_code, killed_by_owner, killed_by_other, killed_outside, app_exit };
  struct Case {
    Ending ending;
    std::optional<ExitReason> final_view;  // none: the owner gets no final view
  };
  const std::vector<Case> cases = {
      {Ending::exit_code, ExitReason{exit_reason::Exited{7}}},
      {Ending::killed_by_owner, std::nullopt},
      {Ending::killed_by_other, ExitReason{exit_reason::KilledByAnotherClient{}}},
      {Ending::killed_outside, ExitReason{exit_reason::Exited{128 + 9}}},
      {Ending::app_exit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ending));
    const auto id = new_id();
    Seen owner = connect(id);
    Seen other = connect(id);
    auto spawned = owner.call(spawn_request(id, plain_bash()), 1);
    ASSERT_TRUE(is_spawned(spawned));
    const auto pid = *std::get<resp::Spawned>(*spawned).shell_process_id;
    ASSERT_TRUE(other.call(req::ListSessions{}, 1));
    switch (c.ending) {
      case Ending::exit_code:
        EXPECT_TRUE(owner.call(req::PtyWrite{id, "exit 7\n"}, 2));
        break;
      case Ending::killed_by_owner:
        EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
        break;
      case Ending::killed_by_other:
        EXPECT_TRUE(other.call(req::PtyKill{id}, 2));
        break;
      case Ending::killed_outside:
        ASSERT_EQ(std::system(fmt::format("kill -9 {}", pid).c_str()), 0);
        break;
      case Ending::app_exit:
        end_all_sessions(host());
        break;
    }
    ASSERT_TRUE(owner.until([&] { return !owner.events_of<ev::PtyStreamEnded>().empty(); }));
    // Let the other threads of the session see the end too.
    owner.until([] { return false; }, 1500ms);
    EXPECT_EQ(owner.events_of<ev::PtyStreamEnded>().size(), 1u);
    auto finals = owner.final_views();
    if (c.final_view) {
      ASSERT_EQ(finals.size(), 1u);
      EXPECT_EQ(*finals[0].ended, *c.final_view);
    } else {
      EXPECT_TRUE(finals.empty());
    }
    EXPECT_FALSE(find_session(host().sessions, id));
    EXPECT_TRUE(eventually([&] { return shells_of(id) == 0; }));
    other.until([] { return false; }, 200ms);
    const auto notices = other.events_of<ev::SessionsChanged>().size();
    EXPECT_EQ(notices, c.ending == Ending::app_exit ? 0u : 1u);
  }
}

// What a terminal emulator does at the end: the terminal hangs up first, so that bash ends by
// itself and writes its history; only what is left after the grace is killed.
TEST_F(SessionsTest, AnEndedBashHangsUpAndWritesItsHistory) {
  enum class Ending { killed, window_closed, app_exit };
  for (auto ending : {Ending::killed, Ending::window_closed, Ending::app_exit}) {
    SCOPED_TRACE(static_cast<int>(ending));
    const auto id = new_id();
    const auto history = testing::fresh_dir() / "history";
    auto profile = plain_bash();
    profile.env = {{"HISTFILE", history.string()}};
    Seen owner = connect(id);
    ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, profile), 1)));
    for (const char* word : {"one", "two", "three"}) {
      EXPECT_TRUE(owner.call(req::PtyWrite{id, fmt::format("echo said-{}-$((6*7))\n", word)}, 2));
      EXPECT_TRUE(owner.until([&] {
        return owner.output.find(fmt::format("said-{}-42", word)) != std::string::npos;
      })) << owner.output;
    }
    switch (ending) {
      case Ending::killed:
        EXPECT_TRUE(owner.call(req::PtyKill{id}, 3));
        break;
      case Ending::window_closed:
        EXPECT_TRUE(owner.call(req::WindowClosed{"main"}, 3));
        break;
      case Ending::app_exit:
        end_all_sessions(host());
        break;
    }
    EXPECT_TRUE(eventually([&] { return shells_of(id) == 0; }));
    std::ifstream in(history);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written,
              "echo said-one-$((6*7))\necho said-two-$((6*7))\necho said-three-$((6*7))\n");
  }
}

TEST_F(SessionsTest, AProgramThatIgnoresTheHangUpIsKilledAfterTheGrace) {
  const auto id = new_id();
  auto profile = plain_bash({"-c", "trap '' HUP; echo ready; while :; do sleep 0.05; done"});
  Seen owner = connect(id);
  ASSERT_TRUE(is_spawned(owner.call(spawn_request(id, profile), 1)));
  ASSERT_TRUE(owner.until([&] { return owner.output.find("ready") != std::string::npos; }));
  EXPECT_TRUE(owner.call(req::PtyKill{id}, 2));
  // It outlives the hang-up, until the grace is over.
  EXPECT_GT(shells_of(id), 0);
  wait_for_shell_endings(host());
  EXPECT_EQ(shells_of(id), 0);
}

TEST(StateVersions, StartAtTheClockAndGrowByOne) {
  const auto before =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  const auto a = next_state_version();
  const auto b = next_state_version();
  EXPECT_EQ(b, a + 1);
  // Other suites of this binary may have taken versions first, never from an earlier clock.
  EXPECT_GT(a, before - 60'000'000ull * 60);
}

TEST(ReaderCreditTest, AcknowledgementReleasesAWaitingOwnerBelowTheLowMark) {
  ReaderCredit credit;
  credit.charge(0, ReaderCredit::window);
  credit.charge(1, 10);
  credit.charge(2, ReaderCredit::low_mark);
  std::atomic<bool> released{false};
  std::thread t([&] {
    EXPECT_TRUE(credit.wait_for_room());
    released = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(released.load());
  credit.acknowledge(1);  // low mark still in flight: not below it
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(released.load());
  EXPECT_EQ(credit.in_flight(), ReaderCredit::low_mark);
  credit.charge(3, 0);
  credit.acknowledge(2);
  t.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(credit.in_flight(), 0u);

  // Closing frees a waiter without letting it send.
  credit.charge(4, ReaderCredit::window + 1);
  std::thread closed_waiter([&] { EXPECT_FALSE(credit.wait_for_room()); });
  std::this_thread::sleep_for(50ms);
  credit.close();
  closed_waiter.join();
  EXPECT_FALSE(credit.has_room());
}

TEST(ReaderCreditTest, AcknowledgementsCountOnAcrossTheSequenceWrap) {
  ReaderCredit credit;
  credit.charge(4294967294u, 100);
  credit.charge(4294967295u, 200);
  credit.charge(0, 300);
  credit.charge(1, 400);
  credit.acknowledge(4294967295u);  // frees the two chunks before the wrap, none after it
  EXPECT_EQ(credit.in_flight(), 700u);
  credit.acknowledge(0);
  EXPECT_EQ(credit.in_flight(), 400u);
  // A stale acknowledgement from before the wrap frees nothing more.
  credit.acknowledge(4294967290u);
  EXPECT_EQ(credit.in_flight(), 400u);

  // An owner stalled across the wrap is released by the acknowledgement after it.
  credit.charge(2, ReaderCredit::window);
  std::thread waiter([&] { EXPECT_TRUE(credit.wait_for_room()); });
  credit.acknowledge(2);
  waiter.join();
  EXPECT_EQ(credit.in_flight(), 0u);
}

}  // namespace
}  // namespace zelto::host
