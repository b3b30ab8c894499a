/*
 * Lets a test call the database commands with JSON arguments, as the front end does, and then
 * check the results, the log and the files. TempHome points HOME at a fresh directory before
 * anything is opened; its `open`, `execute` and `select` send their requests through one shared
 * `Db` and turn an error into a test failure with a null result. One capture sink serves the whole
 * process, and SetUp empties it, so `logged` sees the current test only. Raw goes to SQLite
 * directly, past those commands. HOME and the sink are process-wide, so two of these tests must
 * not run at once in one process.
 */
#pragma once
// Shared by the database tests: a temporary HOME per test, a capture of the log lines, a schema in
// the shape the front end sends (history with an FTS5 trigram index, workspaces with foreign keys),
// and a plain SQLite connection for looking at files from the outside.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/process_environment.h"
#include "src/db/commands.h"
#include "src/db/migrations.h"
#include "src/db/mod.h"

namespace zelto::db::testing {

using Json = nlohmann::json;

// Owns copies of the strings, because spdlog's message only refers to text that is gone after the
// logging call. `target` holds the logger's name.
struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// The base class takes `mutex_` before it calls `sink_it_` or `flush_`. Those two must not lock it
// again, as a std::mutex is not recursive, while `lines` and `clear` are called from outside and
// have to lock it themselves.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    // The caller gets a copy made under the lock, so logging may go on while it is read.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                      std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

inline std::shared_ptr<CaptureSink> log_capture() {
  // The static initializer runs once per process, so the sink is added a single time. Adding it
  // again for each test would record every line more than once.
  static auto sink = [] {
    auto s = std::make_shared<CaptureSink>();
    log::add_sink(s);
    return s;
  }();
  return sink;
}

// Lines logged under `target` whose text begins with `prefix`.
inline std::vector<LogLine> logged(const std::string& target, const std::string& prefix = "") {
  std::vector<LogLine> out;
  for (auto& l : log_capture()->lines()) {
    // Searching backwards from position 0 can match only at the start of the text, and an empty
    // prefix matches every line of the target.
    if (l.target == target && l.text.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

// The history and workspace tables as the front end creates them, in three migrations.
inline Json front_end_migrations() {
  // The order matters, since the third migration alters a table made by the second. The FTS table
  // uses external content and keeps no text of its own, so the triggers must keep it in step, and
  // its 'delete' command needs the old text to find the entries to remove. `is_open` needs its
  // default because SQLite refuses to add a NOT NULL column without one.
  return Json::array({
      {{"id", "app/init-history"},
       {"sql",
        "CREATE TABLE command (id INTEGER PRIMARY KEY, command_text TEXT NOT NULL UNIQUE,\n"
        "  created_at INTEGER NOT NULL);\n"
        "CREATE VIRTUAL TABLE command_fts USING fts5(command_text, content='command',\n"
        "  content_rowid='id', tokenize='trigram');\n"
        "CREATE TRIGGER command_fts_insert AFTER INSERT ON command BEGIN\n"
        "  INSERT INTO command_fts(rowid, command_text) VALUES (new.id, new.command_text);\n"
        "END;\n"
        "CREATE TRIGGER command_fts_delete AFTER DELETE ON command BEGIN\n"
        "  INSERT INTO command_fts(command_fts, rowid, command_text)\n"
        "    VALUES ('delete', old.id, old.command_text);\n"
        "END;\n"
        "CREATE TRIGGER command_fts_update AFTER UPDATE OF command_text ON command BEGIN\n"
        "  INSERT INTO command_fts(command_fts, rowid, command_text)\n"
        "    VALUES ('delete', old.id, old.command_text);\n"
        "  INSERT INTO command_fts(rowid, command_text) VALUES (new.id, new.command_text);\n"
        "END;\n"
        "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);\n"}},
      {{"id", "workspace/init-schema"},
       {"sql",
        "CREATE TABLE workspace (id TEXT PRIMARY KEY, name TEXT NOT NULL,\n"
        "  position INTEGER NOT NULL);\n"
        "CREATE TABLE workspace_tab (\n"
        "  workspace_id TEXT NOT NULL REFERENCES workspace (id) ON DELETE CASCADE,\n"
        "  tab_id TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 0,\n"
        "  position INTEGER NOT NULL, PRIMARY KEY (workspace_id, tab_id));\n"}},
      {{"id", "workspace/workspace-open-state"},
       {"sql", "ALTER TABLE workspace ADD COLUMN is_open INTEGER NOT NULL DEFAULT 0;"}},
  });
}

inline std::vector<Migration> parsed(const Json& list) {
  std::vector<Migration> out;
  // Each result is dereferenced unchecked, so `list` must hold only well-formed migrations.
  for (const auto& m : list) out.push_back(*parse_migration(m));
  return out;
}

// A temporary HOME for one test, removed afterwards; the previous HOME comes back.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    log_capture()->clear();
    dir = std::filesystem::temp_directory_path() /
          ("zelto-db-test-" + std::to_string(std::random_device{}()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "home");
    // Read before HOME is replaced. An empty optional records that HOME was not set, and TearDown
    // then unsets it again instead of leaving an empty value.
    saved_home = platform::env_value("HOME");
    platform::set_env("HOME", (dir / "home").string());
  }
  void TearDown() override {
    // Comes first, while the database file and its directory still exist.
    checkpoint_on_close(db);
    if (saved_home) {
      platform::set_env("HOME", *saved_home);
    } else {
      platform::unset_env("HOME");
    }
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path data_dir() const { return dir / "home" / ".zelto"; }
  std::filesystem::path db_file() const { return data_dir() / "zelto-v2.db"; }

  Json open(Json migrations = front_end_migrations(), Json legacy = nullptr) {
    auto r = db_open(db, {{"devMode", false}, {"migrations", migrations}, {"legacyPath", legacy}});
    // The message after << is evaluated only on failure, so `error()` is not touched when there is
    // a value. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Json());
  }
  Json execute(const std::string& sql, Json params = Json::array()) {
    auto r = db_execute(db, {{"statement", {{"sql", sql}, {"params", params}}}});
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error();
    return r.value_or(Json());
  }
  Json select(const std::string& sql, Json params = Json::array()) {
    auto r = db_select(db, {{"statement", {{"sql", sql}, {"params", params}}}});
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error();
    return r.value_or(Json());
  }
  std::int64_t count(const std::string& table) {
    // The table name is joined into the SQL because SQLite cannot bind names. After a failed
    // select, `at(0)` on the null result throws, so the error cannot pass for a count of 0.
    return select("SELECT count(*) AS n FROM " + table).at(0).at("n").get<std::int64_t>();
  }

  Db db;
  std::filesystem::path dir;
  std::optional<std::string> saved_home;
};

// A connection of our own, for preparing and inspecting files beside the code under test.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  // Tests that copy or damage a file rely on the point where this runs, so the scope of a Raw
  // object matters.
  ~Raw() { sqlite3_close_v2(handle_); }
  // A copy would close the same handle a second time.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  sqlite3* get() const { return handle_; }

  void exec(const std::string& sql) {
    char* error = nullptr;
    // Runs all statements in `sql` and stops at the first that fails. SQLite allocates the error
    // text, so it has to be released with sqlite3_free.
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
      sqlite3_free(error);
    }
  }
  // The first column of every row, as text ("NULL" for null).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle_);
      return out;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      // SQLite's pointer is valid only until the next step, so the text is copied at once. A
      // stored text 'NULL' looks the same as a null here.
      out.emplace_back(t ? t : "NULL");
    }
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace zelto::db::testing
