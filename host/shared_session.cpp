#include "host/shared_session.h"

#include <chrono>
#include <limits>
#include <memory>

namespace zelto::host {

// ---------------------------------------------------------------------------------------------------
// Flow control

bool ReaderCredit::wait_for_room() {
  std::unique_lock lock(mutex_);
  if (in_flight_ > window) {
    cv_.wait(lock, [&] { return closed_ || in_flight_ < low_mark; });
  }
  return !closed_;
}

bool ReaderCredit::has_room() {
  std::lock_guard lock(mutex_);
  return !closed_ && in_flight_ <= window;
}

void ReaderCredit::charge(std::uint32_t seq, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  in_flight_ = bytes > max - in_flight_ ? max : in_flight_ + bytes;
  acks_.emplace_back(seq, bytes);
}

void ReaderCredit::acknowledge(std::uint32_t seq) {
  {
    std::lock_guard lock(mutex_);
    // Sequence numbers wrap after 2^32 chunks: an entry is covered when it lies at or behind the
    // acknowledged number in serial-number order, the rule the client's side uses too.
    const auto covered = [seq](std::uint32_t entry) {
      return static_cast<std::int32_t>(seq - entry) >= 0;
    };
    while (!acks_.empty() && covered(acks_.front().first)) {
      in_flight_ -= std::min(in_flight_, acks_.front().second);
      acks_.pop_front();
    }
  }
  cv_.notify_all();
}

void ReaderCredit::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ReaderCredit::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t ReaderCredit::in_flight() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

// ---------------------------------------------------------------------------------------------------
// Readers and views

namespace {

bool send_live_chunk(ClientSink& sink, std::uint64_t stream, std::string_view bytes,
                     std::uint32_t seq) {
  OutputChunk chunk;
  chunk.bytes.assign(bytes);
  chunk.stream = stream;
  chunk.seq = seq;
  return sink.send_output(chunk);
}

}  // namespace

bool Reader::send_live(std::string_view bytes, std::uint32_t seq) const {
  if (!send_live_chunk(*sink, stream, bytes, seq)) return false;
  next_seq->store(seq + 1);
  return true;
}

Reader make_reader(const ClientRef& client, std::string window, std::uint64_t stream) {
  Reader r;
  r.window = std::move(window);
  r.client_name = client.name;
  r.client_id = client.client_id;
  r.sink = client.sink;
  r.machine = client.machine;
  r.stream = stream;
  return r;
}

bool on_home_side(const SessionHome& home, const std::optional<std::string>& client_machine) {
  if (std::holds_alternative<WindowKey>(home)) return !client_machine;
  return client_machine && *client_machine == std::get<MachineHome>(home).machine;
}

SharedSession::SharedSession(std::string id, ShellProfile shell_profile, TerminalSize size,
                             SessionHome home, std::optional<Reader> owner, std::uint64_t version)
    : terminal_id(std::move(id)), profile(std::move(shell_profile)), state(size) {
  state.home = std::move(home);
  state.version = version;
  if (owner) {
    owner_client_id.store(owner->client_id);
    state.followers.push_back(Follower{owner->key(), owner->sink});
    state.owner = std::move(owner);
  }
}

SessionView build_session_view(const SharedSession& session, const SessionState& state,
                               const WindowKey& key) {
  SessionView view;
  view.terminal_id = session.terminal_id;
  view.window = key.window;
  view.version = state.version;
  if (!state.owner) {
    view.shown = shown::Nobody{state.previous_holder && *state.previous_holder == key};
  } else if (state.owner->key() == key) {
    view.shown = shown::You{};
    for (const auto& r : state.reading_windows) view.readers.push_back(r.by);
  } else {
    view.shown = shown::Other{state.owner->other(), on_home_side(state.home, state.owner->machine)};
  }
  for (const auto& k : state.stopped_windows) {
    if (k == key) view.stopped = true;
  }
  return view;
}

SessionInfo build_session_info(const SharedSession& session, const SessionState& state,
                               const ClientRef& asking) {
  SessionInfo info;
  info.terminal_id = session.terminal_id;
  info.placement = state.placement;
  info.profile = session.profile;
  info.size = state.size;
  if (!state.owner) {
    info.attached = attached::Nowhere{};
  } else if (state.owner->client_id == asking.client_id) {
    info.attached = attached::ThisClient{};
  } else {
    info.attached =
        attached::OtherClient{state.owner->other(), on_home_side(state.home, state.owner->machine)};
  }
  if (auto* m = std::get_if<MachineHome>(&state.home)) {
    info.opened_by = OpenedBy{m->machine, asking.machine && *asking.machine == m->machine};
  }
  info.version = state.version;
  return info;
}

void broadcast_state(SharedSession& session, SessionState& state) {
  state.version = next_state_version();
  for (const auto& f : state.followers) {
    f.sink->send_item(ev::PtySessionState{build_session_view(session, state, f.key)});
  }
}

void record_resize(SessionState& state, TerminalSize size) {
  state.size = size;
  state.kept.add_size_mark(size);
  for (const auto& w : state.watchers) {
    w.sink->send_item(ev::PtyWatchedResized{w.stream, size});
  }
}

std::uint64_t next_state_version() {
  static std::atomic<std::uint64_t> counter = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return static_cast<std::uint64_t>(us < 0 ? 0 : us);
  }();
  return counter.fetch_add(1) + 1;
}

