#include "host/sessions.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "host/sharing.h"
#include "platform/log.h"

namespace zelto::host {

namespace {

auto pty_log() {
  return log::target("pty");
}

std::unexpected<HostError> fail(HostErrorCode code, std::string message) {
  return std::unexpected(HostError{code, std::move(message)});
}

std::string optional_pid_text(const std::optional<std::uint32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

// The child watcher's word to the output thread that the shell has exited (and the session was
// ended with its exit status), so a closed output does not end it as failed first.
struct ExitSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool exited = false;

  void raise() {
    {
      std::lock_guard lock(mutex);
      exited = true;
    }
    cv.notify_all();
  }
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return exited; });
  }
};

}  // namespace

void apply_status(HostShared& host, const std::shared_ptr<SharedSession>& session,
                  QueryTimer& timer, std::vector<PendingStatusMessage> messages) {
  auto updates = status_updates(messages);
  if (updates.empty()) return;
  bool query = false;
  for (const auto& u : updates) query = query || std::holds_alternative<StatusQuery>(u);

  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard lock(host.sessions.mutex);
    auto it = host.sessions.sessions.find(session->terminal_id);
    if (it == host.sessions.sessions.end() || it->second->session != session) return;
    entry = it->second;
  }
  if (query) {
    bool answer = false;
    {
      std::lock_guard lock(timer.mutex);
      const auto now = std::chrono::steady_clock::now();
      if (!timer.last || now - *timer.last >= std::chrono::milliseconds(500)) {
        timer.last = now;
        answer = true;
      }
    }
    if (answer) (void)queue_pty_input(*entry, std::string("\x1b]7501;?\x1b\\"));
  }

  std::optional<ProgramStatus> status;
  std::shared_ptr<ClientSink> owner_sink;
  std::uint64_t owner_id = 0;
  {
    std::lock_guard lock(session->mutex);
    // A session that is ending has sent its final view: no status may follow it.
    if (session->ending.load()) return;
    bool changed = false;
    for (const auto& u : updates) changed = session->state.program.apply(u) || changed;
    if (!changed) return;
    status = build_program_status(session->terminal_id, session->state.program);
    if (session->state.owner) {
      owner_sink = session->state.owner->sink;
      owner_id = session->state.owner->client_id;
    }
  }
  if (owner_sink) owner_sink->queue_program_status(*status, false);
  std::vector<ClientRef> followers;
  {
    std::lock_guard lock(host.status.mutex);
    for (const auto& [id, f] : host.status.followers) {
      if (owner_sink && id == owner_id) continue;
      if (!f.machine || host.status.sharing != 0) followers.push_back(f);
    }
  }
  for (const auto& f : followers) f.sink->queue_program_status(*status, false);
}

