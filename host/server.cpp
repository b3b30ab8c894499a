#include "host/server.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "host/dispatch.h"
#include "host/host_shared.h"
#include "host/offered_profiles.h"
#include "host/session_files.h"
#include "host/sharing.h"

namespace zelto::host {

// ---------------------------------------------------------------------------------------------------
// Connections

namespace {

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
    // cannot fill the process's descriptor table; the oldest makes room for the newest.
    struct Tokenless {
      HostShared::Tokenless& all;
      platform::Socket& me;
      Tokenless(HostShared::Tokenless& t, platform::Socket& socket) : all(t), me(socket) {
        std::lock_guard lock(all.mutex);
        if (all.waiting.size() >= kTokenlessMax) {
          all.waiting.front()->shutdown();  // its read ends, and its own thread closes it
          all.waiting.pop_front();
        }
        all.waiting.push_back(&me);
      }
      ~Tokenless() {
        std::lock_guard lock(all.mutex);
        all.waiting.remove(&me);  // not there when it was cut
      }
    } tokenless{host->tokenless, socket};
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
  platform::BufferedStream read_half(unbuffered_read_half);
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
  // Paired (again), the machine may start shells again. Taken out before the greeting, not when
  // the client enters the table: a removal while the connection opens then stays recorded.
  {
    std::lock_guard lock(host->sessions.mutex);
    host->sessions.departed_machines.erase(machine);
  }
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

}  // namespace

void forget_remote_machine(HostShared& host, const std::string& machine) {
  forget_window(host, departure::MachineGone{machine});
}

void register_client(HostShared& host, const ClientRef& client) {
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
