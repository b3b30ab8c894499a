#include "host/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "host/host_shared.h"
#include "host/offered_profiles.h"
#include "host/line_editor.h"
#include "host/processes.h"
#include "host/session_files.h"
#include "host/status_delivery.h"
#include "host/runner.h"
#include "host/sessions.h"
#include "host/sharing.h"
#include "host/shell_discovery.h"
#include "platform/log.h"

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
        wake.wait(lock, [&] {
          return dead.load() || (!writing && (!queue.empty() || senders_gone));
        });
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

// ---------------------------------------------------------------------------------------------------
// Connections

namespace {

// The client's frames read through a buffer: one receive takes in many small frames (a frame is
// otherwise two reads, its header and its payload). A read larger than the buffer goes straight
// through once the buffer is empty.
class BufferedReader final : public ByteStream {
 public:
  explicit BufferedReader(ByteStream& in) : in_(in) {}
  std::expected<std::size_t, IoError> read_some(std::span<char> out) override {
    if (at_ == end_) {
      if (out.size() >= buffer_.size()) return in_.read_some(out);
      auto n = in_.read_some(std::span<char>(buffer_.data(), buffer_.size()));
      if (!n || *n == 0) return n;
      at_ = 0;
      end_ = *n;
    }
    const std::size_t n = std::min(out.size(), end_ - at_);
    std::copy_n(buffer_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }
  std::expected<void, IoError> write_all(std::string_view data) override {
    return in_.write_all(data);
  }
  std::expected<void, IoError> flush() override { return in_.flush(); }

 private:
  static constexpr std::size_t kSize = 65536;
  ByteStream& in_;
  std::unique_ptr<char[]> buffer_storage_ = std::make_unique<char[]>(kSize);
  std::span<char> buffer_{buffer_storage_.get(), kSize};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// Opening needs one stream that reads from one half and writes to the other.
class SplitStream final : public ByteStream {
 public:
  SplitStream(ByteStream& in, ByteStream& out) : in_(in), out_(out) {}
  std::expected<std::size_t, IoError> read_some(std::span<char> buf) override {
    return in_.read_some(buf);
  }
  std::expected<void, IoError> write_all(std::string_view data) override {
    return out_.write_all(data);
  }
  std::expected<void, IoError> flush() override { return out_.flush(); }

 private:
  ByteStream& in_;
  ByteStream& out_;
};

constexpr std::size_t kTokenLineMax = 33;  // a 32-byte token and one more byte to see it is longer

// The token line without its line feed; none when it cannot be had by `deadline`. The time limit
// is the whole line's, so a client that trickles bytes holds its connection no longer.
std::optional<std::string> read_token_line(platform::Socket& socket,
                                           std::chrono::steady_clock::time_point deadline) {
  std::string line;
  while (line.size() < kTokenLineMax) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !socket.set_read_timeout(left)) return std::nullopt;
    char c = 0;
    auto n = socket.read_some(std::span<char>(&c, 1));
    if (!n || *n == 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

void handover(const std::shared_ptr<HostShared>& host, const ClientRef& me,
              const std::shared_ptr<std::atomic<int>>& in_flight, Request request,
              std::optional<std::uint64_t> id) {
  if (runs_on_worker(request)) {
    if (in_flight->fetch_add(1) < kMaxWorkersPerClient) {
      std::thread(handle_request, RequestWork{host, me, std::move(request), id, true, in_flight})
          .detach();
      return;
    }
    in_flight->fetch_sub(1);  // all workers busy: this one runs here and holds up the reading
  }
  handle_request(RequestWork{host, me, std::move(request), id, false, in_flight});
}

}  // namespace

bool token_matches(std::string_view line, std::string_view token) {
  if (line.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    diff |= static_cast<unsigned char>(line[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

void serve_client(platform::Socket socket, std::uint64_t client_id, std::string token,
                  std::shared_ptr<HostShared> host) {
  const auto deadline = std::chrono::steady_clock::now() + kTokenLineLimit;
  auto refuse = [&] {
    socket.shutdown();
    socket.close();
  };
  std::optional<std::string> line;
  {
    // Connections that hold no token yet are bounded, so that clients which never present one
    // cannot fill the process's descriptor table.
    struct Tokenless {
      std::atomic<std::size_t>& count;
      const bool admitted = count.fetch_add(1) < kTokenlessMax;
      ~Tokenless() { count.fetch_sub(1); }
    } tokenless{host->tokenless};
    if (!tokenless.admitted) return refuse();
    line = read_token_line(socket, deadline);
  }
  if (!line) return refuse();
  if (!socket.set_read_timeout(std::nullopt) || !token_matches(*line, token)) return refuse();

  // The accepted handle goes to the writer, a second one reads, a third lets any thread cut the
  // connection when the client is given up.
  auto reading = socket.duplicate();
  if (!reading) return;
  auto cutting = socket.duplicate();
  if (!cutting) return;
  auto cut_handle = std::make_shared<platform::Socket>(std::move(*cutting));
  StreamServing serving;
  serving.client_id = client_id;
  serving.cut = [cut_handle] { cut_handle->shutdown(); };
  serve_stream(std::move(host), *reading, std::make_unique<platform::Socket>(std::move(socket)),
               std::move(serving));
}

namespace {

// Marks a local connection as opening from its token line until it is in the client table or
// has failed its opening.
class OpeningMark {
 public:
  OpeningMark(ClientRegistry& clients, std::uint64_t id, bool local)
      : clients_(clients), id_(id), on_(local) {
    if (!on_) return;
    std::lock_guard lock(clients_.mutex);
    clients_.opening.insert(id_);
  }
  ~OpeningMark() { done(); }
  OpeningMark(const OpeningMark&) = delete;
  OpeningMark& operator=(const OpeningMark&) = delete;

  void done() {
    if (!on_) return;
    on_ = false;
    {
      std::lock_guard lock(clients_.mutex);
      clients_.opening.erase(id_);
    }
    clients_.opened.notify_all();
  }

 private:
  ClientRegistry& clients_;
  std::uint64_t id_;
  bool on_;
};

}  // namespace

void serve_stream(std::shared_ptr<HostShared> host, ByteStream& unbuffered_read_half,
                  std::unique_ptr<ByteStream> write_half, StreamServing serving) {
  OpeningMark opening(host->clients, serving.client_id, !serving.machine.has_value());
  BufferedReader read_half(unbuffered_read_half);
  ClientHello hello;
  {
    SplitStream both(read_half, *write_half);
    auto opened = open_host_side(both);
    if (!opened) return;  // the client sees the connection close; nothing is logged
    hello = std::move(*opened);
  }

  auto sink = QueuedSink::start(std::move(write_half), serving.cut, serving.flush_each_frame);
  ClientRef me{hello.name, serving.client_id, sink, serving.machine, hello.zelto};
  register_client(*host, me);
  opening.done();
  auto in_flight = std::make_shared<std::atomic<int>>(0);

  while (!sink->dead()) {
    auto read = read_client_message(read_half);
    if (!read || !*read) break;
    bool keep_going =
        std::visit(Overloaded{
                       [&](ClientJson& message) {
                         if (auto* r = std::get_if<RequestMessage>(&message)) {
                           if (auto* ask = std::get_if<req::Ask>(&r->request)) {
                             route_ask(*host, me, r->id, *ask);
                           } else if (auto* run = std::get_if<req::Run>(&r->request)) {
                             start_run(*host, me, r->id, *run);
                           } else {
                             handover(host, me, in_flight, std::move(r->request), r->id);
                           }
                         } else if (auto* p = std::get_if<PostMessage>(&message)) {
                           handover(host, me, in_flight, std::move(p->request), std::nullopt);
                         }
                         return true;  // a second hello and unknown messages are skipped
                       },
                       [&](UnreadableRequest& bad) {
                         sink->send_reply(bad.id, std::unexpected(std::move(bad.error)));
                         return true;
                       },
                       [&](SkippedMessage&) { return true; },
                   },
                   **read);
    if (!keep_going) break;
  }

  forget_client(*host, serving.client_id);
}

void serve_remote_client(std::shared_ptr<HostShared> host, ByteStream& receive,
                         std::unique_ptr<ByteStream> send, std::string machine,
                         std::function<void()> cut) {
  StreamServing serving;
  serving.client_id = host->next_client_id();
  serving.machine = std::move(machine);
  serving.flush_each_frame = true;
  serving.cut = std::move(cut);
  serve_stream(std::move(host), receive, std::move(send), std::move(serving));
}

// ---------------------------------------------------------------------------------------------------
// Client registry and departure

namespace {

HostError answerer_went_away() {
  return HostError{HostErrorCode::noAnswer, "The Zelto that was to answer went away"};
}

// What sees shared statuses: a client of this machine, or any client while sharing is on.
bool sees_shared(const StatusHub& hub, const ClientRef& client) {
  return !client.machine || hub.sharing != 0;
}

void send_status_snapshot(HostShared& host, const ClientRef& client) {
  bool sees = false;
  {
    std::lock_guard lock(host.status.mutex);
    sees = sees_shared(host.status, client);
  }
  if (client.machine) client.sink->send_item(ev::StatusShared{sees});
  if (!sees) return;
  replay_session_statuses(host, client);
}

}  // namespace

void forget_remote_machine(HostShared& host, const std::string& machine) {
  forget_window(host, departure::MachineGone{machine});
}

void register_client(HostShared& host, const ClientRef& client) {
  if (client.machine) {
    std::lock_guard lock(host.sessions.mutex);
    host.sessions.departed_machines.erase(*client.machine);
  }
  // A paired machine also hears the profiles on offer.
  announce_offer_to_new_client(host, client);
}

void forget_client(HostShared& host, std::uint64_t client_id) {
  // Questions: the client's own asks are dropped; asks it owed fail for their askers.
  std::vector<std::pair<std::shared_ptr<ClientSink>, std::uint64_t>> owed;
  {
    std::lock_guard lock(host.clients.mutex);
    auto& reg = host.clients;
    reg.clients.erase(client_id);
    std::erase_if(reg.prompt_owners, [&](const auto& p) { return p.second == client_id; });
    for (auto it = reg.pending_asks.begin(); it != reg.pending_asks.end();) {
      const PendingAsk& ask = it->second;
      if (ask.asking_client == client_id) {
        it = reg.pending_asks.erase(it);
      } else if (ask.answering_client == client_id) {
        if (auto asker = reg.clients.find(ask.asking_client); asker != reg.clients.end()) {
          owed.emplace_back(asker->second.sink, ask.request_id);
        }
        it = reg.pending_asks.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [sink, request_id] : owed)
    sink->send_reply(request_id, std::unexpected(answerer_went_away()));

  // Path watches: marked departing first, so that a watchPath still under way drops its own.
  {
    std::lock_guard lock(host.sessions.mutex);
    host.sessions.departed_clients.insert(client_id);
  }
  drop_client_watches(host, client_id);
  // Offered profiles: an offer this client made is withdrawn and the paired machines hear so.
  withdraw_offer_of(host, client_id);

  std::vector<ClientRef> paired_followers;
  {
    std::lock_guard lock(host.status.mutex);
    host.status.followers.erase(client_id);
    if (host.status.sharing == client_id) {
      host.status.sharing = 0;
      for (const auto& [id, follower] : host.status.followers) {
        if (follower.machine) paired_followers.push_back(follower);
      }
    }
  }
  for (const auto& follower : paired_followers) follower.sink->send_item(ev::StatusShared{false});

  forget_window(host, departure::ClientGone{client_id});
}

// ---------------------------------------------------------------------------------------------------
// Requests

bool runs_on_worker(const Request& request) {
  return std::visit(Overloaded{
                        [](const req::PtySpawn&) { return true; },
                        [](const req::PtyAttach&) { return true; },
                        [](const req::PtyWatch&) { return true; },
                        [](const req::StartShell&) { return true; },
                        [](const req::PtyLineEditorAction&) { return true; },
                        [](const req::PtyKill&) { return true; },
                        [](const req::PaneClosed&) { return true; },
                        [](const req::ProcessTree&) { return true; },
                        [](const req::TerminateProcess&) { return true; },
                        [](const req::TerminateForegroundJob&) { return true; },
                        [](const req::ListShells&) { return true; },
                        [](const req::InstallShellIntegration&) { return true; },
                        [](const req::ReadTextFile&) { return true; },
                        [](const req::ListDir&) { return true; },
                        [](const req::WatchPath&) { return true; },
                        [](const req::UnwatchPath&) { return true; },
                        [](const auto&) { return false; },
                    },
                    request);
}

void handle_request(RequestWork work) {
  Reply result = work.host->dispatcher
                     ? work.host->dispatcher(*work.host, work.sender, work.request)
                     : dispatch_request(*work.host, work.sender, work.request);
  if (work.id) {
    work.sender.sink->send_reply(*work.id, result);  // refused only when the client is gone
  } else if (!result) {
    logger()->debug("a posted request failed: {}", result.error().message);
  }
  if (work.counts_in_flight) work.in_flight->fetch_sub(1);
}

namespace {

Reply done() {
  return Response{resp::Done{}};
}

std::unexpected<HostError> fail(HostErrorCode code, std::string message) {
  return std::unexpected(HostError{code, std::move(message)});
}

// Work of a kind whose module this host does not have yet. Said plainly, so a client never takes
// it for an answer about the session or the machine.
std::unexpected<HostError> not_yet_served(const Request& request) {
  return fail(HostErrorCode::io,
              fmt::format("This host does not serve {} requests yet", request_kind_name(request)));
}

bool is_paired_only_refused(const Request& r) {
  return std::holds_alternative<req::PtySpawn>(r) ||
         std::holds_alternative<req::OfferProfiles>(r) ||
         std::holds_alternative<req::ListShells>(r) ||
         std::holds_alternative<req::InstallShellIntegration>(r) ||
         std::holds_alternative<req::ShareStatus>(r) || std::holds_alternative<req::Ask>(r) ||
         std::holds_alternative<req::OwnPrompts>(r) ||
         std::holds_alternative<req::DisownPrompts>(r);
}

constexpr std::string_view kNotForPaired = "This is not for a Zelto on another machine to ask";
// How long a question for this machine waits for connections that are still opening.
constexpr auto kOpeningWait = std::chrono::seconds(2);

// ----- Sessions: lookups of the session table
// ------------------------------------------------------

HostError session_not_found(std::string_view terminal_id) {
  return HostError{HostErrorCode::sessionNotFound,
                   fmt::format("No session runs under {}", terminal_id)};
}

std::expected<std::shared_ptr<SessionEntry>, HostError> find_session(HostShared& host,
                                                                     const std::string& id) {
  std::lock_guard lock(host.sessions.mutex);
  auto it = host.sessions.sessions.find(id);
  if (it == host.sessions.sessions.end()) return std::unexpected(session_not_found(id));
  return it->second;
}

// ----- Handler families
// --------------------------------------------------------------------------- Each family answers
// every kind it owns. Where the table holds a session, the work belongs to the sessions, readers,
// processes and files modules; they take the found entry from here.

struct SessionRequests {
  HostShared& host;
  const ClientRef& sender;
  const Request& request;

  WindowKey key(const std::string& window) const { return WindowKey{window, sender.client_id}; }

  Reply operator()(const req::PtySpawn& r) const {
    auto folder = check_integration_version(host.data_dir, r.options.integration_version);
    if (!folder) return std::unexpected(folder.error());
    SpawnRequester requester{sender, make_reader(sender, r.window, r.stream)};
    auto spawned = spawn_shell(host, r.options, *folder, requester, host.endpoint_file);
    if (!spawned) return std::unexpected(spawned.error());
    if (auto* s = std::get_if<SpawnStarted>(&*spawned)) {
      return Response{resp::Spawned{s->process_id}};
    }
    return Response{resp::ShellAlreadyRuns{}};
  }
  Reply operator()(const req::PtyAttach& r) const {
    auto info = pty_attach(host, sender, r);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Attached{std::move(*info)}};
  }
  Reply operator()(const req::PtyWatch& r) const {
    auto info = pty_watch(host, sender, r);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Attached{std::move(*info)}};
  }
  Reply operator()(const req::PtyUnwatch& r) const {
    pty_unwatch(host, sender, r);
    return done();
  }
  Reply operator()(const req::PtyStopReadAlong& r) const {
    return done_or(pty_stop_read_along(host, sender, r));
  }
  Reply operator()(const req::PtyFollow& r) const {
    auto view = pty_follow(host, sender, r);
    if (!view) return std::unexpected(view.error());
    return Response{resp::Following{std::move(*view)}};
  }
  Reply operator()(const req::PtyPlace& r) const { return done_or(pty_place(host, sender, r)); }
  Reply operator()(const req::PtyWrite& r) const {
    return done_or(pty_write(host, sender, r.terminal_id, r.data));
  }
  Reply operator()(const req::PtyLineEditorAction& r) const {
    return done_or(line_editor_action(host, sender, r.terminal_id, r.action, r.payload_json));
  }
  Reply operator()(const req::PtyResize& r) const {
    return done_or(pty_resize(host, sender, r.terminal_id, r.size));
  }
  Reply operator()(const req::PtyKill& r) const {
    return done_or(pty_kill(host, sender, r.terminal_id));
  }
  Reply operator()(const req::PtyAck& r) const {
    pty_ack(host, sender, r.terminal_id, r.stream, r.seq);
    return done();
  }
  Reply operator()(const req::PtyReplayed& r) const {
    pty_replayed(host, sender, r);
    return done();
  }
  Reply operator()(const req::PaneClosed& r) const {
    pane_closed(host, sender, r);
    return done();
  }
  Reply operator()(const req::GetSession& r) const {
    auto info = get_session(host, sender, r.terminal_id);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Session{std::move(*info)}};
  }
  Reply operator()(const req::WindowClosed& r) const {
    forget_window(host, departure::WindowClosed{key(r.window)});
    return done();
  }
  Reply operator()(const req::ListSessions&) const {
    return Response{resp::Sessions{list_sessions(host, sender)}};
  }

  static Reply done_or(const std::expected<void, HostError>& result) {
    if (!result) return std::unexpected(result.error());
    return done();
  }

  Reply needs_session(const std::string& id) const {
    if (auto s = find_session(host, id); !s) return std::unexpected(s.error());
    return not_yet_served(request);
  }
  Reply absent_is_done(const std::string& id) const {
    if (auto s = find_session(host, id); !s) return done();
    return not_yet_served(request);
  }
};

struct ProcessRequests {
  HostShared& host;
  const Request& request;
  // Only the table lock and the entry's shell lock, briefly; the walk and the kills run unlocked.
  std::expected<std::uint32_t, HostError> shell_pid(const std::string& terminal_id) const {
    auto s = find_session(host, terminal_id);
    if (!s) return std::unexpected(s.error());
    std::lock_guard lock((*s)->shell_mutex);
    if (!(*s)->shell || !(*s)->shell->process_id) {
      return std::unexpected(shell_without_process_id(terminal_id));
    }
    return *(*s)->shell->process_id;
  }
  Reply operator()(const req::ProcessTree& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    auto tree = process_tree_of(*pid);
    if (!tree) return std::unexpected(tree.error());
    return Response{resp::ProcessTree{std::move(*tree)}};
  }
  Reply operator()(const req::TerminateProcess& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    if (auto ok = terminate_process_under(*pid, r.process_id); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::TerminateForegroundJob& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    if (auto ok = terminate_foreground_job_of(r.terminal_id, *pid); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
};

struct FileRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::ReadTextFile& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    auto file = read_text_file(r.path, r.max_bytes);
    if (!file) return std::unexpected(file.error());
    return Response{std::move(*file)};
  }
  Reply operator()(const req::ListDir& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    auto entries = list_dir(r.path, r.query, r.kind);
    if (!entries) return std::unexpected(entries.error());
    return Response{resp::Dir{std::move(*entries)}};
  }
  Reply operator()(const req::WatchPath& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    if (auto ok = watch_path(host, sender, r.path, r.watch); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::UnwatchPath& r) const {
    unwatch_path(host, sender.client_id, r.watch);
    return done();
  }
};

struct ShellRequests {
  HostShared& host;
  const ClientRef& sender;
  const Request& request;
  Reply operator()(const req::ListShells&) const {
    return Response{resp::Shells{find_installed_shells()}};
  }
  Reply operator()(const req::InstallShellIntegration& r) const {
    if (auto ok = install_shell_integration(host.data_dir, r.version, r.files); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::OfferProfiles& r) const {
    offer_profiles(host, sender.client_id, r.profiles, r.default_profile);
    return done();
  }
  Reply operator()(const req::StartShell& r) const {
    auto started = start_offered_shell(host, sender, r);
    if (!started) return std::unexpected(started.error());
    return Response{std::move(*started)};
  }
};

struct StatusRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::FollowStatus&) const {
    {
      std::lock_guard lock(host.status.mutex);
      host.status.followers[sender.client_id] = sender;
    }
    send_status_snapshot(host, sender);
    return done();
  }
  Reply operator()(const req::Statuses&) const {
    // Only sessions with program records are listed; the session table holds their statuses.
    std::lock_guard lock(host.sessions.mutex);
    if (!host.sessions.sessions.empty()) return not_yet_served(req::Statuses{});
    return Response{resp::Statuses{}};
  }
  Reply operator()(const req::ShareStatus& r) const {
    std::vector<ClientRef> paired;
    {
      std::lock_guard lock(host.status.mutex);
      const bool was_on = host.status.sharing != 0;
      host.status.sharing = r.on ? sender.client_id : 0;
      if (was_on != r.on) {
        for (const auto& [id, follower] : host.status.followers) {
          if (follower.machine) paired.push_back(follower);
        }
      }
    }
    for (const auto& follower : paired) send_status_snapshot(host, follower);
    return done();
  }
};

struct QuestionRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::Ask&) const {
    return fail(HostErrorCode::invalidRequest,
                "A question is a request with an id: its answer comes under it");
  }
  Reply operator()(const req::Run&) const {
    return fail(HostErrorCode::invalidRequest,
                "A run is a request with an id: its result comes under it");
  }
  Reply operator()(const req::Answer& r) const {
    std::shared_ptr<ClientSink> asker;
    std::uint64_t request_id = 0;
    {
      std::lock_guard lock(host.clients.mutex);
      auto& reg = host.clients;
      auto it = reg.pending_asks.find(r.relay);
      if (it == reg.pending_asks.end() || it->second.answering_client != sender.client_id) {
        logger()->debug("an answer to no question of the client: RelayId({})", r.relay);
        return done();
      }
      request_id = it->second.request_id;
      if (auto c = reg.clients.find(it->second.asking_client); c != reg.clients.end()) {
        asker = c->second.sink;
      }
      reg.pending_asks.erase(it);
    }
    if (asker) asker->send_reply(request_id, Response{resp::Answered{r.answer}});
    return done();
  }
  Reply operator()(const req::OwnPrompts& r) const {
    std::lock_guard lock(host.clients.mutex);
    host.clients.prompt_owners[r.session] = sender.client_id;
    return done();
  }
  Reply operator()(const req::DisownPrompts& r) const {
    std::lock_guard lock(host.clients.mutex);
    auto it = host.clients.prompt_owners.find(r.session);
    if (it != host.clients.prompt_owners.end() && it->second == sender.client_id) {
      host.clients.prompt_owners.erase(it);
    }
    return done();
  }
};

}  // namespace

Reply dispatch_request(HostShared& host, const ClientRef& sender, const Request& request) {
  if (sender.machine && is_paired_only_refused(request)) {
    return fail(HostErrorCode::invalidRequest, std::string(kNotForPaired));
  }
  SessionRequests sessions{host, sender, request};
  ProcessRequests processes{host, request};
  FileRequests files{host, sender};
  ShellRequests shells{host, sender, request};
  StatusRequests status{host, sender};
  QuestionRequests questions{host, sender};
  return std::visit(Overloaded{
                        [&](const req::PtySpawn& r) { return sessions(r); },
                        [&](const req::PtyAttach& r) { return sessions(r); },
                        [&](const req::PtyWatch& r) { return sessions(r); },
                        [&](const req::PtyUnwatch& r) { return sessions(r); },
                        [&](const req::PtyStopReadAlong& r) { return sessions(r); },
                        [&](const req::PtyFollow& r) { return sessions(r); },
                        [&](const req::OfferProfiles& r) { return shells(r); },
                        [&](const req::StartShell& r) { return shells(r); },
                        [&](const req::PtyPlace& r) { return sessions(r); },
                        [&](const req::PtyWrite& r) { return sessions(r); },
                        [&](const req::PtyLineEditorAction& r) { return sessions(r); },
                        [&](const req::PtyResize& r) { return sessions(r); },
                        [&](const req::PtyKill& r) { return sessions(r); },
                        [&](const req::PtyAck& r) { return sessions(r); },
                        [&](const req::PtyReplayed& r) { return sessions(r); },
                        [&](const req::WindowClosed& r) { return sessions(r); },
                        [&](const req::PaneClosed& r) { return sessions(r); },
                        [&](const req::ListSessions& r) { return sessions(r); },
                        [&](const req::GetSession& r) { return sessions(r); },
                        [&](const req::ProcessTree& r) { return processes(r); },
                        [&](const req::TerminateProcess& r) { return processes(r); },
                        [&](const req::TerminateForegroundJob& r) { return processes(r); },
                        [&](const req::ListShells& r) { return shells(r); },
                        [&](const req::InstallShellIntegration& r) { return shells(r); },
                        [&](const req::FollowStatus& r) { return status(r); },
                        [&](const req::Statuses& r) { return status(r); },
                        [&](const req::ShareStatus& r) { return status(r); },
                        [&](const req::Ask& r) { return questions(r); },
                        [&](const req::Answer& r) { return questions(r); },
                        [&](const req::OwnPrompts& r) { return questions(r); },
                        [&](const req::DisownPrompts& r) { return questions(r); },
                        [&](const req::Run& r) { return questions(r); },
                        [&](const req::ReadTextFile& r) { return files(r); },
                        [&](const req::ListDir& r) { return files(r); },
                        [&](const req::WatchPath& r) { return files(r); },
                        [&](const req::UnwatchPath& r) { return files(r); },
                        [&](const json::Unknown&) -> Reply {
                          return fail(HostErrorCode::unknownRequest,
                                      "A request this host does not know");
                        },
                    },
                    request);
}

// ---------------------------------------------------------------------------------------------------
// Question routing

namespace {

// The client whose window owns or whose home is the session, read from the session's own state.
// `terminal`: the client whose window owns the session now; `terminalOwner`: the client of its home
// window, or for a shell started from a paired machine the client that offers the profiles.
std::optional<std::uint64_t> session_answerer(HostShared& host, const std::string& terminal_id,
                                              bool home) {
  std::shared_ptr<SharedSession> session;
  {
    std::lock_guard lock(host.sessions.mutex);
    auto it = host.sessions.sessions.find(terminal_id);
    if (it == host.sessions.sessions.end()) return std::nullopt;
    session = it->second->session;
  }
  std::optional<MachineHome> machine_home;
  {
    std::lock_guard lock(session->mutex);
    if (!home) {
      if (!session->state.owner) return std::nullopt;
      return session->state.owner->client_id;
    }
    if (auto* window = std::get_if<WindowKey>(&session->state.home)) return window->client_id;
    machine_home = std::get<MachineHome>(session->state.home);
  }
  std::lock_guard lock(host.offered.mutex);
  if (!host.offered.offer) return std::nullopt;
  return host.offered.offer->offering_client;
}

}  // namespace

void route_ask(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Ask& ask) {
  auto refuse = [&](HostErrorCode code, std::string text) {
    sender.sink->send_reply(request_id, std::unexpected(HostError{code, std::move(text)}));
  };
  if (sender.machine) return refuse(HostErrorCode::invalidRequest, std::string(kNotForPaired));

  std::optional<std::uint64_t> answerer;
  std::optional<std::string> prompt_session;
  bool unknown = false;
  std::visit(
      Overloaded{
          [&](const to::Terminal& t) { answerer = session_answerer(host, t.terminal_id, false); },
          [&](const to::TerminalOwner& t) {
            answerer = session_answerer(host, t.terminal_id, true);
          },
          [&](const to::PromptSession& p) {
            prompt_session = p.session;
            std::lock_guard lock(host.clients.mutex);
            auto it = host.clients.prompt_owners.find(p.session);
            if (it != host.clients.prompt_owners.end()) answerer = it->second;
          },
          [&](const to::ThisMachine&) {
            std::unique_lock lock(host.clients.mutex);
            // A connection that is opening may be the application whose hello was sent before
            // this question: wait for those that were opening when it came, within a bound, so
            // that one whose client never says hello holds no question for long.
            const std::set<std::uint64_t> earlier = host.clients.opening;
            host.clients.opened.wait_for(lock, kOpeningWait, [&] {
              for (auto id : earlier) {
                if (host.clients.opening.contains(id)) return false;
              }
              return true;
            });
            for (const auto& [id, c] : host.clients.clients) {
              if (!c.machine && c.zelto) answerer = id;  // the map is in id order
            }
          },
          [&](const json::Unknown&) { unknown = true; },
      },
      ask.to);
  if (unknown) return refuse(HostErrorCode::invalidRequest, "An addressee this host does not know");

  constexpr std::string_view kNoAddressee = "No Zelto shows that terminal or answers those prompts";
  if (!answerer) return refuse(HostErrorCode::noAddressee, std::string(kNoAddressee));
  std::shared_ptr<ClientSink> sink;
  std::uint64_t relay = 0;
  {
    std::lock_guard lock(host.clients.mutex);
    auto& reg = host.clients;
    auto it = reg.clients.find(*answerer);
    if (it != reg.clients.end()) {
      relay = ++reg.relay_counter;
      reg.pending_asks[relay] = PendingAsk{prompt_session, sender.client_id, *answerer, request_id};
      sink = it->second.sink;
    }
  }
  if (!sink) return refuse(HostErrorCode::noAddressee, std::string(kNoAddressee));
  sink->send_item(ev::Asked{relay, ask.to, ask.question});
}

void start_run(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Run& run) {
  if (auto s = find_session(host, run.terminal_id); !s) {
    sender.sink->send_reply(request_id, std::unexpected(s.error()));
    return;
  }
  // Running a program is opening a shell by other means: a paired machine may only while this
  // machine lets it open new shells.
  if (sender.machine && !paired_may_run(host)) {
    sender.sink->send_reply(
        request_id, std::unexpected(HostError{HostErrorCode::newShellsOff,
                                              "This machine lets others open no new shells"}));
    return;
  }
  // Not joined, not counted against the client's requests in flight: a run ends on its own.
  std::thread([host = host.shared_from_this(), sender, request_id, run] {
    auto result = run_command(*host, sender, run.terminal_id, run.run);
    if (result) {
      sender.sink->send_reply(request_id, Response{std::move(*result)});
    } else {
      sender.sink->send_reply(request_id, std::unexpected(std::move(result.error())));
    }
  }).detach();
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<HostShared> make_host_shared(std::filesystem::path data_dir,
                                             std::filesystem::path endpoint_file,
                                             std::optional<std::filesystem::path> log_dir,
                                             GitCredentialEnv git_env) {
  auto host = std::make_shared<HostShared>();
  host->data_dir = std::move(data_dir);
  host->endpoint_file = std::move(endpoint_file);
  host->shell_bootstrap_log_dir = std::move(log_dir);
  host->git_credential_env = std::move(git_env);
  return host;
}

}  // namespace zelto::host