namespace {

void run_input_writer(std::shared_ptr<HostShared> host, std::shared_ptr<SharedSession> session,
                      std::shared_ptr<InputQueue> queue, PtyInputWriter writer) {
  for (;;) {
    auto chunk = queue->pop();
    if (!chunk) break;  // the shell was released
    if (auto ok = writer.write_all(*chunk); !ok) {
      pty_log()->warn("write to PTY failed terminal_id={} error={}", session->terminal_id,
                      ok.error().text());
      queue->close_receiving();
      end_session(*host, session, exit_reason::PtyFailed{});
      return;
    }
    queue->written(chunk->size());
  }
  queue->close_receiving();
}

void run_child_watcher(std::shared_ptr<HostShared> host, std::shared_ptr<SharedSession> session,
                       ShellChild child, std::shared_ptr<std::atomic<bool>> exited,
                       std::shared_ptr<ExitSignal> signal) {
  const auto pid = child.process_id();
  auto status = child.wait();
  exited->store(true);
  ExitReason reason =
      status ? ExitReason{exit_reason::Exited{*status}} : ExitReason{exit_reason::PtyFailed{}};
  pty_log()->info("child process exited terminal_id={} shell_pid={} reason={}",
                  session->terminal_id, optional_pid_text(pid), debug_form(reason));
  end_session(*host, session, reason);
  signal->raise();
}

// A shell that lost a spawn race: its output is read and thrown away until it ends, so it never
// blocks on a full terminal before it is killed.
void drain_output(PtyOutputReader output) {
  std::array<char, 8192> buffer{};
  for (;;) {
    auto n = output.read(buffer);
    if (!n || *n == 0) return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Input queue

std::expected<void, HostError> InputQueue::push(std::string bytes) {
  const std::uint64_t length = bytes.size();
  if (pending_.fetch_add(length) + length > kMaxPendingInput) {
    pending_.fetch_sub(length);
    return fail(HostErrorCode::io, "The shell does not read what is typed: too much waits for it");
  }
  std::function<void()> start;
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_ || sending_closed_) {
      pending_.fetch_sub(length);
      return fail(HostErrorCode::sessionClosing, "The shell is ending");
    }
    // Large chunks (pastes) stay with the writer, which counts a chunk as waiting until all of it
    // is written.
    if (!direct_ || length > kDirectInputMax || !chunks_.empty() || writer_busy_ || direct_busy_) {
      chunks_.push_back(std::move(bytes));
      cv_.notify_one();
      queued = true;
      start = take_writer_start_locked();
    } else {
      direct_busy_ = true;
    }
  }
  if (queued) {
    if (start) start();
    return {};
  }
  // A failed write is left to the writer: it meets the same failure and ends the session.
  auto wrote = direct_(bytes);
  const std::size_t n = wrote ? std::min(*wrote, bytes.size()) : 0;
  pending_.fetch_sub(n);
  bool wake_writer = false;
  {
    std::lock_guard lock(mutex_);
    if (n < bytes.size()) chunks_.push_front(bytes.substr(n));
    direct_busy_ = false;
    wake_writer = !chunks_.empty() || sending_closed_;
    if (!chunks_.empty()) start = take_writer_start_locked();
  }
  if (start) start();
  if (wake_writer) cv_.notify_all();
  return {};
}

std::function<void()> InputQueue::take_writer_start_locked() {
  std::function<void()> start;
  start.swap(start_writer_);
  return start;
}

void InputQueue::start_writer_with(std::function<void()> start) {
  std::lock_guard lock(mutex_);
  start_writer_ = std::move(start);
}

void InputQueue::write_directly_with(DirectWrite write) {
  std::lock_guard lock(mutex_);
  direct_ = std::move(write);
}

std::optional<std::string> InputQueue::pop() {
  std::unique_lock lock(mutex_);
  writer_busy_ = false;  // the writer is done with the chunk it took before
  cv_.wait(lock, [&] { return (!chunks_.empty() && !direct_busy_) || sending_closed_; });
  if (sending_closed_) return std::nullopt;  // the shell is released; what waits is not written
  std::string chunk = std::move(chunks_.front());
  chunks_.pop_front();
  writer_busy_ = true;
  return chunk;
}

void InputQueue::close_sending() {
  std::function<void()> unstarted;  // goes after the lock: it holds the terminal's writer
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
    unstarted.swap(start_writer_);
  }
  cv_.notify_all();
}

void InputQueue::close_receiving() {
  std::lock_guard lock(mutex_);
  receiving_closed_ = true;
  chunks_.clear();
}

// ---------------------------------------------------------------------------------------------------
// The table

HostError session_not_found_error(std::string_view terminal_id) {
  return HostError{HostErrorCode::sessionNotFound,
                   fmt::format("No session runs under {}", terminal_id)};
}

std::expected<std::shared_ptr<SessionEntry>, HostError> find_session(SessionTable& table,
                                                                     const std::string& id) {
  std::lock_guard lock(table.mutex);
  auto it = table.sessions.find(id);
  if (it == table.sessions.end()) return std::unexpected(session_not_found_error(id));
  return it->second;
}

bool window_closed_locked(const SessionTable& table, const WindowKey& key) {
  return table.departed_clients.contains(key.client_id) || table.closed_windows.contains(key);
}

std::expected<void, HostError> queue_pty_input(SessionEntry& entry, std::string bytes) {
  std::lock_guard lock(entry.shell_mutex);
  if (!entry.shell) return fail(HostErrorCode::sessionClosing, "The shell is ending");
  return entry.shell->input.queue().push(std::move(bytes));
}

