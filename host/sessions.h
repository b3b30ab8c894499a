#pragma once
// The host's terminal sessions: the running shell of each, its input queue and input writer, the
// child watcher, registration of a new session (two spawns of one id may race), and the one way a
// session ends, exactly once, whoever sees the end first.
//
// Lock order: the session table, then a session's state, then a reader's credit. A session entry's
// shell mutex is taken alone. The session-list subscribers are taken alone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_shared.h"
#include "host/process_group.h"
#include "host/shared_session.h"
#include "host/shell_process.h"
#include "host/shell_spawner.h"

namespace zelto::host {

// At most this many bytes of input may wait for a shell.
inline constexpr std::uint64_t kMaxPendingInput = 0x1000000;

// The first-in first-out channel from request handlers to a session's input writer.
class InputQueue {
 public:
  // Fails with `io` when more than 16 MiB would wait, with `sessionClosing` when the writer is
  // gone.
  std::expected<void, HostError> push(std::string bytes);
  // The next chunk; none once the sending end is closed (the shell was released, so what still
  // waits is not written).
  std::optional<std::string> pop();
  // The writer wrote a chunk.
  void written(std::uint64_t bytes) { pending_.fetch_sub(bytes); }
  void close_sending();
  void close_receiving();
  std::uint64_t pending() const { return pending_.load(); }

  // Lets `push` write a chunk to the terminal itself, without waiting, when nothing waits before
  // it and the writer is idle: a keystroke then skips the hand-over to the writer thread. What the
  // terminal does not take at once (or a write that fails) is queued for the writer.
  // Only chunks up to kDirectInputMax bytes are written this way.
  using DirectWrite = std::function<std::expected<std::size_t, PtyError>(std::string_view)>;
  static constexpr std::size_t kDirectInputMax = 4096;
  void write_directly_with(DirectWrite write);

  // Starts the writer the first time a chunk has to wait for it: most shells are only typed at,
  // and a thread kept for a paste that never comes costs memory per session. Without it the writer
  // is the caller's to run.
  void start_writer_with(std::function<void()> start);

 private:
  // Under the lock: the starter to call (once, unlocked) now that a chunk waits.
  std::function<void()> take_writer_start_locked();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
  std::atomic<std::uint64_t> pending_{0};
  DirectWrite direct_;
  bool writer_busy_ = false;  // the writer holds a chunk it took
  bool direct_busy_ = false;  // a pusher writes its chunk itself
  std::function<void()> start_writer_;
};

// The sending end of a session's input queue; dropping it closes the queue for the writer.
class InputSender {
 public:
  explicit InputSender(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {}
  InputSender(InputSender&&) noexcept = default;
  InputSender& operator=(InputSender&&) noexcept = default;
  ~InputSender() {
    if (queue_) queue_->close_sending();
  }
  InputQueue& queue() const { return *queue_; }

 private:
  std::shared_ptr<InputQueue> queue_;
};

// The running shell of a session. Members are declared so that they are released in this order:
// the terminal, the input queue's sending end, the killer, the job (ending what is left of the
// shell's processes), the exited flag.
struct ShellProcess {
  std::shared_ptr<std::atomic<bool>> exited;
  std::optional<JobObject> job;
  std::optional<ShellKiller> killer;
  std::optional<std::uint32_t> process_id;
  InputSender input;
  PseudoTerminal pty;
};

struct SessionEntry {
  SessionEntry(ShellProcess shell_process, LineEditorMode mode, std::shared_ptr<SharedSession> s)
      : shell(std::move(shell_process)), line_editor(std::move(mode)), session(std::move(s)) {}

