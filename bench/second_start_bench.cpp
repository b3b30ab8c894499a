// How long a second start takes to hand its command line over: over the instance socket alone,
// and as a whole `zelto action run` process against a running `zelto run --background`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"
#include "src/single_instance/second_start.h"

namespace {

namespace fs = std::filesystem;
namespace zs = zelto::single_instance;
using namespace std::chrono_literals;

// Plays both sides in one process: the first call claims the folder and a listener serves it, then
// the timed calls find it taken and hand their arguments over.
void BM_SecondStartHandOver(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("zelto-bench-instance-" + zelto::random::uuid_v4_simple());
  // A filled claim means this caller is the first start; an empty one means its arguments went to
  // another. The folder name is new for each run, so no earlier claim can be in the way.
  auto first = zs::claim_or_hand_over(folder, {"zelto"}, "/");
  if (!first || !first->claim) {
    state.SkipWithError("no claim");
    return;
  }
  std::atomic<std::int64_t> heard{0};
  {
    // The inner scope destroys the listener before the counter is read and the folder removed.
    zs::SecondStartListener listener(std::move(first->claim), [&](auto, auto) { ++heard; });
    const std::vector<std::string> args = {"zelto", "action", "run", "open_settings", "a", "b"};
    for (auto _ : state) {
      auto handed = zs::claim_or_hand_over(folder, args, "/home/u");
      // A claim here would mean the call had become a first start itself, so nothing was handed
      // over and the time would be wrong.
      if (!handed || handed->claim) state.SkipWithError("not handed over");
    }
  }
  state.counters["heard"] = static_cast<double>(heard.load());
  fs::remove_all(folder);
}
BENCHMARK(BM_SecondStartHandOver)->Unit(benchmark::kMicrosecond);

// The whole second process, from its start to its exit.
void BM_SecondStartProcess(benchmark::State& state) {
  // Looks for the program one directory above the benchmark's own: build/bench/second_start_bench
  // leads to build/zelto.
  const fs::path zelto = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zelto";
  if (!fs::exists(zelto)) {
    state.SkipWithError("zelto is not built");
    return;
  }
  const fs::path home =
      fs::temp_directory_path() / ("zelto-bench-" + zelto::random::uuid_v4_simple());
  fs::create_directories(home / "run");
  // A runtime directory is expected to be accessible to its owner alone.
  fs::permissions(home / "run", fs::perms::owner_all);
  zelto::platform::Command command;
  command.program = zelto.string();
  // Home and runtime directory both point into the temporary folder, and the later starts reuse
  // this environment, which is how they find this instance.
  command.env = {{"HOME", home.string()},
                 {"PATH", "/usr/bin:/bin"},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"ZELTO_WINDOW_BACKEND", "browser"},
                 {"ZELTO_BROWSER_URLS", (home / "urls").string()}};
  command.args = {"run", "--background"};
  auto app = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
  if (!app) {
    state.SkipWithError("the application did not start");
    return;
  }
  // The application's URL file serves as the sign that it is up. The wait is at most 1000 × 10 ms
  // = 10 s.
  for (int i = 0; i < 1000 && !fs::exists(home / "urls"); ++i) std::this_thread::sleep_for(10ms);
  command.args = {"action", "run", "open_settings", "a", "b"};
  for (auto _ : state) {
    auto p = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    // A failed wait becomes -1 and so counts as a failure, just like a non-zero exit code.
    if (!p || p->child.wait().value_or(-1) != 0) state.SkipWithError("the second start failed");
  }
  (void)app->child.kill();
  (void)app->child.wait();
  fs::remove_all(home);
}
// With a fixed count the library does not repeat the function to find one, so the application is
// started once. Real time is needed because the work happens in child processes.
BENCHMARK(BM_SecondStartProcess)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