namespace {

bool has_exited(const std::shared_ptr<std::atomic<bool>>& exited) {
  return exited && exited->load();
}

// Nothing of the shell's session runs any more: its job is empty, or, without a job, the shell
// ended.
bool shell_gone(const std::optional<JobObject>& job,
                const std::shared_ptr<std::atomic<bool>>& exited) {
  return job ? job->ended() : has_exited(exited);
}

// The rest of kill_shell, after the hang-up: the grace, then the kill of what is left.
void finish_hung_up_shell(std::shared_ptr<HostShared> host, std::optional<JobObject> job,
                          std::optional<ShellKiller> killer,
                          std::shared_ptr<std::atomic<bool>> exited) {
  const auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
  while (std::chrono::steady_clock::now() < deadline && !shell_gone(job, exited)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!has_exited(exited) && killer) {
    if (auto killed = killer->kill(); !killed) {
      pty_log()->debug("kill of shell failed: {}", killed.error().text());
    }
  }
  job.reset();  // kills whatever the shell left running
  std::lock_guard lock(host->shell_endings.mutex);
  --host->shell_endings.running;
  host->shell_endings.idle.notify_all();
}

}  // namespace

void kill_shell(HostShared& host, SessionEntry& entry) {
  std::optional<ShellProcess> shell;
  {
    std::lock_guard lock(entry.shell_mutex);
    shell.swap(entry.shell);
  }
  if (!shell) return;
  auto exited = shell->exited;
  shell->pty.hang_up(shell->job ? std::optional(shell->job->id()) : std::nullopt);
  if (!has_exited(exited) && shell->killer) {
    if (auto hung_up = shell->killer->hang_up(); !hung_up) {
      pty_log()->debug("hang-up of shell failed: {}", hung_up.error().text());
    }
  }
  // The terminal and the input queue go now; what may still run is given its grace.
  std::optional<JobObject> job = std::move(shell->job);
  std::optional<ShellKiller> killer = std::move(shell->killer);
  shell.reset();
  if (shell_gone(job, exited)) return;  // the job, if any, has nothing left to kill
  {
    std::lock_guard lock(host.shell_endings.mutex);
    ++host.shell_endings.running;
  }
  std::thread(finish_hung_up_shell, host.shared_from_this(), std::move(job), std::move(killer),
              std::move(exited))
      .detach();
}

void wait_for_shell_endings(HostShared& host) {
  std::unique_lock lock(host.shell_endings.mutex);
  host.shell_endings.idle.wait(lock, [&] { return host.shell_endings.running == 0; });
}

void subscribe_sessions_changed(HostShared& host, std::uint64_t client_id,
                                std::shared_ptr<ClientSink> sink) {
  std::lock_guard lock(host.session_list_subscribers.mutex);
  host.session_list_subscribers.subscribers[client_id] = std::move(sink);
}

void notify_sessions_changed(HostShared& host) {
  std::map<std::uint64_t, std::shared_ptr<ClientSink>> taken;
  {
    std::lock_guard lock(host.session_list_subscribers.mutex);
    taken.swap(host.session_list_subscribers.subscribers);
  }
  for (const auto& [id, sink] : taken) sink->send_item(ev::SessionsChanged{});
}

void finish_session(HostShared& host, SessionEntry& entry, FinalViews views,
                    std::optional<ExitReason> reason, std::optional<WindowKey> skip, bool notify) {
  SharedSession& session = *entry.session;
  {
    std::lock_guard lock(session.mutex);
    SessionState& st = session.state;
    session.ending.store(true);
    std::optional<Reader> owner;
    owner.swap(st.owner);
    session.owner_client_id.store(0);
    st.stopped_windows.clear();
    if (owner) owner->credit->close();
    std::vector<Reader> watchers;
    watchers.swap(st.watchers);
    for (auto& w : watchers) w.credit->close();
    st.reading_windows.clear();
    st.previous_holder.reset();
    st.version = next_state_version();
    std::vector<Follower> followers;
    followers.swap(st.followers);
    if (views == FinalViews::all && reason) {
      for (const auto& f : followers) {
        if (skip && f.key == *skip) continue;
        SessionView view = build_session_view(session, st, f.key);
        view.ended = *reason;
        f.sink->send_item(ev::PtySessionState{std::move(view)});
      }
    }
    if (owner) owner->sink->send_item(ev::PtyStreamEnded{owner->stream});
    for (const auto& w : watchers) w.sink->send_item(ev::PtyStreamEnded{w.stream});
  }
  if (const auto* file = std::get_if<LineEditorFile>(&entry.line_editor)) {
    std::error_code ignored;
    std::filesystem::remove_all(file->path.parent_path(), ignored);
  }
  kill_shell(host, entry);
  if (notify) notify_sessions_changed(host);
}

