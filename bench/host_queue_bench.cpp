// The host's client queue: output chunks through a client's outgoing side and its writer thread to
// a reader on the other end of a socket, and one request's round trip through a live host.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "host/local_host.h"
#include "host/server.h"
#include "platform/random.h"
#include "platform/socket.h"

namespace {

using namespace zelto;
using namespace zelto::host;

void BM_OutputThroughClientQueue(benchmark::State& state) {
  const auto chunk_size = static_cast<std::size_t>(state.range(0));
  auto pair = platform::socket_pair();
  if (!pair) {
    state.SkipWithError("no socket pair");
    return;
  }
  auto& [host_end, client_end] = *pair;
  auto sink = QueuedSink::start(std::make_unique<platform::Socket>(std::move(host_end)), {}, false);
  std::atomic<std::uint64_t> received{0};
  std::thread reader([&] {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      auto n = client_end.read_some(buf);
      if (!n || *n == 0) return;
      received.fetch_add(*n, std::memory_order_relaxed);
    }
  });

  OutputChunk chunk{std::string(chunk_size, 'x'), 1, 0, {}, std::nullopt};
  std::uint64_t sent = 0;
  for (auto _ : state) {
    // Keep well below the 64 MiB rule: a real reader stops reading at its flow-control window.
    while (sink->pending_bytes() > 8u * 1024 * 1024) std::this_thread::yield();
    if (!sink->send_output(chunk)) {
      state.SkipWithError("the client was given up");
      break;
    }
    ++chunk.seq;
    sent += chunk_size + kFrameHeader + 12;
  }
  while (received.load() < sent) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_size));
  sink.reset();
  reader.join();
}
BENCHMARK(BM_OutputThroughClientQueue)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024)->UseRealTime();

void BM_RequestRoundTrip(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("zelto-bench-" + random::uuid_v4_simple());
  auto host = start_local_host(dir / "host.json", std::nullopt);
  if (!host) {
    state.SkipWithError("no host");
    return;
  }
  auto socket = dial_local_host(host->endpoint_file);
  if (!socket || !open_client_side(*socket, ClientHello{3, 3, std::nullopt, true})) {
    state.SkipWithError("could not connect");
    return;
  }
  std::uint64_t id = 0;
  for (auto _ : state) {
    if (!write_client_request(*socket, Request{req::ListSessions{}}, ++id)) break;
    auto reply = read_host_message(*socket);
    if (!reply || !*reply) {
      state.SkipWithError("no reply");
      break;
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RequestRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
