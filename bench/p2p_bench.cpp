// The peer-to-peer transport over loopback, used the way the host uses it: plain threads reading and
// writing one stream through the blocking bridge. Bulk throughput (goal: above 200 MB/s, so a remote
// terminal is never slower than a local one) and the round trip of a small message.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/p2p/bridge.h"
#include "platform/p2p/p2p.h"

namespace {

using namespace zelto::p2p;
using namespace std::chrono_literals;

struct Link {
  std::shared_ptr<Endpoint> server;
  std::shared_ptr<Endpoint> client;
  std::shared_ptr<Connection> dialer;
  std::shared_ptr<Connection> acceptor;
  BiStream near;  // the dialer's end
  BiStream far;   // the acceptor's end

  static std::shared_ptr<Endpoint> bind_local(std::vector<std::string> alpns) {
    EndpointConfig c;
    c.secret_key = generate_secret_key();
    c.alpns = std::move(alpns);
    c.bind_ip = "127.0.0.1";
    auto ep = bind_endpoint(std::move(c));
    if (!ep) throw std::runtime_error(ep.error().message());
    return *ep;
  }

  Link() {
    server = bind_local({"zelto/host/1"});
    client = bind_local({});
    auto d = bridge_connect(*client, {server->id(), std::nullopt, {server->local_address()}}, "zelto/host/1", 5s);
    auto a = bridge_accept(*server, 5s);
    if (!d || !a) throw std::runtime_error("no connection");
    dialer = *d;
    acceptor = *a;
    auto s = bridge_open_bi(*dialer, 5s);
    if (!s) throw std::runtime_error("no stream");
    near = *s;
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

void BM_P2pBulkThroughput(benchmark::State& state) {
  Link link;
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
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
      if (!n || *n == 0) {
        state.SkipWithError("the stream broke");
        break;
      }
      got += *n;
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}
BENCHMARK(BM_P2pBulkThroughput)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_P2pRoundTrip(benchmark::State& state) {
  Link link;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::thread echo([&] {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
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
  echo.join();
}
BENCHMARK(BM_P2pRoundTrip)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
