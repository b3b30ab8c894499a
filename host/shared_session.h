#pragma once
// What a session shows to clients: its owner's output stream with the stream's flow control, the
// windows watching and following it, the views they are sent, and the output thread that reads the
// shell's output, keeps it for replay and hands it to the readers.
//
// Lock order: a session's state mutex before a reader's credit mutex. The output thread waits for
// the owner's credit with no other lock held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/clients.h"
#include "host/host_shared.h"
#include "host/kept_output.h"
#include "host/program_status.h"
#include "host/shell_process.h"
#include "host/wire.h"

namespace zelto::host {

// Flow control of one reader: how much output it was sent and has not acknowledged.
class ReaderCredit {
 public:
  static constexpr std::uint64_t window = 0x100000;   // 1 MiB unacknowledged at most
  static constexpr std::uint64_t low_mark = 0x40000;  // a stalled owner resumes below 256 KiB

  // Owner: waits while more than the window is in flight, until the credit is closed or the bytes
  // in flight fall below the low mark. False when closed (the chunk is not to be sent).
  bool wait_for_room();
  // Watcher: false (drop the watcher) when closed or more than the window is in flight.
  bool has_room();
  // Counts a chunk about to be handed to the reader's client.
  void charge(std::uint32_t seq, std::uint64_t bytes);
  // The client acknowledged every chunk up to `seq`; wakes a waiting output thread.
  void acknowledge(std::uint32_t seq);
  // Ends the stream's flow control: every waiter returns.
  void close();

  bool closed() const;
  std::uint64_t in_flight() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t in_flight_ = 0;
  std::deque<std::pair<std::uint32_t, std::uint64_t>> acks_;
  bool closed_ = false;
};

// One client window's output stream of a session: the owner's or a watcher's.
struct Reader {
  std::string window;
  std::optional<std::string> client_name;
  std::uint64_t client_id = 0;
  std::shared_ptr<ClientSink> sink;
  std::optional<std::string> machine;
  std::uint64_t stream = 0;
  std::shared_ptr<ReaderCredit> credit = std::make_shared<ReaderCredit>();
  std::shared_ptr<std::atomic<std::uint32_t>> next_seq =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> replay_pending = std::make_shared<std::atomic<bool>>(false);

  WindowKey key() const { return WindowKey{window, client_id}; }
  OtherZelto other() const { return OtherZelto{client_name, machine}; }

  // Hands one live chunk to the client; the sequence number moves on only when it was queued.
  bool send_live(std::string_view bytes, std::uint32_t seq) const;
};

Reader make_reader(const ClientRef& client, std::string window, std::uint64_t stream);

// A window that receives the session's state.
struct Follower {
  WindowKey key;
  std::shared_ptr<ClientSink> sink;
};

// The paired machine a shell was started from.
struct MachineHome {
  std::string machine;
  friend bool operator==(const MachineHome&, const MachineHome&) = default;
};
using SessionHome = std::variant<WindowKey, MachineHome>;

// Whether `client` is on the side the session belongs to.
bool on_home_side(const SessionHome& home, const std::optional<std::string>& client_machine);

struct ReadingWindow {
  WindowKey key;
  OtherZelto by;
};

// Everything under the session's state mutex.
struct SessionState {
  explicit SessionState(TerminalSize spawn_size) : kept(spawn_size), size(spawn_size) {}

  KeptOutput kept;
  std::optional<Reader> owner;
  std::vector<Reader> watchers;
  std::vector<ReadingWindow> reading_windows;
  std::vector<Follower> followers;
  std::vector<WindowKey> stopped_windows;
  SessionPlacement placement;
  SessionHome home;
  std::optional<WindowKey> previous_holder;
  ProgramRecords program;
  std::uint64_t version = 0;
  TerminalSize size;
};

class SharedSession {
 public:
  SharedSession(std::string terminal_id, ShellProfile profile, TerminalSize size, SessionHome home,
                std::optional<Reader> owner, std::uint64_t version);

  const std::string terminal_id;
  const ShellProfile profile;
  // Set once the session ends; from then on it counts as gone and its output is dropped.
  std::atomic<bool> ending{false};
  // The owning client, readable without the state lock; 0 when nobody owns the session.
  std::atomic<std::uint64_t> owner_client_id{0};

  std::mutex mutex;
  SessionState state;  // guarded by mutex
};

// Built under the state lock.
SessionView build_session_view(const SharedSession& session, const SessionState& state,
                               const WindowKey& key);
SessionInfo build_session_info(const SharedSession& session, const SessionState& state,
                               const ClientRef& asking);

// Under the state lock: a new version, and each follower sent its view.
void broadcast_state(SharedSession& session, SessionState& state);

// Under the state lock: stores the size, adds a size mark and tells every watcher.
void record_resize(SessionState& state, TerminalSize size);

// The one state version counter of the host: the time in microseconds at its first use, then one
// more for every use.
std::uint64_t next_state_version();

// What the output thread asks of the session table.
struct OutputHooks {
  // The status messages of one read, handed over outside the state lock.
  std::function<void(std::vector<PendingStatusMessage>)> status_messages;
  // The output has ended; called once, last.
  std::function<void()> output_ended;
};

// The size of one read of the shell's output.
inline constexpr std::size_t kOutputReadSize = 65536;

// The output thread's body: reads until the output ends, keeps what it reads and hands it to the
// watchers and the owner under flow control.
void run_session_output(std::shared_ptr<SharedSession> session, PtyOutputReader output,
                        OutputHooks hooks);

// One read's delivery, for the output thread and its tests: keep, hand to the watchers (dropping
// those that are closed or too far behind), then to the owner, waiting for its credit.
void deliver_output(SharedSession& session, std::string_view bytes,
                    const std::function<void(std::vector<PendingStatusMessage>)>& status);

}  // namespace zelto::host