void end_session(HostShared& host, const std::shared_ptr<SharedSession>& session,
                 const ExitReason& reason) {
  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard lock(host.sessions.mutex);
    auto it = host.sessions.sessions.find(session->terminal_id);
    if (it == host.sessions.sessions.end() || it->second->session != session) return;
    entry = std::move(it->second);
    host.sessions.sessions.erase(it);
  }
  finish_session(host, *entry, FinalViews::all, reason, std::nullopt, true);
}

void end_all_sessions(HostShared& host) {
  std::map<std::string, std::shared_ptr<SessionEntry>> taken;
  {
    std::lock_guard lock(host.sessions.mutex);
    taken.swap(host.sessions.sessions);
  }
  for (auto& [id, entry] : taken) {
    finish_session(host, *entry, FinalViews::none, std::nullopt, std::nullopt, false);
  }
  // Every shell was hung up at once above; the exit waits for their one shared grace.
  wait_for_window_cleanups(host);
  wait_for_shell_endings(host);
}

// ---------------------------------------------------------------------------------------------------
// Registration

SpawnOutcome register_session(HostShared& host, const SpawnRequester& requester,
                              StartedShell shell) {
  auto session = shell.session;
  auto exited = shell.process.exited;
  auto entry = std::make_shared<SessionEntry>(std::move(shell.process), shell.line_editor, session);

  SpawnOutcome outcome = SpawnOutcome::started;
  {
    std::lock_guard lock(host.sessions.mutex);
    const SessionTable& table = host.sessions;
    bool closed = false;
    if (requester.owner) {
      closed = window_closed_locked(table, requester.owner->key());
    } else {
      closed =
          table.departed_clients.contains(requester.client.client_id) ||
          (requester.client.machine && table.departed_machines.contains(*requester.client.machine));
    }
    if (closed) {
      outcome = SpawnOutcome::window_closed;
    } else if (table.sessions.contains(session->terminal_id)) {
      outcome = SpawnOutcome::already_running;
    } else {
      host.sessions.sessions.emplace(session->terminal_id, entry);
    }
  }

  if (outcome == SpawnOutcome::already_running) {
    std::thread(drain_output, std::move(shell.output)).detach();
    std::thread([child = std::move(shell.child), exited]() mutable {
      (void)child.wait();
      exited->store(true);
    }).detach();
  } else {
    auto self = host.shared_from_this();
    auto signal = std::make_shared<ExitSignal>();
    auto timer = std::make_shared<QueryTimer>();
    shell.input_queue->write_directly_with(
        [writer = shell.input_writer](std::string_view bytes) mutable {
          return writer.try_write(bytes);
        });
    shell.input_queue->start_writer_with([weak = std::weak_ptr<HostShared>(self), session,
                                          weak_queue = std::weak_ptr<InputQueue>(shell.input_queue),
                                          writer = std::move(shell.input_writer)]() mutable {
      auto host = weak.lock();
      auto queue = weak_queue.lock();
      if (!host || !queue) return;
      try {
        std::thread(run_input_writer, std::move(host), session, queue, std::move(writer)).detach();
      } catch (const std::system_error& e) {
        pty_log()->warn("no input writer terminal_id={} error={}", session->terminal_id, e.what());
        queue->close_receiving();
      }
    });
    std::thread(run_child_watcher, self, session, std::move(shell.child), exited, signal).detach();
    OutputHooks hooks;
    hooks.status_messages = [weak = std::weak_ptr<HostShared>(self), session,
                             timer](std::vector<PendingStatusMessage> messages) {
      if (auto h = weak.lock()) apply_status(*h, session, *timer, std::move(messages));
    };
    hooks.output_ended = [self, session, signal] {
      signal->wait_for(std::chrono::seconds(1));
      end_session(*self, session, exit_reason::PtyFailed{});
    };
    std::thread(run_session_output, session, std::move(shell.output), std::move(hooks)).detach();
  }

  if (outcome == SpawnOutcome::started) {
    notify_sessions_changed(host);
  } else {
    finish_session(host, *entry, FinalViews::none, std::nullopt, std::nullopt, false);
  }
  return outcome;
}

// ---------------------------------------------------------------------------------------------------
// Owner requests

std::expected<std::shared_ptr<SessionEntry>, HostError> owned_session(HostShared& host,
                                                                      const ClientRef& client,
                                                                      const std::string& id) {
  auto entry = find_session(host.sessions, id);
  if (!entry) return entry;
  if ((*entry)->session->owner_client_id.load() != client.client_id) {
    return fail(HostErrorCode::attachedElsewhere,
                fmt::format("The session {} is shown by another client", id));
  }
  return entry;
}

