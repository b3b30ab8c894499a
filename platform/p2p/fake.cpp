/*
 * Plays the transport in memory: endpoints, connections, streams and discovery exchange data
 * through shared structures instead of sockets. A successful dial builds one Link with two Sides
 * and a FakeConnection for each end; a stream is a FakeStream with one Pipe per direction. Calls
 * change this state under the network's mutex and post the handlers that can now complete, and one
 * worker thread runs them in order with the mutex released. Discovery stands apart: it has its own
 * mutex and pushes events straight into DiscoveryEvents without the worker.
 */
#include "platform/p2p/fake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "platform/p2p/internal.h"

namespace zelto::p2p {

using detail::closed_error;
using detail::make_error;

namespace {
// Bytes a pipe may hold before writes stop completing. A write is still stored whole; only its
// handler waits.
constexpr std::size_t kFakeQueueLimit = 1024 * 1024;
struct FakeEndpoint;
}  // namespace

// One lock guards all fake state; handlers are queued to the network's thread and run unlocked.
struct FakeNetwork::Impl : std::enable_shared_from_this<FakeNetwork::Impl> {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread worker;
  // Looked up by connect alone, so links that already exist keep working.
  std::set<EndpointId> unreachable;
  // Weak, so that being registered does not keep an endpoint alive; connect treats an expired
  // entry like an unknown id.
  std::map<EndpointId, std::weak_ptr<FakeEndpoint>> endpoints;
  std::size_t dials = 0;
  // The paths of links from the first id to the second, as the test scripted them.
  std::map<std::pair<EndpointId, EndpointId>, std::vector<PathInfo>> scripted_paths;

