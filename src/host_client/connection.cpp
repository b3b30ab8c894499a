/*
 * Runs one connection to a host with two detached threads: a writer that drains a queue of
 * outgoing messages and a reader that hands incoming ones on. A request registers a waiter under
 * its id before it is queued; the reader finds the waiter by the id in the reply and fills the
 * slot its receiver blocks on. When the reader ends, it marks the connection lost and releases the
 * remaining waiters with connectionLost. The threads share the pending table, queue and closer
 * through shared pointers, so these outlive the connection object. open_host_connection does the
 * opening exchange on the bare streams.
 */
#include "src/host_client/connection.h"

#include <array>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/log.h"

namespace zelto::hosts {

namespace {
std::atomic<std::uint64_t> g_identity{1};
}

// The first call gives 1. Relaxed order is enough because only the uniqueness of the number
// matters, not its order relative to other memory accesses.
std::uint64_t next_connection_identity() {
  return g_identity.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------------
// Replies

struct ReplySlot {
  // Guards reply and closed; a receiver wakes when either is set.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<host::Reply> reply;
  bool closed = false;  // the sender was dropped without a reply
};

namespace {

// The sending end: dropping it unanswered releases the waiter with connectionLost.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  // Moving empties the source's slot pointer, so destroying a moved-from sender does not mark the
  // slot closed.
  ReplySender(ReplySender&&) = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    if (this != &o) {
      // The slot held so far is about to lose its sender, so its waiter has to be released first.
      close();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  ~ReplySender() { close(); }
  void deliver(host::Reply reply) {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->reply = std::move(reply);
    }
    slot_->cv.notify_all();
    // Letting go of the slot makes the destructor's close() a no-op, so an answered request is not
    // marked closed as well.
    slot_.reset();
  }

 private:
  void close() {
    if (!slot_) return;
    {
      std::lock_guard lock(slot_->mutex);
      slot_->closed = true;
    }
    slot_->cv.notify_all();
    slot_.reset();
  }
  std::shared_ptr<ReplySlot> slot_;
};

// Moves the value out of the slot, so a receiver should be read for its reply once. A host's error
// becomes a relayed HostCommandError.
RequestResult result_of(host::Reply& reply) {
  if (reply) return std::move(*reply);
  return std::unexpected(HostCommandError(reply.error()));
}

}  // namespace

RequestResult ReplyReceiver::wait() {
  std::unique_lock lock(slot_->mutex);
  slot_->cv.wait(lock, [&] { return slot_->reply.has_value() || slot_->closed; });
  // The reply is tested rather than closed, so an answer that is present is what the caller gets.
  if (!slot_->reply) return std::unexpected(connection_lost_error());
  return result_of(*slot_->reply);
}

// Gives nullopt when the limit passes with neither a reply nor a closed sender. The request stays
// registered then: the caller can wait again, or drop it with forget_request.
std::optional<RequestResult> ReplyReceiver::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->cv.wait_for(lock, limit, [&] { return slot_->reply.has_value() || slot_->closed; })) {
    return std::nullopt;
  }
  if (!slot_->reply) return RequestResult(std::unexpected(connection_lost_error()));
  return result_of(*slot_->reply);
}

RequestResult wait_reply(ReplyReceiver& receiver) {
  return receiver.wait();
}

// ---------------------------------------------------------------------------------------------------
// Shared parts of a connection

struct HostConnection::Pending {
  // Guards both lost and waiters. They change together when the reader ends, so no waiter can be
  // added after the last ones were released.
  std::mutex mutex;
  bool lost = false;
  std::map<std::uint64_t, ReplySender> waiters;
};

