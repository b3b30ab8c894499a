// The streams of a connection: the handles the caller holds (connection, receiving and sending
// halves) and the connection's work on its streams' queues.
#include <algorithm>

#include "platform/p2p/quic_state.h"

namespace zelto::p2p::quic {

namespace {

// Picks the error that explains a stream failure, most specific first: the peer's reset when
// reading or its stop code when writing, then the connection's close info, then a fallback. A
// writer on a live connection with no stop code, for example after a local reset, therefore gets
// stream_finished. It takes info_mutex, so a caller must not already hold it.
Error stream_error(const ConnState& c, const StreamState& s, bool reading) {
  if (reading && s.reset_code) {
    Error e = make_error(ErrorCode::stream_reset);
    e.stream_code = *s.reset_code;
    return e;
  }
  if (!reading && s.stop_code) {
    Error e = make_error(ErrorCode::stream_stopped);
    e.stream_code = *s.stop_code;
    return e;
  }
  std::lock_guard lock(c.info_mutex);
  if (c.info) return closed_error(*c.info);
  if (!reading) return make_error(ErrorCode::stream_finished);
  return make_error(ErrorCode::connection_closed);
}

}  // namespace

// --- user-facing handles ----------------------------------------------------------------------

class QuicConnection : public Connection, public std::enable_shared_from_this<QuicConnection> {
 public:
  // Dereferences state_->remote, so the peer's id must be known before a handle is made. The id
  // and alpn are copied here and can then be read on any thread without a lock.
  explicit QuicConnection(std::shared_ptr<ConnState> s)
      : state_(std::move(s)), remote_(*state_->remote), alpn_(state_->alpn) {}
  // Dropping the last reference closes the connection with code 0. The task holds the state
  // itself, because this object is gone by the time it runs.
  ~QuicConnection() override {
    auto s = state_;
    s->core->run([s] { s->close_app(0, "", CloseOrigin::local); });
  }
  EndpointId remote_id() const override { return remote_; }
  std::string alpn() const override { return alpn_; }
  void open_bi(Handler<BiStream> done) override {
    auto s = state_;
    // Holding self until the task has run keeps the destructor from posting a close ahead of it,
    // and lets wrap() lock the weak handle.
    auto self = shared_from_this();
    if (!s->core->run([s, self, done]() mutable { s->open_stream(std::move(done)); }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void accept_bi(Handler<BiStream> done, std::shared_ptr<AcceptCancel> cancel) override {
    auto s = state_;
    auto self = shared_from_this();
    if (!s->core->run([s, self, done, cancel]() mutable {
          if (s->core->shut) return done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
          s->accept_waiters.push_back({std::move(done), std::move(cancel)});
          s->deliver_streams();
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void close(std::uint64_t code, std::string_view reason) override {
    auto s = state_;
    // The view may dangle once this call returns, so the task gets its own copy, cut to kMaxReason
    // bytes.
    std::string r(reason.substr(0, kMaxReason));
    s->core->run([s, code, r] { s->close_app(code, r, CloseOrigin::local); });
  }
  void on_closed(std::function<void(const CloseInfo&)> done) override {
    auto s = state_;
    // Looking at info and registering the waiter happen in one task on the endpoint's thread, so a
    // close handled on that thread can't slip in between. If the endpoint takes no more work, the
    // handler runs at once on the caller's thread.
    if (!s->core->run([s, done]() mutable {
          std::optional<CloseInfo> info;
          {
            std::lock_guard lock(s->info_mutex);
            info = s->info;
          }
          if (info) return s->core->later([done, info] { done(*info); });
          s->close_waiters.push_back(std::move(done));
        })) {
      auto info = close_info();
      done(info.value_or(CloseInfo{CloseOrigin::endpoint_closed, true, 0, "endpoint closed"}));
    }
  }
  std::optional<CloseInfo> close_info() const override {
    std::lock_guard lock(state_->info_mutex);
    return state_->info;
  }
  std::vector<PathInfo> paths() const override {
    std::lock_guard lock(state_->info_mutex);
    return state_->path_list;
  }
  void watch_paths(std::function<void(const std::vector<PathInfo>&)> changed,
                   std::function<void()> ended) override {
    auto s = state_;
    if (!s->core->run([s, changed, ended]() mutable {
          std::vector<PathInfo> now;
          bool over;
          {
            std::lock_guard lock(s->info_mutex);
            now = s->path_list;
            over = s->info.has_value();
          }
          // The current list is reported first, so a watcher starts from a known state. On a
          // connection that is already over, ended follows it and nothing is registered.
          s->core->later([changed, now] { changed(now); });
          if (over) return s->core->later([ended] { ended(); });
          s->path_watchers.emplace_back(std::move(changed), std::move(ended));
        }))
      ended();
  }

  const std::shared_ptr<ConnState>& state() const { return state_; }

 private:
  std::shared_ptr<ConnState> state_;
  EndpointId remote_;
  std::string alpn_;
};

namespace {

// The receiving half. It holds the connection handle, so a connection stays open while a stream
// half is still held, even if the caller dropped the connection itself.
class QuicRecv : public RecvStream {
 public:
  QuicRecv(std::shared_ptr<QuicConnection> c, std::shared_ptr<StreamState> s)
      : conn_(std::move(c)), s_(std::move(s)) {}
  void read_some(std::size_t max, Handler<std::vector<std::uint8_t>> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, max, done]() mutable {
          // A max of 0 is raised to 1, since an empty result means the end of the stream.
          s->readers.emplace_back(std::max<std::size_t>(max, 1), std::move(done));
          cs->pump_readers(s);
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void stop(std::uint64_t code) override {
    auto cs = conn_->state();
    auto s = s_;
    cs->core->run([cs, s, code] {
      // Once ngtcp2 has dropped the stream or the connection has ended, there is nothing left to
      // tell the peer, and the call does nothing.
      if (cs->conn && !cs->ended() && s->in_transport) {
        ngtcp2_conn_shutdown_stream_read(cs->conn, s->id, code);
        cs->schedule_write();
      }
    });
  }

 private:
  std::shared_ptr<QuicConnection> conn_;
  std::shared_ptr<StreamState> s_;
};

class QuicSend : public SendStream {
 public:
  QuicSend(std::shared_ptr<QuicConnection> c, std::shared_ptr<StreamState> s)
      : conn_(std::move(c)), s_(std::move(s)) {}
  void write(std::vector<std::uint8_t> data, Handler<void> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, data = std::move(data), done]() mutable {
          // On an ended connection this test is passed over, so the caller gets the reason for the
          // close and not stream_finished.
          if (s->fin_requested && !cs->ended())
            return cs->core->later(
                [done] { done(std::unexpected(make_error(ErrorCode::stream_finished))); });
          if (cs->ended() || s->write_shut || !s->in_transport)
            return cs->core->later(
                [done, e = stream_error(*cs, *s, false)] { done(std::unexpected(e)); });
          if (!data.empty()) {
            // The size is added before the move, which leaves data empty.
            s->written += data.size();
            s->chunks.push_back(std::move(data));
          }
          s->writers.push_back(std::move(done));
          // Packets go out before the writers are pumped, so bytes QUIC takes right away no longer
          // count against the queue limit. After a 3 MiB write of which QUIC takes 2.5 MiB, 0.5
          // MiB is unsent and the writer completes immediately.
          cs->write_packets();
          cs->pump_writers(s);
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  void finish(Handler<void> done) override {
    auto cs = conn_->state();
    auto s = s_;
    if (!cs->core->run([cs, s, done]() mutable {
          if (cs->ended() || s->write_shut || !s->in_transport)
            return cs->core->later(
                [done, e = stream_error(*cs, *s, false)] { done(std::unexpected(e)); });
          // Set before pumping, so that pump_writers() also shuts the gate to blocking writers.
          // Success here means only that the end was queued, not that the peer has received it.
          s->fin_requested = true;
          cs->pump_writers(s);
          cs->schedule_write();
          cs->core->later([done] { done({}); });
        }))
      done(std::unexpected(make_error(ErrorCode::endpoint_closed)));
  }
  // Takes the bytes without a trip to the endpoint's thread while the queue is short, so a writer
  // thread pays for a copy, not for two thread switches.
  Result<void> write_blocking(std::span<const std::uint8_t> data) override {
    auto cs = conn_->state();
    auto s = s_;
    {
      std::unique_lock lock(s->gate->mutex);
      // The limit is tested before this write is added, so one write of any size can pass. With
      // exactly 1 MiB queued, a 16 MiB write still enters and brings the total to 17 MiB; the next
      // one waits.
      s->gate->cv.wait(lock, [&] { return s->gate->error || s->gate->queued <= kSendQueueLimit; });
      if (s->gate->error) return std::unexpected(*s->gate->error);
      s->gate->queued += data.size();
    }
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    bool posted = cs->core->run([cs, s, copy = std::move(copy)]() mutable {
      // The bytes are dropped here, and pump_writers() records the reason in the gate, which fails
      // later calls and wakes waiting ones.
      if (cs->ended() || s->write_shut || !s->in_transport || s->fin_requested)
        return cs->pump_writers(s);
      if (copy.empty()) return;
      s->written += copy.size();
      s->gated_unsent += copy.size();
      s->chunks.push_back(std::move(copy));
      cs->schedule_write();
    });
    if (!posted) {
      std::lock_guard lock(s->gate->mutex);
      // The first error stays, so every later caller sees the same cause.
      if (!s->gate->error) s->gate->error = make_error(ErrorCode::endpoint_closed);
      return std::unexpected(*s->gate->error);
    }
    return {};
  }
  void reset(std::uint64_t code) override {
    auto cs = conn_->state();
    auto s = s_;
    cs->core->run([cs, s, code] {
      if (cs->conn && !cs->ended() && s->in_transport && !s->write_shut) {
        // Must precede pump_writers(), which fails the waiting writers only once it sees
        // write_shut.
        s->write_shut = true;
        ngtcp2_conn_shutdown_stream_write(cs->conn, s->id, code);
        cs->pump_writers(s);
        cs->schedule_write();
      }
    });
  }

 private:
  std::shared_ptr<QuicConnection> conn_;
  std::shared_ptr<StreamState> s_;
};

}  // namespace

std::shared_ptr<Connection> make_handle(const std::shared_ptr<ConnState>& c) {
  auto h = std::make_shared<QuicConnection>(c);
  // The state keeps only a weak reference, because the handle owns the state; a strong one would
  // form a cycle and the closing destructor would never run.
  c->handle = h;
  return h;
}

std::shared_ptr<StreamState> ConnState::add_stream(std::int64_t id) {
  auto s = std::make_shared<StreamState>();
  s->id = id;
  streams[id] = s;
  return s;
}

void ConnState::open_stream(Handler<BiStream> done) {
  if (ended() || !conn) {
    // A blank stream read as a reader has no code of its own, so the error is the connection's
    // close reason or connection_closed.
    auto e = stream_error(*this, StreamState{}, true);
    return core->later([done, e] { done(std::unexpected(e)); });
  }
  // The peer allows no further stream for now, so the request waits in open_waiters rather than
  // failing.
  if (ngtcp2_conn_get_streams_bidi_left(conn) == 0) {
    open_waiters.push_back(std::move(done));
    return;
  }
  std::int64_t sid = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn, &sid, nullptr);
  if (rv != 0) {
    auto e = make_error(ErrorCode::connection_closed, ngtcp2_strerror(rv));
    return core->later([done, e] { done(std::unexpected(e)); });
  }
  auto s = add_stream(sid);
  auto bi = wrap(s);
  core->later([done, bi] { done(bi); });
}

// Needs a live handle: both halves call through it without checking for null.
BiStream ConnState::wrap(const std::shared_ptr<StreamState>& s) {
  auto h = handle.lock();
  return BiStream{std::make_shared<QuicSend>(h, s), std::make_shared<QuicRecv>(h, s)};
}

void ConnState::deliver_streams() {
  while (!accept_waiters.empty() && !incoming_streams.empty()) {
    if (handle.expired()) return;
    auto waiter = std::move(accept_waiters.front());
    accept_waiters.pop_front();
    // A waiter that was given up is discarded before a stream leaves the queue, so the stream goes
    // to the next waiter.
    if (!waiter.take()) continue;
    auto done = std::move(waiter.done);
    auto s = incoming_streams.front();
    incoming_streams.pop_front();
    auto bi = wrap(s);
    core->later([done, bi] { done(bi); });
  }
  // Streams that had already arrived are handed out first, even after the connection ended; only
  // the waiters left over fail.
  if (ended() && !accept_waiters.empty()) {
    Error e;
    {
      std::lock_guard lock(info_mutex);
      e = info ? closed_error(*info) : make_error(ErrorCode::connection_closed);
    }
    for (auto& w : accept_waiters) core->later([w = w.done, e] { w(std::unexpected(e)); });
    accept_waiters.clear();
  }
}

// Readers and writers are completed directly: these run in posted tasks, never inside an ngtcp2
// call, and a handler can only post back into the endpoint.
void ConnState::pump_readers(const std::shared_ptr<StreamState>& s) {
  while (!s->readers.empty()) {
    auto [max, done] = std::move(s->readers.front());
    if (s->rx_bytes > 0) {
      s->readers.pop_front();
      std::vector<std::uint8_t> out;
      // A read returns what is there, up to max, and may span chunks. With chunks of 4 and 8
      // bytes, rx_front at 1 and max 10, it takes 3 bytes and then 7, leaving rx_front at 7 and
      // rx_bytes at 1.
      std::size_t want = std::min(max, s->rx_bytes);
      out.reserve(want);
      while (out.size() < want) {
        auto& front = s->rx.front();
        std::size_t take = std::min(want - out.size(), front.size() - s->rx_front);
        out.insert(out.end(), front.begin() + static_cast<std::ptrdiff_t>(s->rx_front),
                   front.begin() + static_cast<std::ptrdiff_t>(s->rx_front + take));
        s->rx_front += take;
        if (s->rx_front == front.size()) {
          s->rx.pop_front();
          s->rx_front = 0;
        }
      }
      s->rx_bytes -= want;
      consumed(s, want);
      done(std::move(out));
    } else if (s->fin_received && !s->reset_code) {
      // An empty result marks the end. fin_received stays set, so further reads get the same
      // answer.
      s->readers.pop_front();
      done(std::vector<std::uint8_t>{});
    } else if (s->reset_code || ended() || !s->in_transport) {
      s->readers.pop_front();
      done(std::unexpected(stream_error(*this, *s, true)));
    } else {
      // The handler was moved out above, so it has to go back for this reader to be completed
      // later.
      s->readers.front().second = std::move(done);
      return;
    }
  }
}

void ConnState::pump_writers(const std::shared_ptr<StreamState>& s) {
  // A stream ngtcp2 has let go of counts as broken only if its end was never sent; otherwise it
  // finished normally and remaining writers succeed.
  bool broken = ended() || s->write_shut || (!s->in_transport && !s->fin_sent);
  if (broken || s->fin_requested || !s->in_transport) {
    auto e = broken ? stream_error(*this, *s, false) : make_error(ErrorCode::stream_finished);
    std::lock_guard lock(s->gate->mutex);
    if (!s->gate->error) {
      s->gate->error = e;
      s->gate->cv.notify_all();
    }
  }
  while (!s->writers.empty()) {
    if (broken) {
      auto done = std::move(s->writers.front());
      s->writers.pop_front();
      // Unsent bytes at or below kSendQueueLimit release the writers, so completion means there is
      // room for more, not that the peer has the data.
      done(std::unexpected(stream_error(*this, *s, false)));
    } else if (s->unsent() <= kSendQueueLimit) {
      auto done = std::move(s->writers.front());
      s->writers.pop_front();
      done({});
    } else {
      return;
    }
  }
}

// Credit is returned when the application reads, not when bytes arrive, so a slow reader holds
// back the peer.
void ConnState::consumed(const std::shared_ptr<StreamState>& s, std::size_t n) {
  if (!conn || ended()) return;
  if (s->in_transport) ngtcp2_conn_extend_max_stream_offset(conn, s->id, n);
  // The connection's window is shared by its streams, so its credit is returned even for a stream
  // ngtcp2 has dropped; otherwise the window would shrink with each such stream.
  ngtcp2_conn_extend_max_offset(conn, n);
  schedule_write();
}

}  // namespace zelto::p2p::quic
