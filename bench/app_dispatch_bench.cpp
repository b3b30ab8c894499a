// The dispatcher's own cost for an immediate call: finding the name in the table, reading one
// argument and answering, without the bridge around it (the window bridge benchmark has that).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/window/app.h"
#include "platform/window/core.h"
#include "src/commands/command_list.h"
#include "src/dispatcher/dispatcher.h"

namespace {

namespace zw = zelto::window;
using Json = zw::Json;

// A real application on the browser backend, on a thread of its own, for the registry's state.
class Application {
 public:
  Application() {
    urls_ = std::filesystem::temp_directory_path() /
            ("zelto-dispatch-bench-" + std::to_string(::getpid()));
    ::setenv("ZELTO_BROWSER_URLS", urls_.c_str(), 1);
    std::promise<zw::App> ready;
    auto future = ready.get_future();
    thread_ = std::thread([&ready] {
      zw::AppConfig config;
      config.backend = zw::BackendKind::browser;
      config.setup = [&ready](zw::App& app) -> std::expected<void, std::string> {
        ready.set_value(app);
        return {};
      };
      (void)zw::run(std::move(config));
    });
    app_.emplace(future.get());
  }
  ~Application() {
    app_->exit(0);
    thread_.join();
    std::filesystem::remove(urls_);
  }
  zw::App& app() { return *app_; }

 private:
  std::filesystem::path urls_;
  std::thread thread_;
  std::optional<zw::App> app_;
};

void dispatch(benchmark::State& state, const char* command, const Json& args) {
  static Application application;
  const auto& registry = zelto::app::command_registry();
  std::size_t answered = 0;
  for (auto _ : state) {
    auto slot = std::make_shared<zw::Reply::Slot>();
    slot->send = [&answered](bool, Json value) {
      benchmark::DoNotOptimize(value);
      ++answered;
    };
    zw::Invoke invoke{.command = command,
                      .args = args,
                      .window = {"main", 1},
                      .reply = zw::Reply(std::move(slot))};
    benchmark::DoNotOptimize(zelto::app::dispatch_command(registry, application.app(), invoke));
  }
  if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("unanswered");
}

// Row 60 of the table: most of the names are compared before it is found.
void BM_DispatchImmediateWithArgument(benchmark::State& state) {
  dispatch(state, "get_zelto_home_dir", {{"devMode", false}});
}
BENCHMARK(BM_DispatchImmediateWithArgument);

void BM_DispatchRejectedArgument(benchmark::State& state) {
  dispatch(state, "get_zelto_home_dir", {{"devMode", "no"}});
}
BENCHMARK(BM_DispatchRejectedArgument);

}  // namespace

BENCHMARK_MAIN();