// Unbounded first-in-first-out queue of outgoing messages.
struct HostConnection::Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<host::ClientJson> items;
  bool senders_gone = false;   // the connection was dropped
  bool receiver_gone = false;  // the writer ended

  bool push(host::ClientJson item) {
    {
      std::lock_guard lock(mutex);
      // Checked under the lock the writer holds when it sets the flag, so a message is either
      // refused here or queued before the writer's final clear.
      if (receiver_gone) return false;
      items.push_back(std::move(item));
    }
    cv.notify_one();
    return true;
  }
  // Messages already queued stay; the writer ends once it has taken them all or a send fails.
  void close_senders() {
    {
      std::lock_guard lock(mutex);
      senders_gone = true;
    }
    cv.notify_one();
  }
};

// The one-shot action that shuts the stream down, shared by the connection and its reader.
struct HostConnection::Closer {
  std::mutex mutex;
  std::function<void()> action;
  void run() {
    std::function<void()> taken;
    {
      std::lock_guard lock(mutex);
      // Taking the action under the lock makes it run at most once, whether close() or the ending
      // reader comes first. It is called after the lock is released, so an action that leads back
      // here finds nothing to do instead of deadlocking. The later caller may return before the
      // action has finished.
      taken = std::exchange(action, nullptr);
    }
    if (taken) taken();
  }
};

// Signals the end of the reader thread, which is detached and so cannot be joined.
void ReaderEnded::mark() {
  {
    std::lock_guard lock(mutex_);
    ++ended_;
  }
  cv_.notify_all();
}
void ReaderEnded::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return ended_ >= 1; });
}
bool ReaderEnded::done() const {
  std::lock_guard lock(mutex_);
  return ended_ >= 1;
}

namespace {

void run_writer_loop(std::shared_ptr<HostConnection::Queue> queue,
                     std::unique_ptr<ByteStream> writer) {
  for (;;) {
    std::optional<host::ClientJson> item;
    bool drained = false;
    {
      std::unique_lock lock(queue->mutex);
      queue->cv.wait(lock, [&] { return !queue->items.empty() || queue->senders_gone; });
      if (queue->items.empty()) break;  // closed and drained
      item = std::move(queue->items.front());
      queue->items.pop_front();
      // With three messages queued and none added meanwhile, this is false, false, true, so a
      // single flush follows the third.
      drained = queue->items.empty();
    }
    // Sent without the lock, so a slow stream does not block callers of push.
    if (!host::send_client_json(*writer, *item)) break;
    // A stream that buffers (peer to peer) sends what is queued once the queue runs dry.
    if (drained && !writer->flush()) break;
  }
  {
    std::lock_guard lock(queue->mutex);
    // From here push returns false, which callers turn into connectionLost.
    queue->receiver_gone = true;
    queue->items.clear();
  }
  writer.reset();
}

struct ReaderParts {
  std::unique_ptr<ByteStream> reader;
  std::shared_ptr<HostConnection::Pending> pending;
  std::shared_ptr<std::atomic<bool>> closing;
  std::shared_ptr<ConnectionSink> sink;
  LostCallback lost_callback;
  // Weak, so that the reader thread does not keep the connection alive; otherwise its destructor
  // could not run while the reader is still reading.
  std::weak_ptr<HostConnection> connection;
  std::shared_ptr<HostConnection::Closer> closer;
  std::shared_ptr<ReaderEnded> ended;
};

}  // namespace

