// The per-byte work of a session's output reader: the escape tracker alone and the kept output
// (tracker plus ring, past its limit so that every read also cuts), over 64 KiB reads of three
// kinds of output.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "host/kept_output.h"
#include "host/program_status.h"
#include "host/terminal_modes.h"

namespace {

using zelto::host::KeptOutput;
using zelto::host::TerminalModes;

constexpr std::size_t read_size = 65536;

std::string repeat_to_read(std::string_view unit) {
  std::string out;
  while (out.size() < read_size) out += unit;
  out.resize(read_size);
  return out;
}

// A build log: plain lines.
std::string plain_text() {
  return repeat_to_read(
      "gcc -O2 -c src/terminal/render.c -o build/terminal/render.o -Wall -Wextra\r\n");
}

// ls --color and syntax-highlighted diffs: a colour change every few characters.
std::string colour_heavy() {
  return repeat_to_read(
      "\x1b[0m\x1b[01;34mdir\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  \x1b[38;5;208mconf\x1b[39m "
      "\x1b[48;2;30;30;30m\x1b[38;2;200;120;40mif\x1b[0m (x) {\r\n");
}

// A progress-reporting program: short OSC messages and little else.
std::string short_osc() {
  return repeat_to_read(
      "\x1b]7501;state=working:id=build/web:progress=42:app=make\x07"
      "\x1b]0;make: building\x1b\\\x1b]133;C\x07.");
}

struct CountingSink final : zelto::host::TrackerSink {
  std::size_t kept = 0;
  std::size_t events = 0;
  void keep(std::string_view bytes) override { kept += bytes.size(); }
  void full_reset() override { ++events; }
  void soft_reset() override { ++events; }
  void scroll_region(std::string_view) override { ++events; }
  void capabilities(std::string_view) override { ++events; }
  void status_message(std::string_view) override { ++events; }
};

void run_tracker(benchmark::State& state, const std::string& read) {
  TerminalModes modes;
  CountingSink sink;
  for (auto _ : state) {
    modes.feed(read, sink);
    benchmark::DoNotOptimize(sink.kept);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}

void run_kept_output(benchmark::State& state, const std::string& read) {
  KeptOutput kept({120, 40});
  // Start full, so that each read also cuts the front as a long-running session does.
  for (std::size_t filled = 0; filled <= KeptOutput::limit; filled += read.size()) kept.feed(read);
  for (auto _ : state) {
    kept.feed(read);
    benchmark::DoNotOptimize(kept.appended());
    auto pending = kept.take_status_messages();
    benchmark::DoNotOptimize(pending.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * read.size()));
}

void BM_TrackerPlainText(benchmark::State& state) {
  run_tracker(state, plain_text());
}
void BM_TrackerColourHeavy(benchmark::State& state) {
  run_tracker(state, colour_heavy());
}
void BM_TrackerShortOsc(benchmark::State& state) {
  run_tracker(state, short_osc());
}
void BM_KeptOutputPlainText(benchmark::State& state) {
  run_kept_output(state, plain_text());
}
void BM_KeptOutputColourHeavy(benchmark::State& state) {
  run_kept_output(state, colour_heavy());
}
void BM_KeptOutputShortOsc(benchmark::State& state) {
  run_kept_output(state, short_osc());
}

// A window attaching to a session with a full ring.
void BM_BuildReplayFullRing(benchmark::State& state) {
  KeptOutput kept({120, 40});
  const std::string read = colour_heavy();
  for (std::size_t filled = 0; filled <= KeptOutput::limit; filled += read.size()) kept.feed(read);
  kept.add_size_mark({100, 30});
  kept.feed(read);
  for (auto _ : state) {
    auto replay = kept.build_replay();
    benchmark::DoNotOptimize(replay.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kept.size()));
}

void BM_ParseStatusPayload(benchmark::State& state) {
  const std::string payload =
      "state=blocked:kind=permission:id=agent/tool-3:progress=42:app=coder:title=UnVuIHRlc3Rz"
      ":msg=V2FpdGluZyBmb3IgcGVybWlzc2lvbiB0byB3cml0ZSBmaWxlcw==";
  for (auto _ : state) {
    auto update = zelto::host::parse_status_payload(payload);
    benchmark::DoNotOptimize(update);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

BENCHMARK(BM_TrackerPlainText);
BENCHMARK(BM_TrackerColourHeavy);
BENCHMARK(BM_TrackerShortOsc);
BENCHMARK(BM_KeptOutputPlainText);
BENCHMARK(BM_KeptOutputColourHeavy);
BENCHMARK(BM_KeptOutputShortOsc);
BENCHMARK(BM_BuildReplayFullRing);
BENCHMARK(BM_ParseStatusPayload);

}  // namespace

BENCHMARK_MAIN();
