#include "host/clients.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "platform/log.h"
#include "platform/socket.h"

namespace zelto::host {

namespace {

auto logger() {
  return log::target("host");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Encoding

std::expected<void, IoError> write_outgoing_item(std::string& buffer, const OutgoingItem& item) {
  return std::visit(
      Overloaded{
          [&](const HostHello& h) { return write_host_json_frame(buffer, HostJson{h}); },
          [&](const ReplyMessage& r) { return write_reply_frame(buffer, r.id, r.reply); },
          [&](const Event& e) { return write_event_frame(buffer, e); },
          [&](const OutputChunk& c) { return write_output_frame(buffer, c); },
      },
      item);
}

// ---------------------------------------------------------------------------------------------------
// Outgoing side

struct QueuedSink::State {
  // One entry of the queue: a whole encoded frame (counted in pending bytes), or a wake-up for the
  // newest status of a terminal (not counted; the writer encodes it when its turn comes). `sent`
  // bytes of the frame went out already (a direct write that did not fit whole).
  struct Entry {
    std::string frame;
    std::optional<std::string> status_of;
    std::size_t sent = 0;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> queue;
  bool senders_gone = false;
  bool writer_gone = false;
  // The stream is being written to, by the writer thread or by a sender writing its own frame;
  // whoever set it is the only one writing.
  bool writing = false;

  std::atomic<std::uint64_t> pending{0};
  std::atomic<bool> dead{false};

  std::mutex statuses_mutex;
  std::map<std::string, std::pair<ProgramStatus, bool>> statuses;

  std::function<void()> cut;
  bool flush_each_frame = false;
  // The stream when it is a socket: the writer then hands it a whole batch per call, and a sender
  // that finds nothing queued writes its frame itself.
  platform::Socket* socket = nullptr;

  // At most this many entries go out in one gathered write, so pending bytes fall as they go.
  static constexpr std::size_t kBatchEntries = 256;

  // Returns true for the caller that set the mark.
  bool mark_dead() {
    if (dead.exchange(true)) return false;
    {
      std::lock_guard lock(mutex);  // so a waiting writer cannot miss the mark
    }
    wake.notify_all();
    if (cut) cut();
    return true;
  }

  bool enqueue(std::string frame, const std::expected<void, IoError>& encoded);

  bool push(Entry entry) {
    {
      std::lock_guard lock(mutex);
      if (writer_gone) return false;
      queue.push_back(std::move(entry));
    }
    wake.notify_one();
    return true;
  }

  // A frame that finds the queue empty and nobody writing goes out from the sender's thread
  // without waiting: waking the writer thread for it would cost more than the write itself. What
  // does not fit into the socket now is left at the head of the queue for the writer.
  bool write_or_push(std::string frame) {
    {
      std::lock_guard lock(mutex);
      if (writer_gone) return false;
      if (writing || !queue.empty()) {
        queue.push_back(Entry{std::move(frame), std::nullopt});
        // A writing sender wakes the writer when it is done; the writer itself looks again.
        if (!writing) wake.notify_one();
        return true;
      }
      writing = true;
    }
    auto sent = socket->try_write(frame);
    const std::size_t n = sent ? *sent : 0;
    pending.fetch_sub(n);
    bool wake_writer = false;
    {
      std::lock_guard lock(mutex);
      if (sent && n < frame.size()) queue.push_front(Entry{std::move(frame), std::nullopt, n});
      writing = false;
      wake_writer = !queue.empty() || senders_gone || dead.load();
    }
    if (wake_writer) wake.notify_one();
    if (!sent) {
      mark_dead();
      return false;
    }
    return true;
  }

  // Encodes a status wake-up into its entry; false when the status was sent already.
  bool encode_status(Entry& entry) {
    std::optional<std::pair<ProgramStatus, bool>> status;
    {
      std::lock_guard lock(statuses_mutex);
      if (auto it = statuses.find(*entry.status_of); it != statuses.end()) {
        status = std::move(it->second);
        statuses.erase(it);
      }
    }
    if (!status) return false;
    Event event = ev::ProgramStatusChanged{std::move(status->first), status->second};
    return static_cast<bool>(write_event_frame(entry.frame, event));
  }

  bool write_batch(ByteStream& stream, std::span<const std::string_view> frames) {
    if (socket) return static_cast<bool>(socket->write_all(frames));
    // Small frames go out gathered, one write (and flush) for many: each call on a peer-to-peer
    // stream is a trip to the transport's thread, and a trip per frame halves a remote
    // terminal's output. A large frame is written as it is.
    auto put = [&](std::string_view bytes) {
      if (!stream.write_all(bytes)) return false;
      if (flush_each_frame) (void)stream.flush();  // a failed flush is not the end
      return true;
    };
    gathered.clear();
    for (auto frame : frames) {
      if (gathered.size() + frame.size() > kGatherBytes) {
        if (!gathered.empty() && !put(gathered)) return false;
        gathered.clear();
        if (frame.size() >= kGatherBytes) {
          if (!put(frame)) return false;
          continue;
        }
      }
      gathered.append(frame);
    }
    return gathered.empty() || put(gathered);
  }
  static constexpr std::size_t kGatherBytes = 256 * 1024;
  std::string gathered;  // the writer's own

  void run_writer(std::unique_ptr<ByteStream> stream) {
    bool failed = false;
    std::vector<Entry> batch;
    std::vector<std::string_view> frames;
    for (;;) {
      batch.clear();
      {
        std::unique_lock lock(mutex);
        wake.wait(lock,
                  [&] { return dead.load() || (!writing && (!queue.empty() || senders_gone)); });
        if (dead.load() || queue.empty()) break;
        while (!queue.empty() && batch.size() < kBatchEntries) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        writing = true;
      }
      std::uint64_t counted = 0;
      frames.clear();
      for (auto& entry : batch) {
        if (entry.status_of) {
          if (!encode_status(entry)) continue;
        } else {
          counted += entry.frame.size() - entry.sent;
        }
        frames.push_back(std::string_view(entry.frame).substr(entry.sent));
      }
      const bool written = !dead.load() && write_batch(*stream, frames);
      if (written) pending.fetch_sub(counted);
      {
        std::lock_guard lock(mutex);
        writing = false;
      }
      if (!written) {
        failed = !dead.load();
        break;
      }
    }
    if (failed || dead.load()) mark_dead();
    {
      // A sender may still be writing its own frame; the stream goes only after it is done.
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return !writing; });
      writer_gone = true;
      queue.clear();
    }
    stream.reset();
  }
};

std::shared_ptr<QueuedSink> QueuedSink::start(std::unique_ptr<ByteStream> stream,
                                              std::function<void()> cut, bool flush_each_frame) {
  auto state = std::make_shared<State>();
  state->cut = std::move(cut);
  state->flush_each_frame = flush_each_frame;
  if (!flush_each_frame) state->socket = dynamic_cast<platform::Socket*>(stream.get());
  std::thread([state, stream = std::move(stream)]() mutable {
    state->run_writer(std::move(stream));
  }).detach();
  return std::make_shared<QueuedSink>(std::move(state));
}

QueuedSink::QueuedSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

QueuedSink::~QueuedSink() {
  {
    std::lock_guard lock(state_->mutex);
    state_->senders_gone = true;
  }
  state_->wake.notify_all();
}

// Every item goes through here once encoded (by the thread that offers it): the 64 MiB rule and
// the queue.
bool QueuedSink::State::enqueue(std::string frame, const std::expected<void, IoError>& encoded) {
  if (!encoded) {
    if (mark_dead()) {
      logger()->warn("a message to a client could not be written: {}", encoded.error().message);
    }
    return false;
  }
  const std::uint64_t length = frame.size();
  if (pending.fetch_add(length) + length > kMaxPendingBytes) {
    if (mark_dead()) logger()->warn("a client is too far behind: it is served no more");
    return false;
  }
  if (socket) {
    if (!write_or_push(std::move(frame))) {
      mark_dead();
      return false;
    }
    return true;
  }
  if (!push(Entry{std::move(frame), std::nullopt})) {
    mark_dead();
    return false;
  }
  return true;
}

bool QueuedSink::send_to_client(const OutgoingItem& item) {
  if (state_->dead.load()) return false;
  std::string frame;
  auto encoded = write_outgoing_item(frame, item);
  return state_->enqueue(std::move(frame), encoded);
}

bool QueuedSink::queue_frame(std::string frame) {
  if (state_->dead.load()) return false;
  return state_->enqueue(std::move(frame), {});
}

// The common items are encoded straight from the caller's value, without copying it into an
// OutgoingItem first: output chunks can be large.
bool QueuedSink::send_item(const Event& event) {
  if (state_->dead.load()) return false;
  std::string frame;
  auto encoded = write_event_frame(frame, event);
  return state_->enqueue(std::move(frame), encoded);
}

bool QueuedSink::send_reply(std::uint64_t request_id, const Reply& reply) {
  if (state_->dead.load()) return false;
  std::string frame;
  auto encoded = write_reply_frame(frame, request_id, reply);
  return state_->enqueue(std::move(frame), encoded);
}

bool QueuedSink::send_output(const OutputChunk& chunk) {
  if (state_->dead.load()) return false;
  std::string frame;
  auto encoded = write_output_frame(frame, chunk);
  return state_->enqueue(std::move(frame), encoded);
}

void QueuedSink::queue_program_status(const ProgramStatus& status, bool replayed) {
  State& s = *state_;
  if (s.dead.load()) return;
  {
    std::lock_guard lock(s.statuses_mutex);
    auto [it, inserted] = s.statuses.try_emplace(status.terminal_id, status, replayed);
    if (!inserted) {
      it->second.first = status;
      it->second.second = it->second.second && replayed;
      return;  // its wake-up is already queued
    }
  }
  if (!s.push(State::Entry{{}, status.terminal_id})) s.mark_dead();
}

bool QueuedSink::dead() const {
  return state_->dead.load();
}

std::uint64_t QueuedSink::pending_bytes() const {
  return state_->pending.load();
}

}  // namespace zelto::host