  Impl() {
    worker = std::thread([this] {
      detail::mark_transport_thread();
      std::unique_lock lock(mutex);
      for (;;) {
        cv.wait(lock, [&] { return stopping || !queue.empty(); });
        // Reached with an empty queue only when stopping, so handlers posted before the shutdown
        // still run.
        if (queue.empty()) return;
        auto fn = std::move(queue.front());
        queue.pop_front();
        // Handlers call back into connections and endpoints, whose methods take this mutex; it is
        // not recursive.
        lock.unlock();
        fn();
        // Released before relocking: a handler may hold the last handle of a connection, whose
        // destructor takes the lock.
        fn = nullptr;
        lock.lock();
      }
    });
  }
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    cv.notify_all();
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  // Caller holds `mutex`.
  void post(std::function<void()> fn) {
    // Handlers run one at a time in the order they were posted, and several callers rely on that
    // order. Posting also keeps a handler from running inside the call that completes it, where
    // the mutex is held.
    queue.push_back(std::move(fn));
    cv.notify_all();
  }
};

namespace {

using Net = FakeNetwork::Impl;

// Bytes written by one side of a stream, for the other side to read.
struct Pipe {
  std::deque<std::uint8_t> data;
  bool fin = false;
  // Set by the writing side through reset, while stop_code is set by the reading side through
  // stop.
  std::optional<std::uint64_t> reset_code;
  std::optional<std::uint64_t> stop_code;
  // Reads not yet answered, each with the most bytes it accepts.
  std::deque<std::pair<std::size_t, Handler<std::vector<std::uint8_t>>>> readers;
  // Completions of writes whose bytes are already in data; they wait only for room, a stop or the
  // end of the link.
  std::deque<Handler<void>> writers;
};

// Side k writes pipes[k] and reads pipes[1 - k]. The announced flag serves both directions, so an
// answer on an accepted stream does not offer that stream back to its opener.
struct FakeStream {
  Pipe pipes[2];  // pipes[k]: written by side k
  bool announced = false;
};

// What one end of a link knows and waits for. A set info means the link has ended; end_link fills
// it for both sides in one step.
struct Side {
  EndpointId remote{};
  std::optional<CloseInfo> info;
  // Streams the other side has announced and nobody here has accepted yet.
  std::deque<std::shared_ptr<FakeStream>> incoming;
  std::deque<detail::Waiter<BiStream>> accept_waiters;
  std::vector<std::function<void(const CloseInfo&)>> close_waiters;
  std::vector<std::function<void()>> path_ended;
  std::vector<std::function<void(const std::vector<PathInfo>&)>> path_changed;
};

// The state both ends of a connection share. The two FakeConnections own it, while endpoints keep
// weak references, so it goes away with the last handle.
struct Link {
  std::string alpn;
  Side sides[2];  // 0: dialer, 1: acceptor
  // Keeps each opened stream for the life of the link, so that end_link can complete the reads and
  // writes still waiting on it.
  std::vector<std::shared_ptr<FakeStream>> streams;
  std::vector<PathInfo> paths{PathInfo{PathKind::direct, SocketAddress{"fake", 1}, true}};
};

void pump(Net& net, Link& link, FakeStream& s, int reader_side);
void pump_writers(Net& net, Link& link, FakeStream& s, int writer_side);

// Ends both sides of a link; caller holds the lock.
void end_link(Net& net, Link& link, int side, CloseInfo mine, CloseInfo theirs) {
  // The first close decides. A later one, such as from a connection's destructor, changes neither
  // the code nor the reason.
  if (link.sides[side].info) return;
  link.sides[side].info = std::move(mine);
  if (!link.sides[1 - side].info) link.sides[1 - side].info = std::move(theirs);
  for (int k = 0; k < 2; ++k) {
    auto& sd = link.sides[k];
    auto info = *sd.info;
    for (auto& w : sd.close_waiters) net.post([w, info] { w(info); });
    sd.close_waiters.clear();
    for (auto& w : sd.accept_waiters)
      net.post([w = w.done, info] { w(std::unexpected(closed_error(info))); });
    sd.accept_waiters.clear();
    for (auto& e : sd.path_ended) net.post(e);
    sd.path_ended.clear();
    sd.path_changed.clear();
  }
  // Both infos are set by now, so pumping fails the reads and writes that are still waiting. Bytes
  // already in a pipe are delivered before the reader sees the error.
  for (auto& s : link.streams)
    for (int k = 0; k < 2; ++k) {
      pump(net, link, *s, k);
      pump_writers(net, link, *s, k);
    }
}

// Answers waiting reads in order until one has to go on waiting; the caller holds the lock. The
// order of the cases matters: buffered bytes come first, then the clean end, then a reset, then
// the end of the link, so data sent before a finish or close is not lost to the reader.
void pump(Net& net, Link& link, FakeStream& s, int reader_side) {
  auto& p = s.pipes[1 - reader_side];
  auto& info = link.sides[reader_side].info;
  while (!p.readers.empty()) {
    // These names refer into the front element, which is why it is popped only at the end of the
    // round.
    auto& [max, done] = p.readers.front();
    if (!p.data.empty()) {
      // A read takes what is there and does not wait to be filled: with 10 bytes buffered and a
      // maximum of 4 it gets 4, and 6 stay for the next read.
      std::size_t n = std::min(max, p.data.size());
      std::vector<std::uint8_t> out(p.data.begin(),
                                    p.data.begin() + static_cast<std::ptrdiff_t>(n));
      p.data.erase(p.data.begin(), p.data.begin() + static_cast<std::ptrdiff_t>(n));
      net.post([done = std::move(done), out = std::move(out)]() mutable { done(std::move(out)); });
      // The bytes just taken may have made room for a waiting write.
      pump_writers(net, link, s, 1 - reader_side);
    } else if (p.fin) {
      // An empty vector is how a reader learns of the clean end.
      net.post([done = std::move(done)] { done(std::vector<std::uint8_t>{}); });
    } else if (p.reset_code) {
      Error e = make_error(ErrorCode::stream_reset);
      e.stream_code = *p.reset_code;
      net.post([done = std::move(done), e] { done(std::unexpected(e)); });
    } else if (info) {
      net.post([done = std::move(done), e = closed_error(*info)] { done(std::unexpected(e)); });
    } else {
      return;
    }
    p.readers.pop_front();
  }
}

// Completes waiting writes in order; the caller holds the lock. The end of the link wins over a
// stop by the reader, and both win over room in the pipe. Two writes of 700,000 bytes show the
// limit: the first completes at once, the second brings the pipe to 1,400,000 and completes when
// reads have taken at least 351,424, leaving 1,048,576.
void pump_writers(Net& net, Link& link, FakeStream& s, int writer_side) {
  auto& p = s.pipes[writer_side];
  auto& info = link.sides[writer_side].info;
  while (!p.writers.empty()) {
    if (info) {
      net.post([done = std::move(p.writers.front()), e = closed_error(*info)] {
        done(std::unexpected(e));
      });
    } else if (p.stop_code) {
      Error e = make_error(ErrorCode::stream_stopped);
      e.stream_code = *p.stop_code;
      net.post([done = std::move(p.writers.front()), e] { done(std::unexpected(e)); });
    } else if (p.data.size() <= kFakeQueueLimit) {
      net.post([done = std::move(p.writers.front())] { done({}); });
    } else {
      return;
    }
    p.writers.pop_front();
  }
}

class FakeConnection;

void announce(Net& net, Link& link, const std::shared_ptr<FakeStream>& s, int writer_side);

class FakeRecv : public RecvStream {
 public:
  FakeRecv(std::shared_ptr<FakeConnection> c, std::shared_ptr<FakeStream> s, int side)
      : conn_(std::move(c)), s_(std::move(s)), side_(side) {}
  void read_some(std::size_t max, Handler<std::vector<std::uint8_t>> done) override;
  void stop(std::uint64_t code) override;