namespace {

void deliver_reply(HostConnection::Pending& pending, host::ReplyMessage& message) {
  std::optional<ReplySender> sender;
  {
    std::lock_guard lock(pending.mutex);
    auto it = pending.waiters.find(message.id);
    if (it == pending.waiters.end()) return;  // nobody waits any more: dropped
    // Moved out under the lock and answered after it, so the pending mutex and the slot's mutex
    // are not held together here.
    sender.emplace(std::move(it->second));
    pending.waiters.erase(it);
  }
  sender->deliver(std::move(message.reply));
}

// Three results end or continue the loop: an error is logged and ends it, an empty result ends it
// quietly, and a message is dispatched.
void run_host_reader(ReaderParts parts) {
  for (;;) {
    auto read = host::read_host_message(*parts.reader);
    if (!read) {
      log::target("host")->debug("host connection ends: {}", read.error().message);
      break;
    }
    if (!*read) break;
    auto& message = **read;
    if (auto* json = std::get_if<host::HostJson>(&message)) {
      if (auto* reply = std::get_if<host::ReplyMessage>(json)) {
        deliver_reply(*parts.pending, *reply);
      } else if (auto* event = std::get_if<host::EventMessage>(json)) {
        // The pointer is null once the connection's last owner has let go. While it lives it keeps
        // the connection alive, so the destructor may run on this thread, which works because it
        // joins nothing.
        if (parts.sink) parts.sink->relay_host_event(event->event, parts.connection.lock());
      }
      // A second hello and messages of unknown types are skipped.
    } else if (auto* chunk = std::get_if<host::OutputChunk>(&message)) {
      if (parts.sink) parts.sink->relay_host_output(*chunk);
    }
  }
  std::map<std::uint64_t, ReplySender> failed;
  bool closed_by_us = false;
  {
    std::lock_guard lock(parts.pending->mutex);
    // Set in the same locked section that empties the table: a concurrent send_request either
    // registered early enough to be released below or sees lost and fails at once.
    parts.pending->lost = true;
    // Decided now: a connection dropped after it was lost (a newer one replacing it) still
    // counts as lost.
    closed_by_us = parts.closing->load();
    failed.swap(parts.pending->waiters);
  }
  failed.clear();  // every waiter now hears connectionLost
  // The reader ending ends the connection, also when it stopped on a frame it refused.
  parts.closer->run();
  if (parts.lost_callback) {
    // Runs on this thread with no lock held. The callback is moved into this block so that
    // whatever it captured is released before the end is marked.
    auto callback = std::move(parts.lost_callback);
    callback(!closed_by_us);
  }
  parts.reader.reset();
  parts.sink.reset();
  // Comes last, so whoever waits on ReaderEnded knows that the callback has returned and that this
  // thread has let go of the stream and the sink.
  parts.ended->mark();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The connection

HostConnection::HostConnection(ConnectionParts& parts)
    : os_(std::move(parts.os)),
      identity_(parts.identity),
      pending_(std::make_shared<Pending>()),
      queue_(std::make_shared<Queue>()),
      closing_(std::make_shared<std::atomic<bool>>(false)),
      closer_(std::make_shared<Closer>()),
      reader_ended_(std::make_shared<ReaderEnded>()) {
  // The constructor takes only os, identity and closer from the parts; the streams, sink and
  // callback are left for start() to move into the threads.
  closer_->action = std::move(parts.closer);
}

std::shared_ptr<HostConnection> HostConnection::start(ConnectionParts parts) {
  std::shared_ptr<HostConnection> connection(new HostConnection(parts));
  std::thread(run_writer_loop, connection->queue_, std::move(parts.writer)).detach();
  ReaderParts reader{std::move(parts.reader), connection->pending_,           connection->closing_,
                     std::move(parts.sink),   std::move(parts.lost_callback), connection,
                     connection->closer_,     connection->reader_ended_};
  std::thread(run_host_reader, std::move(reader)).detach();
  return connection;
}

// Does not wait for the threads. Closing the stream ends the reader, and close_senders wakes a
// writer that sleeps on an empty queue, which would otherwise wait forever.
HostConnection::~HostConnection() {
  close();
  queue_->close_senders();
}

bool HostConnection::is_lost() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->lost;
}

// Returns once the message is queued, not when it is sent. The id lets the caller abandon the
// request with forget_request.
std::expected<std::pair<std::uint64_t, ReplyReceiver>, HostCommandError>
HostConnection::send_request(host::Request request) {
  const std::uint64_t id = next_request_id_.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(pending_->mutex);
    if (pending_->lost) return std::unexpected(connection_lost_error());
    // Registered before the push, because the reply could otherwise arrive before its waiter
    // exists and be dropped.
    pending_->waiters.insert_or_assign(id, ReplySender(slot));
  }
  if (!queue_->push(host::RequestMessage{id, std::move(request)})) {
    std::optional<ReplySender> taken;
    {
      std::lock_guard lock(pending_->mutex);
      auto it = pending_->waiters.find(id);
      // The reader may have emptied the table in the meantime, so the entry can be gone already.
      if (it != pending_->waiters.end()) {
        taken.emplace(std::move(it->second));
        pending_->waiters.erase(it);
      }
    }
    return std::unexpected(connection_lost_error());
  }
  return std::pair{id, ReplyReceiver(std::move(slot))};
}

