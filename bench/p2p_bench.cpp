// The peer-to-peer transport over loopback, used the way the host uses it: plain threads reading
// and writing one stream through the blocking bridge. Bulk throughput (goal: above 200 MB/s, so a
// remote terminal is never slower than a local one) and the round trip of a small message, each on
// the direct path and through a relay server on loopback (the `relay` rows, argument 1), with the
// ratio of relay to direct printed after the run; and how many datagrams the relay's table forwards
// on one core.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "platform/p2p/bridge.h"
#include "platform/p2p/p2p.h"
#include "platform/p2p/quic_testing.h"
#include "platform/p2p/relay_server.h"

namespace {

using namespace zelto::p2p;
using namespace std::chrono_literals;

// A connected pair of endpoints with one stream open between them. The relay server is declared
// first and members are destroyed in reverse order, so it goes away last, after the streams,
// connections and endpoints that may still use it.
struct Link {
  std::unique_ptr<relay::Server> relay_server;
  std::shared_ptr<Endpoint> server;
  std::shared_ptr<Endpoint> client;
  std::shared_ptr<Connection> dialer;
  std::shared_ptr<Connection> acceptor;
  BiStream near;  // the dialer's end
  BiStream far;   // the acceptor's end

  // Reads relay_server to decide the path, so the constructor must start the relay before the
  // first call. With no relay server the relay settings stay at their defaults.
  std::shared_ptr<Endpoint> bind_local(std::vector<std::string> alpns) {
    EndpointConfig c;
    c.secret_key = generate_secret_key();
    c.alpns = std::move(alpns);
    c.bind_ip = "127.0.0.1";
    detail::QuicTestOptions o;
    if (relay_server) {
      c.relay.host = "127.0.0.1";
      c.relay.port = relay_server->local_address().port;
      o.stay_on_relay = true;  // no hole punching: the whole run stays on the relay path
    }
    auto ep = detail::bind_endpoint_for_testing(std::move(c), o);
    // Thrown from inside the constructor, so ~Link does not run; the members built so far are
    // released by their own destructors.
    if (!ep) throw std::runtime_error(ep.error().message());
    return *ep;
  }

