// Throughput of the protocol's JSON records and frames on representative messages.
#include <benchmark/benchmark.h>

#include "host/wire.h"

namespace {

using namespace zelto::host;

// Used by both the spawn request and the session list, so a change here shifts the byte counts of
// both.
ShellProfile profile() {
  ShellProfile p;
  p.shell_type = ShellType::Bash;
  p.path = "/bin/bash";
  p.args = std::vector<std::string>{"--login"};
  p.env = std::map<std::string, std::string>{{"LANG", "C.UTF-8"}, {"EDITOR", "vim"}};
  p.working_dir = "/home/user/projects/zelto";
  p.enable_shell_integration = true;
  return p;
}

ClientJson spawn_message() {
  return RequestMessage{
      41,
      req::PtySpawn{SpawnOptions{"3f2b9c1e-7a4d-4e0f-9b1a-2c3d4e5f6a7b", {120, 40}, profile(), "7"},
                    "main", 1700000000001}};
}

// A single typed character: nearly all of the record is its envelope and the terminal id, which
// makes this the small extreme of the three messages.
ClientJson write_message() {
  return PostMessage{req::PtyWrite{"3f2b9c1e-7a4d-4e0f-9b1a-2c3d4e5f6a7b", "l"}};
}

// Ten sessions that differ in their terminal id and in their last number, with the placement and
// profile repeated in each. This is the large extreme.
HostJson sessions_reply() {
  resp::Sessions s;
  for (int i = 0; i < 10; ++i) {
    SessionPlacement placement{PlacedWorkspace{"ws", "Work", 1, "#336699"},
                               PlacedTab{"tab", "Build", 2},
                               {PlacedSplit{SplitDirection::vertical, 0.5, true}},
                               "cargo build",
                               "/home/user/projects/zelto"};
    s.sessions.push_back(SessionInfo{"terminal-" + std::to_string(i),
                                     placement,
                                     profile(),
                                     {120, 40},
                                     attached::ThisClient{},
                                     std::nullopt,
                                     1700000000000000u + i});
  }
  return ReplyMessage{7, Response{s}};
}

// Writes the same value over and over into one string. Clearing it keeps its capacity, so after
// the first round the time is mostly that of encoding rather than allocation.
template <class T>
void encode(benchmark::State& state, const T& value) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    zelto::json::write(out, value);
    benchmark::DoNotOptimize(out.data());
  }
  // The value does not change, so the size left by the last round holds for every round.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["bytes"] = static_cast<double>(out.size());
}

// Encodes the value once, before the timing starts, and then parses that text in each round. The
// text is read back as the same type `T` that was written.
template <class T>
void decode(benchmark::State& state, const T& value) {
  const std::string text = zelto::json::to_json(value);
  for (auto _ : state) {
    auto v = zelto::json::read<T>(text);
    if (!v) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EncodeSpawn(benchmark::State& s) {
  encode(s, spawn_message());
}
void BM_DecodeSpawn(benchmark::State& s) {
  decode(s, spawn_message());
}
void BM_EncodeWritePost(benchmark::State& s) {
  encode(s, write_message());
}
void BM_DecodeWritePost(benchmark::State& s) {
  decode(s, write_message());
}
void BM_EncodeSessionsReply(benchmark::State& s) {
  encode(s, sessions_reply());
}
void BM_DecodeSessionsReply(benchmark::State& s) {
  decode(s, sessions_reply());
}
BENCHMARK(BM_EncodeSpawn);
BENCHMARK(BM_DecodeSpawn);
BENCHMARK(BM_EncodeWritePost);
BENCHMARK(BM_DecodeWritePost);
BENCHMARK(BM_EncodeSessionsReply);
BENCHMARK(BM_DecodeSessionsReply);

// Output frames as the host's writer builds them, and as a client reads them back.
void BM_WriteOutputFrame(benchmark::State& state) {
  // The payload is made once. In the loop just the sequence number changes, so each round builds a
  // new frame around the same bytes.
  OutputChunk chunk{
      std::string(static_cast<std::size_t>(state.range(0)), 'x'), 5, 0, {}, std::nullopt};
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    (void)write_output_frame(buf, chunk);
    benchmark::DoNotOptimize(buf.data());
    ++chunk.seq;
  }
  // Counts payload bytes alone, whereas the reading benchmark below counts whole frames with their
  // headers. The two rates are therefore not directly comparable, least of all at 64 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteOutputFrame)->Arg(64)->Arg(4096)->Arg(65536);

// Lays 256 frames end to end before timing starts. One iteration reads them all, so the time for a
// frame is the reported time divided by 256.
void BM_ReadFrames(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string stream_bytes;
  constexpr int kFrames = 256;
  for (int i = 0; i < kFrames; ++i) {
    (void)write_output_frame(
        stream_bytes,
        OutputChunk{std::string(size, 'y'), 5, static_cast<std::uint32_t>(i), {}, std::nullopt});
  }
  for (auto _ : state) {
    // A new stream for each round starts again at the first frame. Its setup cost is spread over
    // the 256 reads.
    zelto::platform::MemoryStream s(stream_bytes);
    for (int i = 0; i < kFrames; ++i) {
      auto m = read_host_message(s);
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream_bytes.size()));
}
BENCHMARK(BM_ReadFrames)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
