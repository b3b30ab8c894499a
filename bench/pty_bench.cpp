// The pseudo terminal on its own: how fast output can be read from it (the ceiling for anything the
// host does with shell output) and what starting a shell in one costs.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/pty.h"

namespace {

using zelto::platform::Command;
using zelto::platform::Pty;

Command sh(std::string script) {
  return Command{"sh", {"-c", std::move(script)}, {{"PATH", "/usr/bin:/bin"}}, std::nullopt};
}

void BM_PtyReadThroughput(benchmark::State& state) {
  const auto bytes = static_cast<std::int64_t>(state.range(0));
  std::int64_t total = 0;
  for (auto _ : state) {
    auto pty = Pty::open({50, 200}).value();
    auto child = pty->start(sh("head -c " + std::to_string(bytes) + " /dev/zero")).value();
    char buf[65536];
    while (true) {
      auto n = pty->read(buf);
      if (!n || *n == 0) break;
      total += static_cast<std::int64_t>(*n);
    }
    child.wait();
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_PtyReadThroughput)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellStartToExit(benchmark::State& state) {
  for (auto _ : state) {
    auto pty = Pty::open({24, 80}).value();
    auto child = pty->start(Command{"bash",
                                    {"--noprofile", "--norc", "-c", "exit 0"},
                                    {{"PATH", "/usr/bin:/bin"}},
                                    std::nullopt})
                     .value();
    char buf[256];
    while (auto n = pty->read(buf)) {
      if (*n == 0) break;
    }
    benchmark::DoNotOptimize(child.wait());
  }
}
BENCHMARK(BM_ShellStartToExit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