  // Brings the pair up in a fixed order: relay, endpoints, registration, connection, stream. Both
  // ends are driven from this one thread, and a step that fails throws, so a benchmark body starts
  // with a working stream or not at all.
  explicit Link(bool relayed) {
    if (relayed) {
      relay::ServerOptions o;
      o.listen_ip = "127.0.0.1";
      // Port 0 lets the system pick a free port; bind_local reads the real one back from
      // local_address().
      o.port = 0;
      o.rate = 10'000'000;  // the benchmark measures the path, not the relay's budget per id
      auto s = relay::Server::start(std::move(o));
      if (!s) throw std::runtime_error(s.error().message());
      relay_server = std::move(*s);
    }
    // The protocol name is given to the accepting end, and the dial below has to name the same
    // one. The client accepts nothing, so its list is empty.
    server = bind_local({"zelto/host/1"});
    client = bind_local({});
    std::vector<SocketAddress> direct;
    // A relayed run hands over no direct address, which leaves the relay as the one route named to
    // the dialer.
    if (!relayed) direct.push_back(server->local_address());
    // Gives both registrations up to 500 × 10 ms = 5 s, since a dial by id through the relay needs
    // the two ends known there. A direct run leaves the loop at once. Running out of time is not
    // an error here; the dial that follows then decides.
    for (int i = 0; relayed && i < 500 &&
                    !(detail::relay_registration(*server) && detail::relay_registration(*client));
         ++i)
      std::this_thread::sleep_for(10ms);
    auto d = bridge_connect(*client, {server->id(), std::nullopt, direct}, "zelto/host/1", 5s);
    auto a = bridge_accept(*server, 5s);
    if (!d || !a) throw std::runtime_error("no connection");
    dialer = *d;
    acceptor = *a;
    auto s = bridge_open_bi(*dialer, 5s);
    if (!s) throw std::runtime_error("no stream");
    near = *s;
    // A QUIC peer learns of a new stream when the first frame for it arrives, so without this byte
    // the accept below would have nothing to return. The byte is read off again at the far end, so
    // the measured traffic starts at a clean position.
    std::uint8_t hello = 1;
    (void)bridge_write_all(*near.send, std::span(&hello, 1));
    auto t = bridge_accept_bi(*acceptor, 5s);
    if (!t) throw std::runtime_error("no stream accepted");
    far = *t;
    (void)bridge_read_exact(*far.recv, std::span(&hello, 1), 5s);
  }
  ~Link() {
    bridge_close_endpoint(*client);
    bridge_close_endpoint(*server);
  }
};

// Argument 0 is the size of one write, argument 1 chooses the relay. An iteration moves 64 MiB
// from near to far, with the writer on its own thread because a blocking write stalls once flow
// control is exhausted and nobody reads.
void BM_P2pBulkThroughput(benchmark::State& state) {
  Link link(state.range(1) != 0);
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  // Taken after the link is up, so the datagrams of the handshake and registration are left out of
  // the rate.
  std::uint64_t forwarded_before = link.relay_server ? link.relay_server->forwarded() : 0;
  // Has to be a multiple of the chunk: 16 KiB makes 4096 writes, 1 MiB makes 64. With another
  // chunk the writer would overshoot, and the surplus would be read by the following iteration.
  const std::size_t per_iteration = 64u * 1024 * 1024;
  std::vector<std::uint8_t> out(chunk, 0x42);
  std::vector<std::uint8_t> in(64 * 1024);
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < per_iteration; sent += chunk)
        if (!bridge_write_all(*link.near.send, out)) return;
    });
    std::size_t got = 0;
    while (got < per_iteration) {
      auto n = bridge_read(*link.far.recv, in);
      // A read of 0 bytes means the stream has ended, which must not happen here, so it counts as
      // broken just like an error.
      if (!n || *n == 0) {
        state.SkipWithError("the stream broke");
        break;
      }
      got += *n;
    }
    // Joined within the iteration, so two writers never share the stream and the captured locals
    // outlive the thread.
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
  if (link.relay_server)
    state.counters["relay_datagrams"] =
        benchmark::Counter(static_cast<double>(link.relay_server->forwarded() - forwarded_before),
                           benchmark::Counter::kIsRate);
}
// The direct path runs with three chunk sizes, the relay with the two larger ones, and those two
// give the pairs for the ratio. Real time is used because much of the work happens on other
// threads, which the CPU time of this one would miss.
BENCHMARK(BM_P2pBulkThroughput)
    ->ArgNames({"chunk", "relay"})
    ->ArgsProduct({{16 * 1024, 64 * 1024, 1024 * 1024}, {0}})
    ->Args({64 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One message is in flight at a time: the near end writes it, the echo thread sends it back, and
// the near end waits for the full size before the next.
void BM_P2pRoundTrip(benchmark::State& state) {
  Link link(state.range(1) != 0);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::thread echo([&] {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      // A message may arrive in pieces. Whatever came is sent back as it is, and the exact read at
      // the near end puts the pieces together.
      auto n = bridge_read(*link.far.recv, buf);
      if (!n || *n == 0) break;
      if (!bridge_write_all(*link.far.send, std::span(buf.data(), *n))) break;
    }
    (void)bridge_finish(*link.far.send);
  });
  std::vector<std::uint8_t> msg(size, 0x17);
  std::vector<std::uint8_t> back(size);
  for (auto _ : state) {
    if (!bridge_write_all(*link.near.send, msg) || !bridge_read_exact(*link.near.recv, back)) {
      state.SkipWithError("the stream broke");
      break;
    }
  }
  (void)bridge_finish(*link.near.send);
  // The join comes after the near end has finished its sending side: that end of stream is what
  // makes the echo thread's read return 0 and leave its loop.
  echo.join();
}
BENCHMARK(BM_P2pRoundTrip)
    ->ArgNames({"size", "relay"})
    ->ArgsProduct({{64, 4096}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The relay's own work for one forwarded packet of a full-sized QUIC datagram: the table, no
// socket.
void BM_RelayTableForward(benchmark::State& state) {
  relay::ServerOptions o;
  // The largest value the field holds keeps the rate budget out of the measurement.
  o.rate = UINT32_MAX;
  relay::Table table(o);
  // Two bindings, registered the way endpoints do it.
  auto bind = [&](const SecretKey& secret, const SocketAddress& from) {
    auto id = endpoint_id_of(secret);
    // Registration takes two steps from the same address: a hello is answered with a challenge
    // holding a cookie, and the register message returns that cookie with a signature made by the
    // key behind the id.
    auto reply = table.handle(relay::encode_hello(id), from);
    auto challenge = relay::parse(reply.at(0).data);
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    // The secret key serves as the Ed25519 seed. libsodium signs with the expanded key, so the
    // pair is derived from the seed first.
    crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
    auto text = relay::register_signed_text(challenge->cookie);
    relay::Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, text.data(), text.size(), sk.data());
    table.handle(relay::encode_register(id, challenge->cookie, sig), from);
    return id;
  };
  // Both addresses come from the ranges reserved for documentation. They are plain values to the
  // table, and nothing is sent to them.
  SocketAddress a{"192.0.2.2", 40000}, b{"198.51.100.2", 40001};
  bind(generate_secret_key(), a);
  auto to = bind(generate_secret_key(), b);
  std::vector<std::uint8_t> packet(relay::kMaxInnerPacket, 0x40);
  std::vector<std::uint8_t> datagram;
  relay::append_forward(datagram, relay::Type::send, to, packet);
  std::size_t out = 0;
  // The datagram comes from the first binding and names the second as its target. Summing the
  // sizes of the results keeps the work observable and feeds the check below.
  for (auto _ : state) out += table.handle(datagram, a).size();
  // One datagram out for one in: 1000 iterations must give 1000. A refused or dropped packet would
  // otherwise look like a very fast forward.
  if (out != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("the table did not forward");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel(std::to_string(datagram.size()) + "-byte datagrams");
}
BENCHMARK(BM_RelayTableForward);

// Registers a plain UDP socket at the relay the way an endpoint does; its id.
EndpointId register_socket(int fd, const sockaddr_in& relay_at) {
  auto secret = generate_secret_key();
  auto id = endpoint_id_of(secret);
  // Sends one datagram and waits for one answer, without a retry. How long it waits is up to the
  // receive timeout the caller has set on the socket.
  auto ask = [&](const std::vector<std::uint8_t>& d) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay_at),
           sizeof relay_at);
    std::vector<std::uint8_t> reply(2048);
    auto n = recv(fd, reply.data(), reply.size(), 0);
    if (n <= 0) throw std::runtime_error("the relay did not answer");
    // Cut to the received length, so the parser does not see the zero bytes left over from the
    // 2048-byte buffer.
    reply.resize(static_cast<std::size_t>(n));
    return reply;
  };
  auto challenge = ask(relay::encode_hello(id));
  auto m = relay::parse(challenge);
  if (!m) throw std::runtime_error("no challenge");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
  auto text = relay::register_signed_text(m->cookie);
  relay::Signature sig{};
  crypto_sign_detached(sig.data(), nullptr, text.data(), text.size(), sk.data());
  // Waits for the relay's answer too, so the id is returned after the relay has dealt with the
  // message. The content of that answer is not looked at.
  ask(relay::encode_register(id, m->cookie, sig));
  return id;
}