 private:
  // A strong reference, as in FakeSend: holding either half of a stream keeps the connection open
  // even after its other handles are gone.
  std::shared_ptr<FakeConnection> conn_;
  std::shared_ptr<FakeStream> s_;
  int side_;
};

class FakeSend : public SendStream {
 public:
  FakeSend(std::shared_ptr<FakeConnection> c, std::shared_ptr<FakeStream> s, int side)
      : conn_(std::move(c)), s_(std::move(s)), side_(side) {}
  void write(std::vector<std::uint8_t> data, Handler<void> done) override;
  void finish(Handler<void> done) override;
  void reset(std::uint64_t code) override;

 private:
  std::shared_ptr<FakeConnection> conn_;
  std::shared_ptr<FakeStream> s_;
  int side_;
};

class FakeConnection : public Connection, public std::enable_shared_from_this<FakeConnection> {
 public:
  FakeConnection(std::shared_ptr<Net> net, std::shared_ptr<Link> link, int side)
      : net_(std::move(net)), link_(std::move(link)), side_(side) {}
  // Dropping the last handle closes the link with code 0, or does nothing if it has ended. close
  // takes the network's mutex, so the last handle must never be released by code that holds it.
  ~FakeConnection() override { close(0, ""); }

  EndpointId remote_id() const override {
    std::lock_guard lock(net_->mutex);
    return link_->sides[side_].remote;
  }
  std::string alpn() const override {
    std::lock_guard lock(net_->mutex);
    return link_->alpn;
  }
  void open_bi(Handler<BiStream> done) override {
    std::lock_guard lock(net_->mutex);
    if (auto& info = link_->sides[side_].info)
      return net_->post([done, e = closed_error(*info)] { done(std::unexpected(e)); });
    auto s = std::make_shared<FakeStream>();
    // Only recorded here. The peer hears of the stream through announce, once this side writes a
    // byte or finishes.
    link_->streams.push_back(s);
    net_->post([done, bi = wrap(s)] { done(bi); });
  }
  void accept_bi(Handler<BiStream> done, std::shared_ptr<AcceptCancel> cancel) override {
    std::lock_guard lock(net_->mutex);
    auto& sd = link_->sides[side_];
    // Looked at before info, so a stream announced before the link ended can still be accepted
    // afterwards.
    if (!sd.incoming.empty()) {
      // The caller has given up. Returning before the pop leaves the stream for the next accept.
      if (cancel && !cancel->claim()) return;
      auto s = sd.incoming.front();
      sd.incoming.pop_front();
      return net_->post([done, bi = wrap(s)] { done(bi); });
    }
    if (sd.info)
      return net_->post([done, e = closed_error(*sd.info)] { done(std::unexpected(e)); });
    sd.accept_waiters.push_back({std::move(done), std::move(cancel)});
  }
  void close(std::uint64_t code, std::string_view reason) override {
    std::lock_guard lock(net_->mutex);
    std::string r(reason);
    // Both ends get the same code and reason; only the origin tells who closed.
    end_link(*net_, *link_, side_, CloseInfo{CloseOrigin::local, true, code, r},
             CloseInfo{CloseOrigin::peer, true, code, r});
  }
  void on_closed(std::function<void(const CloseInfo&)> done) override {
    std::lock_guard lock(net_->mutex);
    auto& sd = link_->sides[side_];
    // Posted even when the link has already ended, so the handler does not run inside this call.
    if (sd.info) return net_->post([done, info = *sd.info] { done(info); });
    sd.close_waiters.push_back(std::move(done));
  }
  std::optional<CloseInfo> close_info() const override {
    std::lock_guard lock(net_->mutex);
    return link_->sides[side_].info;
  }
  std::vector<PathInfo> paths() const override {
    std::lock_guard lock(net_->mutex);
    return link_->paths;
  }
  void watch_paths(std::function<void(const std::vector<PathInfo>&)> changed,
                   std::function<void()> ended) override {
    std::lock_guard lock(net_->mutex);
    // The current paths are reported first, and the handlers are registered under the same lock,
    // so no change falls in between. On a link that has ended, changed still runs once, followed
    // by ended.
    net_->post([changed, p = link_->paths] { changed(p); });
    if (link_->sides[side_].info) return net_->post(ended);
    link_->sides[side_].path_ended.push_back(std::move(ended));
    link_->sides[side_].path_changed.push_back(std::move(changed));
  }