// Blocks without a limit until the reply comes or the connection is lost.
RequestResult HostConnection::request_and_wait(host::Request request) {
  auto sent = send_request(std::move(request));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return sent->second.wait();
}

// A receiver still waiting on this id hears connectionLost, and a reply that arrives later finds
// no waiter. An unknown or already answered id does nothing.
void HostConnection::forget_request(std::uint64_t id) {
  std::optional<ReplySender> taken;  // released after the lock
  std::lock_guard lock(pending_->mutex);
  if (auto it = pending_->waiters.find(id); it != pending_->waiters.end()) {
    taken.emplace(std::move(it->second));
    pending_->waiters.erase(it);
  }
}

// Carries no id and registers no waiter, so success means only that the message was queued.
std::expected<void, HostCommandError> HostConnection::post_request(host::Request request) {
  if (!queue_->push(host::PostMessage{std::move(request)}))
    return std::unexpected(connection_lost_error());
  return {};
}

// ---------------------------------------------------------------------------------------------------
// Opening

std::expected<host::HostHello, HostCommandError> open_host_connection(
    ByteStream& reader, ByteStream& writer, const host::ClientHello& hello,
    const std::optional<std::string>& machine_name) {
  std::array<char, host::kGreeting.size()> greeting{};
  std::size_t got = 0;
  // A read may give fewer bytes than asked for, so the greeting is gathered piece by piece. An
  // error or the end of the stream leaves got short, which the check below reports as
  // noZeltoThere.
  while (got < greeting.size()) {
    auto n = reader.read_some(std::span<char>(greeting.data() + got, greeting.size() - got));
    if (!n || *n == 0) break;
    got += *n;
  }
  if (got != greeting.size() || greeting != host::kGreeting) {
    return std::unexpected(HostCommandError(OwnCode::noZeltoThere, "No Zelto host answered"));
  }
  const auto not_introduced = [] {
    return std::unexpected(
        HostCommandError(OwnCode::connectFailed, "The Zelto host did not introduce itself"));
  };
  auto payload = host::next_json_frame(reader);
  if (!payload || !*payload) return not_introduced();
  auto message = host::parse_host_json_bytes(**payload);
  if (!message) return not_introduced();
  auto* host_hello = std::get_if<host::HostHello>(&*message);
  if (!host_hello) return not_introduced();
  switch (host::check_host_version(*host_hello)) {
    case host::VersionRefusal::this_too_old:
      // The flag tells whether the host is the older side, so this_too_old passes false and gives
      // thisZeltoTooOld.
      return std::unexpected(version_mismatch_error(false, machine_name));
    case host::VersionRefusal::other_too_old:
      return std::unexpected(version_mismatch_error(true, machine_name));
    case host::VersionRefusal::none:
      break;
  }
  // Our hello goes out only after the host's version was accepted, so a refused host never
  // receives it. The flush is needed because a buffering stream could otherwise hold it back.
  if (!host::send_client_json(writer, host::ClientJson{hello}) || !writer.flush()) {
    return std::unexpected(connection_lost_error());
  }
  return std::move(*host_hello);
}

void HostConnection::close() {
  // Set before the stream is shut down: the reader woken by the shutdown then finds it true and
  // passes false to the lost callback.
  closing_->store(true);
  closer_->run();
}

}  // namespace zelto::hosts