  // Guards `shell`; taken alone. Empty once the session has ended and its shell was released.
  std::mutex shell_mutex;
  std::optional<ShellProcess> shell;
  const LineEditorMode line_editor;
  const std::shared_ptr<SharedSession> session;
};

HostError session_not_found_error(std::string_view terminal_id);

// The entry of a running session, or `sessionNotFound`.
std::expected<std::shared_ptr<SessionEntry>, HostError> find_session(SessionTable& table,
                                                                     const std::string& id);
// The window, or its whole client, was reported gone. Called with the table locked.
bool window_closed_locked(const SessionTable& table, const WindowKey& key);

// Queues input for the shell (16 MiB at most waiting).
std::expected<void, HostError> queue_pty_input(SessionEntry& entry, std::string bytes);

// Which followers get the final view of an ending session.
enum class FinalViews : std::uint8_t { all, none };

// Ends the session if the table still holds this very session: removes it and runs the end.
void end_session(HostShared& host, const std::shared_ptr<SharedSession>& session,
                 const ExitReason& reason);

// The end of a session already taken out of the table (or never put in): marks it ending, closes
// its readers, sends the final views, releases the shell. `skip` is a follower dropped without a
// view; `notify` tells the session-list subscribers.
void finish_session(HostShared& host, SessionEntry& entry, FinalViews views,
                    std::optional<ExitReason> reason, std::optional<WindowKey> skip, bool notify);

// Ends the shell as a terminal does: hangs its terminal up and sends SIGHUP to the shell and to the
// terminal's foreground job, so that the shell can end by itself (bash writes its history then).
// Whatever of the session is still there after a grace of at most kHangUpGrace (less once nothing
// is left) is killed, on a thread of its own: the caller does not wait.
void kill_shell(HostShared& host, SessionEntry& entry);
inline constexpr std::chrono::milliseconds kHangUpGrace{1000};

// Waits until every shell handed to kill_shell has ended.
void wait_for_shell_endings(HostShared& host);

// Registers `client` for one sessionsChanged notice.
void subscribe_sessions_changed(HostShared& host, std::uint64_t client_id,
                                std::shared_ptr<ClientSink> sink);
void notify_sessions_changed(HostShared& host);

// The time of the last answer to a status query, so a program that asks in a loop is answered at
// most twice a second.
struct QueryTimer {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last;
};

// Applies the status messages of one output read to the session and delivers a changed status to
// its owner and the status followers; nothing once the session is ending.
void apply_status(HostShared& host, const std::shared_ptr<SharedSession>& session,
                  QueryTimer& timer, std::vector<PendingStatusMessage> messages);

// At application exit: every session ends, without final views or notices, and the call returns
// once their shells have ended (after one shared grace at most, then the kill).
void end_all_sessions(HostShared& host);

// A shell that has started, handed over for registration.
struct StartedShell {
  ShellProcess process;
  ShellChild child;
  PtyOutputReader output;
  PtyInputWriter input_writer;
  std::shared_ptr<InputQueue> input_queue;
  LineEditorMode line_editor;
  std::shared_ptr<SharedSession> session;
};

// Who a spawn is for: a window of a local client (with its owner reader), or a paired machine.
struct SpawnRequester {
  ClientRef client;
  std::optional<Reader> owner;
};

enum class SpawnOutcome : std::uint8_t { started, window_closed, already_running };

// Registers the shell and starts its threads (or, when another spawn of the id won, drains and
// reaps it). The window-closed and already-running outcomes end the new session without views.
SpawnOutcome register_session(HostShared& host, const SpawnRequester& requester,
                              StartedShell shell);

// ---------------------------------------------------------------------------------------------------
// Owner requests

// The owning client check, for ptyWrite, ptyResize and the line editor.
std::expected<std::shared_ptr<SessionEntry>, HostError> owned_session(HostShared& host,
                                                                      const ClientRef& client,
                                                                      const std::string& id);

std::expected<void, HostError> pty_write(HostShared& host, const ClientRef& client,
                                         const std::string& id, std::string data);
std::expected<void, HostError> pty_resize(HostShared& host, const ClientRef& client,
                                          const std::string& id, TerminalSize size);
void pty_ack(HostShared& host, const ClientRef& client, const std::string& id, std::uint64_t stream,
             std::uint32_t seq);
std::expected<void, HostError> pty_kill(HostShared& host, const ClientRef& client,
                                        const std::string& id);
std::expected<SessionInfo, HostError> get_session(HostShared& host, const ClientRef& client,
                                                  const std::string& id);
std::vector<SessionInfo> list_sessions(HostShared& host, const ClientRef& client);

}  // namespace zelto::host
