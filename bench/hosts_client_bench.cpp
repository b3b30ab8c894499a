// The host client's hot paths: cutting output frames into data-channel messages, and a request's
// round trip through a connection to the real host on loopback.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "host/local_host.h"
#include "platform/random.h"
#include "src/host_client/host_state.h"

namespace {

using namespace zelto;

// Accepts every message and just adds up its size, so the measurement holds the cutting and
// bookkeeping without a real transport.
class CountingChannel final : public hosts::OutputChannel {
 public:
  std::uint32_t id() const override { return 1; }
  bool send_bytes(std::span<const std::uint8_t> bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  std::size_t bytes_ = 0;
};

void BM_RelayLiveFrame(benchmark::State& st) {
  hosts::OutputStreams streams;
  auto channel = std::make_shared<CountingChannel>();
  auto id = streams.register_output_stream(std::nullopt, channel);
  // The chunk carries the id that registration returned, which ties it to the stream whose channel
  // counts the bytes.
  host::OutputChunk chunk{std::string(static_cast<std::size_t>(st.range(0)), 'x'), id, 0, {}, {}};
  std::uint32_t seq = 0;
  for (auto _ : st) {
    // Each frame gets the next sequence number, as consecutive output would.
    chunk.seq = seq++;
    streams.relay_host_output(std::nullopt, chunk);
    // Keep the ring short, as a window's acknowledgements do.
    (void)streams.acknowledge(id, 1, streams.snapshot(id)->next_message - 1);
  }
  // Counts the payload given to the relay, not the message bytes that the channel adds up.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_RelayLiveFrame)->Arg(900)->Arg(64 * 1024);

// Discards window events, since the benchmark has no windows to receive them.
class NoWindows final : public hosts::WindowEvents {
 public:
  void emit_to(std::string_view, std::string_view, const hosts::Json&) override {}
  void emit_all(std::string_view, const hosts::Json&) override {}
};

void BM_RequestRoundTripToRealHost(benchmark::State& st) {
  auto dir = std::filesystem::temp_directory_path() / ("zelto-bench-" + random::uuid_v4_simple());
  std::filesystem::create_directories(dir);
  auto started = host::start_local_host(dir / "host.json", std::nullopt);
  if (!started) {
    st.SkipWithError(started.error().message.c_str());
    return;
  }
  hosts::HostStateConfig config;
  config.windows = std::make_shared<NoWindows>();
  // The path is captured by value, so the callback does not depend on `started` when it is called.
  config.endpoint_file =
      [p = started->endpoint_file]() -> std::expected<std::filesystem::path, std::string> {
    return p;
  };
  auto state = hosts::HostState::create(std::move(config));
  auto connection = state->connect_local_host();
  if (!connection) {
    st.SkipWithError(connection.error().message().c_str());
    return;
  }
  // Starting the host and connecting happen before the loop, so they are not part of the
  // round-trip time.
  for (auto _ : st) {
    auto reply = (*connection)->request_and_wait(host::req::ListSessions{});
    benchmark::DoNotOptimize(reply);
  }
  // Closes the connections while `started` is still in scope.
  state->close_all_host_connections();
}
BENCHMARK(BM_RequestRoundTripToRealHost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
