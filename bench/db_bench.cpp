// Throughput of the database commands as the front end calls them: JSON arguments in, the command
// function (argument check, lock, SQLite, row conversion), JSON out. Runs on a real WAL file in a
// temporary HOME.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "platform/process_environment.h"
#include "src/db/commands.h"

namespace {

using Json = nlohmann::json;
namespace db = zelto::db;

// A history-like table, as the front end's command log.
const Json kMigrations = Json::array(
    {{{"id", "bench/init"},
      {"sql",
       "CREATE TABLE command_log (id INTEGER PRIMARY KEY, session_id TEXT, cwd TEXT NOT NULL,\n"
       "  command_text TEXT NOT NULL, executed_at INTEGER NOT NULL, duration_ms INTEGER,\n"
       "  return_code INTEGER);\n"
       "CREATE INDEX idx_command_log_recent ON command_log (executed_at DESC, id DESC);"}}});

// One database for the length of a benchmark function call. The library may call a function
// several times while it settles the iteration count, so each call starts again from an empty
// table in a directory with a random name.
struct BenchDb {
  BenchDb() {
    home = std::filesystem::temp_directory_path() /
           fmt::format("zelto-db-bench-{}", std::random_device{}());
    std::filesystem::create_directories(home);
    // This has to come before `db_open`, which is given no path. The setting applies to the whole
    // process and is not put back afterwards.
    zelto::platform::set_env("HOME", home.string());
    auto r = db::db_open(state, {{"devMode", false}, {"migrations", kMigrations}});
    if (!r) throw std::runtime_error(r.error().dump());
  }
  ~BenchDb() {
    // The checkpoint needs the files, so it comes before the directory is removed.
    db::checkpoint_on_close(state);
    std::filesystem::remove_all(home);
  }
  // `id` is left out, so SQLite assigns it. `executed_at` grows with `i`, which gives the rows a
  // definite newest-first order.
  static Json insert(std::int64_t i) {
    return {{"sql",
             "INSERT INTO command_log (session_id, cwd, command_text, executed_at, duration_ms, "
             "return_code) VALUES (?, ?, ?, ?, ?, ?)"},
            {"params", Json::array({"session-1", "/home/user/projects/zelto",
                                    fmt::format("git commit -m 'change number {}'", i),
                                    1767225600000 + i, 42, 0})}};
  }
  // Sends the rows as one `db_batch` call rather than one call for each row.
  void fill(std::int64_t rows) {
    Json statements = Json::array();
    for (std::int64_t i = 0; i < rows; ++i) statements.push_back(insert(i));
    auto r = db::db_batch(state, {{"statements", statements}});
    if (!r) throw std::runtime_error(r.error().dump());
  }

  std::filesystem::path home;
  db::Db state;
};

// db_select of the newest N executions.
void BM_DbSelect(benchmark::State& state) {
  BenchDb bench;
  // More rows than the largest limit measured (1000), so a select can return exactly the number
  // asked for, as the check in the loop demands.
  bench.fill(10000);
  const Json args = {
      {"statement",
       {{"sql",
         "SELECT id, session_id, cwd, command_text, executed_at, duration_ms, return_code FROM "
         "command_log ORDER BY executed_at DESC, id DESC LIMIT ?"},
        {"params", Json::array({state.range(0)})}}}};
  for (auto _ : state) {
    auto rows = db::db_select(bench.state, args);
    if (!rows || rows->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("db_select failed");
      // `SkipWithError` does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  // Items are rows and the counter below is calls: at an argument of 100, one call counts as 100
  // items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbSelect)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// db_batch of N inserts in one transaction.
void BM_DbBatch(benchmark::State& state) {
  BenchDb bench;
  std::int64_t next = 0;
  for (auto _ : state) {
    // Building the JSON statements is kept out of the measured time.
    state.PauseTiming();
    Json statements = Json::array();
    // `next` runs on across iterations, so the table keeps growing: with an argument of 10, the
    // third iteration inserts numbers 20 to 29.
    for (std::int64_t i = 0; i < state.range(0); ++i) statements.push_back(BenchDb::insert(next++));
    const Json args = {{"statements", std::move(statements)}};
    state.ResumeTiming();
    auto r = db::db_batch(bench.state, args);
    if (!r) {
      state.SkipWithError("db_batch failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbBatch)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