namespace {

// A window's terminal sends focus reports by the modes it has parsed, which trail the program's
// output still on its way there: a report can leave after the program switched them off or ended,
// and the shell's terminal then echoes it as "^[[I". Here the program's output is followed as the
// pty gives it, so the report is decided here.
bool is_focus_report(std::string_view data) {
  return data == "\x1b[I" || data == "\x1b[O";
}

bool focus_reports_on(SharedSession& session) {
  constexpr std::uint16_t kFocusReporting = 1004;
  std::lock_guard lock(session.mutex);
  return session.state.kept.modes().mode_set(kFocusReporting);
}

}  // namespace

std::expected<void, HostError> pty_write(HostShared& host, const ClientRef& client,
                                         const std::string& id, std::string data) {
  auto entry = owned_session(host, client, id);
  if (!entry) return std::unexpected(entry.error());
  if (is_focus_report(data) && !focus_reports_on(*(*entry)->session)) return {};
  return queue_pty_input(**entry, std::move(data));
}

std::expected<void, HostError> pty_resize(HostShared& host, const ClientRef& client,
                                          const std::string& id, TerminalSize size) {
  auto entry = owned_session(host, client, id);
  if (!entry) return std::unexpected(entry.error());
  {
    std::lock_guard lock((*entry)->shell_mutex);
    if (!(*entry)->shell) return std::unexpected(session_not_found_error(id));
    if (auto ok = (*entry)->shell->pty.resize(size.rows, size.cols); !ok) {
      return fail(HostErrorCode::io,
                  fmt::format("The PTY could not be resized: {}", ok.error().text()));
    }
  }
  SharedSession& session = *(*entry)->session;
  std::lock_guard lock(session.mutex);
  record_resize(session.state, size);
  return {};
}

void pty_ack(HostShared& host, const ClientRef& client, const std::string& id, std::uint64_t stream,
             std::uint32_t seq) {
  auto entry = find_session(host.sessions, id);
  if (!entry) return;
  SharedSession& session = *(*entry)->session;
  std::lock_guard lock(session.mutex);
  const SessionState& st = session.state;
  const Reader* reader = nullptr;
  if (st.owner && st.owner->client_id == client.client_id && st.owner->stream == stream) {
    reader = &*st.owner;
  } else {
    for (const auto& w : st.watchers) {
      if (w.client_id == client.client_id && w.stream == stream) {
        reader = &w;
        break;
      }
    }
  }
  if (reader) reader->credit->acknowledge(seq);
}

std::expected<void, HostError> pty_kill(HostShared& host, const ClientRef& client,
                                        const std::string& id) {
  std::shared_ptr<SessionEntry> entry;
  {
    std::lock_guard lock(host.sessions.mutex);
    auto it = host.sessions.sessions.find(id);
    if (it == host.sessions.sessions.end()) return std::unexpected(session_not_found_error(id));
    entry = std::move(it->second);
    host.sessions.sessions.erase(it);
  }
  std::optional<WindowKey> killer_window;
  {
    std::lock_guard lock(entry->session->mutex);
    const auto& owner = entry->session->state.owner;
    if (owner && owner->client_id == client.client_id) killer_window = owner->key();
  }
  finish_session(host, *entry, FinalViews::all, ExitReason{exit_reason::KilledByAnotherClient{}},
                 killer_window, true);
  return {};
}

std::expected<SessionInfo, HostError> get_session(HostShared& host, const ClientRef& client,
                                                  const std::string& id) {
  auto entry = find_session(host.sessions, id);
  if (!entry) return std::unexpected(entry.error());
  SharedSession& session = *(*entry)->session;
  std::lock_guard lock(session.mutex);
  return build_session_info(session, session.state, client);
}

std::vector<SessionInfo> list_sessions(HostShared& host, const ClientRef& client) {
  subscribe_sessions_changed(host, client.client_id, client.sink);
  std::vector<SessionInfo> list;
  std::lock_guard lock(host.sessions.mutex);
  for (const auto& [id, entry] : host.sessions.sessions) {  // the map is in byte order of ids
    std::lock_guard state_lock(entry->session->mutex);
    list.push_back(build_session_info(*entry->session, entry->session->state, client));
  }
  return list;
}

}  // namespace zelto::host
