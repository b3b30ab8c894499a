/*
 * Opens the SQLite file, checks its integrity, sets a damaged file aside in favour of a fresh one,
 * brings the schema up to date and checkpoints the file when it is closed. open_database drives
 * this under the Db lock: open_checked answers with a connection, with damage or with an error,
 * and damage alone leads to quarantine and a second try. Migrations run before the restore,
 * because the restore copies rows into tables that they create. The slot in Db is filled last, so
 * a failed open leaves the database closed. Failures travel as DbError, which db_open_blocking
 * turns into text.
 */
#include "src/db/mod.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <system_error>

#include "base/utf8.h"
#include "platform/log.h"
#include "platform/private_folder.h"
#include "src/config/paths.h"
#include "src/db/migrations.h"
#include "src/db/recovery.h"

namespace zelto::db {
namespace {

constexpr const char* kLogTarget = "zelto_lib::db";

template <class T>
std::string join(const std::vector<T>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Runs a pragma or other statement that answers with a row and reads that first row; an answer
// without a row is a failure like an SQLite error.
std::expected<void, DbError> query_first_row(sqlite3* connection, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  const int rc = sqlite3_step(raw);
  std::expected<void, DbError> result;
  if (rc == SQLITE_DONE) {
    result = std::unexpected(DbError::statement("Query returned no rows"));
  } else if (rc != SQLITE_ROW) {
    result = std::unexpected(last_error(connection));
  }
  sqlite3_finalize(raw);
  return result;
}

std::expected<void, DbError> exec(sqlite3* connection, const char* sql) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  return {};
}

// The rows of PRAGMA quick_check other than "ok", in order.
std::expected<std::vector<std::string>, DbError> quick_check(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  std::vector<std::string> findings;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    std::string row = text ? std::string(text, sqlite3_column_bytes(raw, 0)) : std::string();
    if (row != "ok") findings.push_back(utf8::lossy(row));
  }
  sqlite3_finalize(raw);
  // Heavy damage can break off the check with an error code instead of a row. The findings so far
  // are then dropped, and open_checked passes the error to damage_or_error, which still reports
  // corruption as damage.
  if (rc != SQLITE_DONE) return std::unexpected(last_error(connection));
  return findings;
}

OpenReport empty_report(const std::filesystem::path& path) {
  return {path_text(path), {}, {}, {}};
}

}  // namespace

std::string DbError::text() const {
  switch (kind) {
    case Kind::NotOpen:
      return "database is not open";
    case Kind::Sqlite:
      return fmt::format("sqlite error: {}", message);
    case Kind::Io:
      return fmt::format("io error: {}", message);
    case Kind::Migration:
      return fmt::format("migration error: {}", message);
  }
  return message;
}

DbError last_error(sqlite3* connection) {
  // DbError::sqlite cuts the primary code out of the extended one: 267 (SQLITE_CORRUPT_VTAB) &
  // 0xff gives 11, SQLITE_CORRUPT. Call this before anything else runs on the connection, as later
  // calls can replace the code and message.
  const int code = sqlite3_extended_errcode(connection);
  return DbError::sqlite(code, sqlite3_errmsg(connection));
}

void ConnectionCloser::operator()(sqlite3* connection) const {
  // close_v2 defers the close until stray statements are finalized instead of failing.
  sqlite3_close_v2(connection);
}

nlohmann::json to_json(const OpenReport& report) {
  nlohmann::json recovery = nullptr;
  if (report.recovery) {
    auto tables = nlohmann::json::array();
    for (const auto& t : report.recovery->tables) {
      tables.push_back({{"name", t.name},
                        {"rowsRestored", t.rows_restored},
                        {"error", t.error ? nlohmann::json(*t.error) : nlohmann::json(nullptr)}});
    }
    recovery = {{"reasons", report.recovery->reasons},
                {"quarantinedPath", report.recovery->quarantined_path},
                {"tables", std::move(tables)}};
  }
  auto legacy = nlohmann::json::array();
  for (const auto& e : report.legacy_errors) legacy.push_back({{"id", e.id}, {"error", e.error}});
  return {{"path", report.path},
          {"recovery", std::move(recovery)},
          {"appliedMigrations", report.applied_migrations},
          {"legacyErrors", std::move(legacy)}};
}