  // Caller holds the lock.
  BiStream wrap(const std::shared_ptr<FakeStream>& s) {
    // Needs a connection owned by a shared_ptr, as connect makes them. Both halves act for this
    // connection's own side.
    auto self = shared_from_this();
    return BiStream{std::make_shared<FakeSend>(self, s, side_),
                    std::make_shared<FakeRecv>(self, s, side_)};
  }

  std::shared_ptr<Net> net_;
  std::shared_ptr<Link> link_;
  int side_;
  // The other end's handle, used to wrap a stream for its waiting accepts. It is weak because two
  // strong references would keep both ends alive and neither would ever close.
  std::weak_ptr<FakeConnection> peer_handle_;
};

// Caller holds the lock. The peer learns of a stream with its first byte or its finish.
void announce(Net& net, Link& link, const std::shared_ptr<FakeStream>& s, int writer_side) {
  if (s->announced) return;
  s->announced = true;
  auto& peer = link.sides[1 - writer_side];
  peer.incoming.push_back(s);
  (void)net;
}

void FakeRecv::read_some(std::size_t max, Handler<std::vector<std::uint8_t>> done) {
  auto& net = *conn_->net_;
  std::lock_guard lock(net.mutex);
  // A maximum of 0 is raised to 1, since an empty answer would look like the end of the stream.
  // The read joins the queue first, so it cannot overtake earlier ones.
  s_->pipes[1 - side_].readers.emplace_back(std::max<std::size_t>(max, 1), std::move(done));
  pump(net, *conn_->link_, *s_, side_);
}

void FakeRecv::stop(std::uint64_t code) {
  auto& net = *conn_->net_;
  std::lock_guard lock(net.mutex);
  s_->pipes[1 - side_].stop_code = code;
  // Fails the writes that are waiting now; stop_code stays set, so later writes fail the same way
  // when they are pumped.
  pump_writers(net, *conn_->link_, *s_, 1 - side_);
}

// Caller holds the lock: hands queued streams to the peer's waiting accepts.
void deliver_incoming(Net& net, Link& link, int side, const std::shared_ptr<FakeConnection>& peer) {
  auto& sd = link.sides[side];
  // Without a live peer handle there is nothing to wrap the stream with, and it stays in incoming.
  while (peer && !sd.accept_waiters.empty() && !sd.incoming.empty()) {
    auto waiter = std::move(sd.accept_waiters.front());
    sd.accept_waiters.pop_front();
    // This waiter gave up; it is dropped and the stream goes to the next one.
    if (!waiter.take()) continue;
    auto done = std::move(waiter.done);
    auto s = sd.incoming.front();
    sd.incoming.pop_front();
    net.post([done, bi = peer->wrap(s)] { done(bi); });
  }
}

void FakeSend::write(std::vector<std::uint8_t> data, Handler<void> done) {
  auto& net = *conn_->net_;
  auto& link = *conn_->link_;
  auto peer = conn_->peer_handle_.lock();  // released after the lock, see the worker
  std::lock_guard lock(net.mutex);
  auto& p = s_->pipes[side_];
  // Tested before info, so writing after a finish reports stream_finished even when the link has
  // ended too.
  if (p.fin)
    return net.post([done] { done(std::unexpected(make_error(ErrorCode::stream_finished))); });
  if (link.sides[side_].info)
    return net.post(
        [done, e = closed_error(*link.sides[side_].info)] { done(std::unexpected(e)); });
  if (p.reset_code)
    return net.post([done] { done(std::unexpected(make_error(ErrorCode::stream_finished))); });
  p.data.insert(p.data.end(), data.begin(), data.end());
  p.writers.push_back(std::move(done));
  // An empty write carries nothing to announce, but it still queues a completion below;
  // bridge_flush uses this to wait for room and to notice a broken stream.
  if (!data.empty()) {
    announce(net, link, s_, side_);
    deliver_incoming(net, link, 1 - side_, peer);
  }
  // Waiting reads take their bytes first, so the room for this write is judged by what is left.
  pump(net, link, *s_, 1 - side_);
  pump_writers(net, link, *s_, side_);
}

void FakeSend::finish(Handler<void> done) {
  auto& net = *conn_->net_;
  auto& link = *conn_->link_;
  // Locals are destroyed in reverse order, so a handle taken before the guard is released after
  // it. If it is the last one, its destructor needs the mutex.
  auto peer = conn_->peer_handle_.lock();
  std::lock_guard lock(net.mutex);
  auto& p = s_->pipes[side_];
  if (link.sides[side_].info)
    return net.post(
        [done, e = closed_error(*link.sides[side_].info)] { done(std::unexpected(e)); });
  // Bytes still in the pipe stay readable; the reader gets the empty answer after them.
  p.fin = true;
  // A stream finished without a single byte must reach the peer as well.
  announce(net, link, s_, side_);
  deliver_incoming(net, link, 1 - side_, peer);
  pump(net, link, *s_, 1 - side_);
  // Reports that the finish was recorded, without waiting for the peer to read up to it.
  net.post([done] { done({}); });
}

void FakeSend::reset(std::uint64_t code) {
  auto& net = *conn_->net_;
  std::lock_guard lock(net.mutex);
  auto& p = s_->pipes[side_];
  // After a finish the reader still gets all bytes and the clean end.
  if (p.fin) return;
  p.reset_code = code;
  // pump prefers buffered bytes to a reset, so they are dropped here to let the reader see the
  // reset at once.
  p.data.clear();
  pump(net, *conn_->link_, *s_, 1 - side_);
}

struct FakeEndpoint : Endpoint, std::enable_shared_from_this<FakeEndpoint> {
  std::shared_ptr<Net> net;
  EndpointId my_id{};
  std::vector<std::string> alpns;
  bool closed = false;
  // Incoming connections that no accept was waiting for; holding them here keeps them open until
  // they are accepted or the endpoint closes.
  std::deque<std::shared_ptr<FakeConnection>> ready;
  std::deque<detail::Waiter<std::shared_ptr<Connection>>> waiters;
  std::vector<std::weak_ptr<Link>> links;  // with the side this endpoint holds
  // Runs in step with links: link_sides[i] is 0 where this endpoint dialed and 1 where it was
  // dialed. Entries must be added to both together.
  std::vector<int> link_sides;