// The relay server on its socket, on its one thread: a sender floods it with full-sized packets for
// a registered receiver; the rate is what arrives at the receiver.
void BM_RelayServerForward(benchmark::State& state) {
  relay::ServerOptions o;
  o.listen_ip = "127.0.0.1";
  o.port = 0;
  o.rate = UINT32_MAX;
  auto server = relay::Server::start(std::move(o));
  if (!server) return state.SkipWithError(server.error().message().c_str());
  sockaddr_in relay_at{};
  relay_at.sin_family = AF_INET;
  relay_at.sin_port = htons((*server)->local_address().port);
  relay_at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Makes a UDP socket on a loopback port chosen by the system; sin_port stays 0.
  auto open = [] {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int big = 8 * 1024 * 1024;
    // A large receive buffer absorbs bursts that would otherwise be dropped at the receiver and
    // lower the count. The forced variant may exceed the system's limit but needs a privilege; the
    // plain one is the fallback and is capped by that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // After two silent seconds recv returns an error, so neither the registration nor the measured
    // loop can block forever on a lost datagram.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  int sender = open(), receiver = open();
  register_socket(sender, relay_at);
  auto to = register_socket(receiver, relay_at);
  std::vector<std::uint8_t> datagram;
  relay::append_forward(datagram, relay::Type::send, to,
                        std::vector<std::uint8_t>(relay::kMaxInnerPacket, 0x40));
  // Shared between the measuring thread, which sets it, and the flooding thread, which checks it
  // between batches.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    constexpr unsigned kBatch = 32;
    std::array<mmsghdr, kBatch> msgs{};
    std::array<iovec, kBatch> iov{};
    // The 32 entries all point at the same datagram and the same address, so one system call sends
    // up to 32 copies without building anything per packet.
    for (unsigned i = 0; i < kBatch; ++i) {
      iov[i] = {datagram.data(), datagram.size()};
      msgs[i].msg_hdr.msg_name = &relay_at;
      msgs[i].msg_hdr.msg_namelen = sizeof relay_at;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop) sendmmsg(sender, msgs.data(), kBatch, 0);
  });
  std::vector<std::uint8_t> buf(2048);
  std::int64_t received = 0;
  for (auto _ : state) {
    // An iteration is 10,000 arrivals, not 10,000 sends. The flood is not paced and UDP may drop,
    // so counting at the receiver is what measures forwarding.
    for (int i = 0; i < 10'000; ++i) {
      if (recv(receiver, buf.data(), buf.size(), 0) <= 0) {
        state.SkipWithError("nothing came through the relay");
        break;
      }
      ++received;
    }
  }
  // The order matters: the flag ends the loop, the join waits for the last batch, and only then
  // may the descriptor the thread sends on be closed.
  stop = true;
  flood.join();
  close(sender);
  close(receiver);
  state.SetItemsProcessed(received);
  state.SetLabel(std::to_string(datagram.size()) + "-byte datagrams forwarded");
}
BENCHMARK(BM_RelayServerForward)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the relay rows as ratios to the direct rows of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Output to a file or pipe keeps the table layout but leaves out the colour codes.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregate rows such as mean or median are left out, and so are failed runs, whose numbers
      // would make a meaningless ratio.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // Gives names like "BM_P2pRoundTrip/size:64/relay:1". Suffixes such as "real_time" live in
      // other fields of the run name, so the relay argument stays at the end, which Finalize
      // relies on. Under repetitions the last run replaces the earlier ones.
      auto name = r.run_name.function_name + "/" + r.run_name.args;
      auto bps = r.counters.find("bytes_per_second");
      if (bps != r.counters.end()) throughput_[name] = bps->second.value;
      time_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const std::map<std::string, double>& m, const std::string& relayed,
                     const char* what) {
      // Swaps the last character, so ".../relay:1" looks up ".../relay:0". This holds as long as
      // relay is the last argument and has one digit.
      auto direct = relayed.substr(0, relayed.size() - 1) + "0";
      auto a = m.find(relayed), b = m.find(direct);
      // A filter on the command line can leave out the direct row; then no ratio is printed.
      if (a == m.end() || b == m.end() || b->second == 0) return;
      // Cuts the 8 characters of "/relay:0" from the label. At 300 MB/s direct and 240 MB/s
      // relayed the line ends in 0.80; for round trips a value above 1 means the relay is slower.
      std::printf("relay/direct %s, %s: %.2f\n", what, direct.substr(0, direct.size() - 8).c_str(),
                  a->second / b->second);
    };
    for (auto& [name, _] : throughput_)
      if (name.ends_with("relay:1")) ratio(throughput_, name, "throughput");
    // Times are recorded for the bulk rows too, so the prefix keeps those from being printed a
    // second time as round trips.
    for (auto& [name, _] : time_)
      if (name.starts_with("BM_P2pRoundTrip") && name.ends_with("relay:1"))
        ratio(time_, name, "round trip");
  }

 private:
  std::map<std::string, double> throughput_, time_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Ratios need both rows of a pair, so they are printed from Finalize, which the library calls
  // once the runs are over.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