// The distinction decides what happens to the file: open_database moves it away for damage and
// leaves it in place for other errors, such as a locked file. The test uses the primary code, so
// extended forms of corruption count too; statement-layer errors carry code 0 and pass through as
// errors.
OpenOutcome damage_or_error(DbError error) {
  if (error.kind == DbError::Kind::Sqlite &&
      (error.code == SQLITE_CORRUPT || error.code == SQLITE_NOTADB)) {
    return Damaged{{error.text()}};
  }
  return error;
}

// The database and its side files hold what the user typed: the owner's alone. SQLite gives the
// -wal and -shm files it creates the mode of the database file, so that file is made (or set) 0600
// before the open; side files left by an earlier run are set too. Failures are left to the open.
void make_database_files_owner_only(const std::filesystem::path& path) {
  if (!path.is_absolute()) return;  // ":memory:" and URIs name no file of ours here
  (void)platform::make_owner_only_file(path);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path side = path;
    side += suffix;
    std::error_code ec;
    // symlink_status does not follow links, so a side path that is a symbolic link is no regular
    // file here and its target keeps its mode. A missing file is skipped the same way.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(side, ec))) {
      std::filesystem::permissions(
          side, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
          std::filesystem::perm_options::replace, ec);
    }
  }
}

OpenOutcome open_checked(const std::filesystem::path& path) {
  make_database_files_owner_only(path);
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before rc is looked at, because sqlite3_open_v2 normally gives back a handle
  // even when it fails, and that handle has to be closed as well.
  Connection connection(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return damage_or_error(DbError::sqlite(rc, sqlite3_errstr(rc)));
    return damage_or_error(last_error(raw));
  }
  sqlite3_extended_result_codes(raw, 1);
  auto setup = [&]() -> std::expected<std::vector<std::string>, DbError> {
    // Set first, so that the statements below can wait up to 5000 ms for another process's lock
    // instead of failing at once.
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(last_error(raw));
    if (auto r = query_first_row(raw, "PRAGMA journal_mode = WAL"); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = exec(raw, "PRAGMA synchronous = NORMAL"); !r) return std::unexpected(r.error());
    // Foreign key enforcement belongs to the connection, not to the file, so it has to be switched
    // on at every open.
    if (auto r = exec(raw, "PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
    return quick_check(raw);
  };
  auto findings = setup();
  if (!findings) return damage_or_error(std::move(findings.error()));
  if (!findings->empty()) return Damaged{std::move(*findings)};
  return connection;
}

std::expected<void, DbError> checkpoint_truncate(sqlite3* connection) {
  return query_first_row(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

std::expected<OpenReport, DbError> open_database(
    Db& db, const std::filesystem::path& path, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy) {
  auto locked = db.lock();
  auto& slot = locked.slot();
  // The same path again is answered without running the given migrations. Paths are compared as
  // written, without resolving links.
  if (slot && slot->path == path) return empty_report(path);
  if (slot) {
    // The old database leaves the slot before anything below can fail, and its connection closes
    // at the end of this block, after the checkpoint.
    OpenDatabase previous = std::move(*slot);
    slot.reset();
    (void)checkpoint_truncate(previous.connection.get());
  }

  if (path.has_parent_path()) {
    if (auto made = platform::create_owner_only_folders(path.parent_path()); !made) {
      return std::unexpected(DbError::io(made.error().message()));
    }
  }

  // SQLite would only say that it cannot open "the database file"; the user is told which, and why.
  if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
    return std::unexpected(
        DbError::io(fmt::format("{} is a folder, not a database file", path.string())));
  }

  std::optional<RecoveryReport> recovery;
  std::optional<std::filesystem::path> quarantined;
  auto first = open_checked(path);
  if (auto* error = std::get_if<DbError>(&first)) return std::unexpected(std::move(*error));
  if (auto* damaged = std::get_if<Damaged>(&first)) {
    // open_checked closed its own connection when it returned Damaged, so no handle of this call
    // is open on the file while it is renamed.
    auto moved = quarantine_database(path);
    if (!moved) return std::unexpected(std::move(moved.error()));
    quarantined = *moved;
    auto second = open_checked(path);
    if (auto* again = std::get_if<Damaged>(&second)) {
      return std::unexpected(DbError::migration(fmt::format(
          "could not create a fresh database after quarantine: {}", join(again->reasons, "; "))));
    }
    if (auto* error = std::get_if<DbError>(&second)) {
      return std::unexpected(DbError::migration(
          fmt::format("could not create a fresh database after quarantine: {}", error->text())));
    }
    // The reasons must be moved out before the next assignment: damaged points into first, which
    // is about to be overwritten. The tables are filled in after the migrations.
    recovery = RecoveryReport{std::move(damaged->reasons), path_text(*quarantined), {}};
    first = std::move(second);
  }
  Connection connection = std::move(std::get<Connection>(first));

  auto applied = apply_migrations(connection.get(), migrations, legacy);
  if (!applied) return std::unexpected(std::move(applied.error()));

  if (recovery) {
    auto log = log::target(kLogTarget);
    // A failed restore does not fail the open. The user gets the fresh database, the report keeps
    // an empty table list and the quarantined file stays on disk.
    auto tables = restore_from_quarantine(connection.get(), *quarantined);
    if (tables) {
      recovery->tables = std::move(*tables);
    } else {
      log->warn("[db] restore from quarantined file failed: {}", tables.error().text());
    }
    std::uint64_t rows = 0;
    for (const auto& t : recovery->tables) rows += t.rows_restored;
    log->warn("[db] rebuilt database; restored {} rows across {} tables", rows,
              recovery->tables.size());
  }

  log::target(kLogTarget)->info("[db] opened {}", path.string());
  slot = OpenDatabase{path, std::move(connection)};
  return OpenReport{path_text(path), std::move(recovery), std::move(applied->applied),
                    std::move(applied->legacy_errors)};
}

std::expected<OpenReport, std::string> db_open_blocking(
    Db& db, bool dev_mode, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy) {
  auto home = config::zelto_home_dir(dev_mode);
  if (!home) return std::unexpected(home.error());
  auto report = open_database(db, *home / "zelto-v2.db", migrations, legacy);
  if (!report) return std::unexpected(report.error().text());
  return std::move(*report);
}

void checkpoint_on_close(Db& db) {
  auto locked = db.lock();
  auto& slot = locked.slot();
  if (!slot) return;
  // locked lives until the function returns, so no other caller can open the database while the
  // checkpoint and the close run.
  OpenDatabase open = std::move(*slot);
  slot.reset();
  auto log = log::target(kLogTarget);
  sqlite3* connection = open.connection.get();
  if (!sqlite3_get_autocommit(connection)) {
    // Work begun with BEGIN and never ended is rolled back by the close; say so, it is lost.
    log->warn("[db] closing with an open transaction; its uncommitted changes are rolled back");
  }
  if (auto r = checkpoint_truncate(connection); !r) {
    // Committed changes that the checkpoint did not copy remain in the -wal file, where SQLite
    // finds them at the next open, so closing goes on.
    log->warn("[db] checkpoint on close failed: {}", r.error().text());
  }
  log->info("[db] closed {}", open.path.string());
  open.connection.reset();
}

std::int64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string path_text(const std::filesystem::path& path) {
  return utf8::lossy(path.native());
}

}  // namespace zelto::db