  // Ends the endpoint's links even if connection handles are still held elsewhere.
  ~FakeEndpoint() override {
    close([] {});
  }

  EndpointId id() const override { return my_id; }
  SocketAddress local_address() const override { return SocketAddress{"fake", 1}; }

  void accept(Handler<std::shared_ptr<Connection>> done,
              std::shared_ptr<AcceptCancel> cancel) override {
    std::lock_guard lock(net->mutex);
    if (closed)
      return net->post([done] { done(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
    if (!ready.empty()) {
      // As with streams, an accept that gave up leaves the connection in ready.
      if (cancel && !cancel->claim()) return;
      auto c = ready.front();
      ready.pop_front();
      return net->post([done, c] { done(c); });
    }
    waiters.push_back({std::move(done), std::move(cancel)});
  }

  void connect(EndpointAddress address, std::string alpn, Handler<std::shared_ptr<Connection>> done,
               std::shared_ptr<AcceptCancel> cancel) override {
    std::lock_guard lock(net->mutex);
    // Counts each attempt, including those that fail below.
    ++net->dials;
    auto fail = [&](Error e) {
      net->post([done, e, cancel] {
        // Claimed when the handler runs, not when the failure is found, so a dial abandoned in
        // between is not called back.
        if (!cancel || cancel->claim()) done(std::unexpected(e));
      });
    };
    if (closed) return fail(make_error(ErrorCode::endpoint_closed));
    auto it = net->endpoints.find(address.id);
    std::shared_ptr<FakeEndpoint> target = it == net->endpoints.end() ? nullptr : it->second.lock();
    // An unknown, destroyed, closed or unreachable target looks the same to the dialer: timed_out,
    // reported at once without any real waiting.
    if (!target || target->closed || net->unreachable.contains(address.id))
      return fail(make_error(ErrorCode::timed_out, "nobody answered"));
    if (std::find(target->alpns.begin(), target->alpns.end(), alpn) == target->alpns.end())
      return fail(make_error(ErrorCode::handshake_failed, "TLS alert 120"));
    auto link = std::make_shared<Link>();
    link->alpn = alpn;
    // Scripted paths belong to one direction: those set for A dialing B do not apply when B dials
    // A.
    if (auto p = net->scripted_paths.find({my_id, target->my_id}); p != net->scripted_paths.end())
      link->paths = p->second;
    link->sides[0].remote = target->my_id;
    link->sides[1].remote = my_id;
    auto mine = std::make_shared<FakeConnection>(net, link, 0);
    auto theirs = std::make_shared<FakeConnection>(net, link, 1);
    mine->peer_handle_ = theirs;
    theirs->peer_handle_ = mine;
    links.push_back(link);
    link_sides.push_back(0);
    target->links.push_back(link);
    target->link_sides.push_back(1);
    bool handed = false;
    // Goes to the first accept that has not given up; the ones passed over are dropped. Its
    // handler is posted before the dialer's, so the accepting side hears of the connection first.
    while (!handed && !target->waiters.empty()) {
      auto w = std::move(target->waiters.front());
      target->waiters.pop_front();
      if (!w.take()) continue;
      net->post([w = std::move(w.done), theirs] { w(theirs); });
      handed = true;
    }
    if (!handed) target->ready.push_back(theirs);
    // A fake dial completes at once; one abandoned before its result is handed over closes again.
    net->post([done, mine, cancel]() mutable {
      if (cancel && !cancel->claim()) {
        // Closes from the worker, where the mutex is free. The accepting side may already hold its
        // end and then sees the peer close it with this reason.
        mine->close(0, "dial abandoned");
        return;
      }
      done(std::move(mine));
    });
  }

  // Fake endpoints reach each other by id alone: addresses play no part in a dial.
  void add_lookup(std::shared_ptr<AddressLookup>) override {}

  void close(std::function<void()> done) override {
    std::deque<std::shared_ptr<FakeConnection>> dropped;  // released after the lock
    {
      std::lock_guard lock(net->mutex);
      // Closing again changes nothing, but done is posted all the same.
      if (!closed) {
        closed = true;
        for (std::size_t i = 0; i < links.size(); ++i)
          if (auto l = links[i].lock())
            end_link(*net, *l, link_sides[i],
                     CloseInfo{CloseOrigin::endpoint_closed, true, 0, "endpoint closed"},
                     CloseInfo{CloseOrigin::peer, true, 0, "endpoint closed"});
        for (auto& w : waiters)
          net->post([w = w.done] { w(std::unexpected(make_error(ErrorCode::endpoint_closed))); });
        waiters.clear();
        dropped.swap(ready);
      }
      // Posted last, so it runs after the close and accept handlers queued above.
      net->post(std::move(done));
    }
  }
};

}  // namespace

FakeNetwork::FakeNetwork()
    : impl_(std::make_shared<Impl>()), discoveries_(std::make_shared<FakeDiscoveries>()) {}
// Endpoints and connections share impl_, so the worker can outlive this object until they are gone
// as well.
FakeNetwork::~FakeNetwork() = default;

std::shared_ptr<Endpoint> FakeNetwork::endpoint(const SecretKey& key,
                                                std::vector<std::string> alpns) {
  auto ep = std::make_shared<FakeEndpoint>();
  ep->net = impl_;
  ep->my_id = endpoint_id_of(key);
  ep->alpns = std::move(alpns);
  std::lock_guard lock(impl_->mutex);
  // A second endpoint with the same key takes over the entry, and later dials to this id reach
  // that one.
  impl_->endpoints[ep->my_id] = ep;
  return ep;
}

// Discovery on the fake network: every discovery of the network hears of every other (and of
// itself) at once; an id's address is the fake endpoint address.
struct FakeDiscoveries {
  std::mutex mutex;
  struct Member {
    EndpointId id{};
    std::optional<std::string> user_data;
    // The queues handed out by this member's own discovery; broadcast feeds those of every open
    // member.
    std::vector<std::shared_ptr<DiscoveryEvents>> subscribers;
    bool closed = false;
  };
  std::vector<std::shared_ptr<Member>> members;

  void broadcast(const DiscoveryEvent& e) {  // under mutex
    for (auto& m : members)
      if (!m->closed)
        for (auto& s : m->subscribers) s->push(e);
  }
};

namespace {
class FakeDiscovery : public Discovery {
 public:
  FakeDiscovery(std::shared_ptr<FakeDiscoveries> net, std::shared_ptr<FakeDiscoveries::Member> me)
      : net_(std::move(net)), me_(std::move(me)) {}
  ~FakeDiscovery() override { close(); }
  Result<void> set_user_data(std::optional<std::string> text) override {
    // An absent text clears the data. The length is counted in bytes: 245 pass, 246 do not.
    if (text && (text->size() > kMaxUserData || !utf8::is_valid(*text)))
      return std::unexpected(make_error(ErrorCode::invalid_input, "the user data"));
    std::lock_guard lock(net_->mutex);
    if (me_->closed) return std::unexpected(make_error(ErrorCode::endpoint_closed));
    me_->user_data = std::move(text);
    net_->broadcast({DiscoveryEvent::Kind::discovered, me_->id, me_->user_data});
    return {};
  }
  std::shared_ptr<DiscoveryEvents> subscribe() override {
    auto s = std::make_shared<DiscoveryEvents>();
    std::lock_guard lock(net_->mutex);
    if (me_->closed) {
      // Returned already ended, so a reader gets nothing at once instead of blocking for ever.
      s->end();
      return s;
    }
    // The members known now are replayed and the queue is registered under one lock, so no
    // announcement is missed in between.
    for (auto& m : net_->members)
      if (!m->closed) s->push({DiscoveryEvent::Kind::discovered, m->id, m->user_data});
    me_->subscribers.push_back(s);
    return s;
  }
  std::vector<SocketAddress> lookup(const EndpointId& id) override {
    std::lock_guard lock(net_->mutex);
    for (auto& m : net_->members)
      if (!m->closed && m->id == id) return {SocketAddress{"fake", 1}};
    return {};
  }
  void close() override {
    std::vector<std::shared_ptr<DiscoveryEvents>> subs;
    {
      std::lock_guard lock(net_->mutex);
      if (me_->closed) return;
      me_->closed = true;
      // Its own subscribers are taken out first: they do not hear this expiry, they only end.
      subs.swap(me_->subscribers);
      net_->broadcast({DiscoveryEvent::Kind::expired, me_->id, std::nullopt});
      // Compares pointers, so another member with the same id stays.
      std::erase(net_->members, me_);
    }
    // end() runs waiting handlers directly, so it is called only after the mutex is released.
    for (auto& s : subs) s->end();
  }

 private:
  std::shared_ptr<FakeDiscoveries> net_;
  std::shared_ptr<FakeDiscoveries::Member> me_;
};
}  // namespace

std::shared_ptr<Discovery> FakeNetwork::discovery(const EndpointId& id,
                                                  std::optional<std::string> user_data) {
  auto me = std::make_shared<FakeDiscoveries::Member>();
  me->id = id;
  me->user_data = std::move(user_data);
  {
    std::lock_guard lock(discoveries_->mutex);
    // The new member has no subscribers yet; it sees itself when subscribe replays the member
    // list.
    discoveries_->members.push_back(me);
    discoveries_->broadcast({DiscoveryEvent::Kind::discovered, id, me->user_data});
  }
  return std::make_shared<FakeDiscovery>(discoveries_, me);
}

std::size_t FakeNetwork::dials() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dials;
}

void FakeNetwork::set_paths(const EndpointId& dialer, const EndpointId& acceptor,
                            std::vector<PathInfo> paths) {
  std::lock_guard lock(impl_->mutex);
  // Kept for later dials; the rest of the method applies the paths to links that are already up.
  impl_->scripted_paths[{dialer, acceptor}] = paths;
  auto it = impl_->endpoints.find(dialer);
  auto ep = it == impl_->endpoints.end() ? nullptr : it->second.lock();
  if (!ep) return;
  for (std::size_t i = 0; i < ep->links.size(); ++i) {
    auto link = ep->links[i].lock();
    // Skips links that are gone or ended, those this endpoint accepted, and those to other
    // machines.
    if (!link || ep->link_sides[i] != 0 || link->sides[0].remote != acceptor || link->sides[0].info)
      continue;
    link->paths = paths;
    // A link has one list of paths for both ends, so watchers on both sides are told.
    for (auto& side : link->sides)
      for (auto& changed : side.path_changed) impl_->post([changed, paths] { changed(paths); });
  }
}

void FakeNetwork::set_reachable(const EndpointId& id, bool reachable) {
  std::lock_guard lock(impl_->mutex);
  if (reachable) {
    impl_->unreachable.erase(id);
  } else {
    impl_->unreachable.insert(id);
  }
}

}  // namespace zelto::p2p