// ---------------------------------------------------------------------------------------------------
// The output thread

void deliver_output(SharedSession& session, std::string_view bytes,
                    const std::function<void(std::vector<PendingStatusMessage>)>& status) {
  // What the owner's hand-over needs, taken under the lock and used after it.
  std::shared_ptr<ReaderCredit> owner_credit;
  std::shared_ptr<std::atomic<std::uint32_t>> owner_seq;
  std::shared_ptr<ClientSink> owner_sink;
  std::uint64_t owner_stream = 0;
  std::vector<PendingStatusMessage> messages;
  {
    std::lock_guard lock(session.mutex);
    SessionState& st = session.state;
    st.kept.feed(bytes);

    if (!st.watchers.empty()) {
      std::vector<Reader> kept;
      kept.reserve(st.watchers.size());
      for (auto& w : st.watchers) {
        const std::uint32_t seq = w.next_seq->load();
        bool ok = w.credit->has_room();
        if (ok) {
          w.credit->charge(seq, bytes.size());
          ok = w.send_live(bytes, seq);
        }
        if (ok) {
          kept.push_back(std::move(w));
        } else {
          // Too far behind or gone: a slow watcher must not hold the owner back.
          w.credit->close();
          w.sink->send_item(ev::PtyStreamEnded{w.stream});
        }
      }
      st.watchers = std::move(kept);
    }
    if (st.owner) {
      owner_credit = st.owner->credit;
      owner_seq = st.owner->next_seq;
      owner_sink = st.owner->sink;
      owner_stream = st.owner->stream;
    }
    messages = st.kept.take_status_messages();
  }

  if (!messages.empty() && status) status(std::move(messages));

  if (owner_credit) {
    // Waiting here reads nothing more from the terminal, so an owner that does not acknowledge
    // holds the shell back instead of filling the host's memory.
    if (!owner_credit->wait_for_room()) return;
    const std::uint32_t seq = owner_seq->load();
    owner_credit->charge(seq, bytes.size());
    // A refusal is the client connection's to settle; the sequence moves on only when queued.
    if (send_live_chunk(*owner_sink, owner_stream, bytes, seq)) owner_seq->store(seq + 1);
  }
}

void run_session_output(std::shared_ptr<SharedSession> session, PtyOutputReader output,
                        OutputHooks hooks) {
  // Left uninitialised: an idle shell's small reads then touch only the first pages of it.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kOutputReadSize);
  for (;;) {
    auto n = output.read(std::span<char>(buffer.get(), kOutputReadSize));
    if (!n || *n == 0) break;
    // The terminal hands its output over a few KiB at a time: what a busy shell has written
    // meanwhile joins this chunk, so a flood costs one chunk (frame, send, acknowledgement) per
    // 64 KiB rather than per few KiB.
    std::size_t got = *n;
    while (got < kOutputReadSize) {
      auto more = output.read_now(std::span<char>(buffer.get() + got, kOutputReadSize - got));
      if (!more || *more == 0) break;
      got += *more;
    }
    if (session->ending.load()) continue;  // read and dropped, so the terminal never blocks
    deliver_output(*session, std::string_view(buffer.get(), got), hooks.status_messages);
  }
  if (hooks.output_ended) hooks.output_ended();
}

}  // namespace zelto::host
