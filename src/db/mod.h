#pragma once
// The local database kept for the front end: the managed state holding the one open connection, the
// error every database operation returns, the open sequence with its integrity check, and the
// checkpoint taken when the application closes. Migrations (migrations.h) and the recovery of a
// damaged file (recovery.h) run inside one call of open_database, under the state's lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace zelto::db {

struct DbError {
  enum class Kind { NotOpen, Sqlite, Io, Migration };
  Kind kind = Kind::Sqlite;
  // SQLite's primary and extended result code; 0 for failures of the statement layer above it.
  int code = 0;
  int extended_code = 0;
  // SQLite's or the statement layer's message, the system's message, or the migration text.
  std::string message;

  static DbError not_open() { return {Kind::NotOpen, 0, 0, {}}; }
  static DbError sqlite(int extended_code, std::string message) {
    return {Kind::Sqlite, extended_code & 0xff, extended_code, std::move(message)};
  }
  // A failure of the statement layer (wrong parameter count, a statement that returns rows, ...).
  static DbError statement(std::string message) { return {Kind::Sqlite, 0, 0, std::move(message)}; }
  static DbError io(std::string message) { return {Kind::Io, 0, 0, std::move(message)}; }
  static DbError migration(std::string message) {
    return {Kind::Migration, 0, 0, std::move(message)};
  }

  // The text the commands answer with: "database is not open", "sqlite error: {}", "io error: {}"
  // or "migration error: {}".
  std::string text() const;
};

// The last failure on a connection as a DbError.
DbError last_error(sqlite3* connection);

struct ConnectionCloser {
  void operator()(sqlite3* connection) const;
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct OpenDatabase {
  std::filesystem::path path;
  Connection connection;
};

// The managed state: one lock over the optional open database. Every user of the connection holds
// the lock for its whole work, so statements of different callers never interleave. A holder that
// fails with an exception releases the lock on the way out and the database stays usable.
class Db {
 public:
  class Locked {
   public:
    explicit Locked(Db& db) : lock_(db.mutex_), slot_(db.open_) {}
    std::optional<OpenDatabase>& slot() { return slot_; }
    // The open connection, or none.
    sqlite3* connection() const { return slot_ ? slot_->connection.get() : nullptr; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<OpenDatabase>& slot_;
  };

  Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  std::optional<OpenDatabase> open_;
};

// One failed legacy migration of this open.
struct LegacyMigrationError {
  std::string id;
  std::string error;
};

struct TableRecovery {
  std::string name;
  std::uint64_t rows_restored = 0;
  std::optional<std::string> error;
};

struct RecoveryReport {
  std::vector<std::string> reasons;
  std::string quarantined_path;
  std::vector<TableRecovery> tables;
};

struct OpenReport {
  std::string path;
  std::optional<RecoveryReport> recovery;
  std::vector<std::string> applied_migrations;
  std::vector<LegacyMigrationError> legacy_errors;
};

nlohmann::json to_json(const OpenReport& report);

struct Migration;  // migrations.h

// Opened: the connection; Damaged: the reasons (never empty); Failed: an error that is no damage.
struct Damaged {
  std::vector<std::string> reasons;
};
using OpenOutcome = std::variant<Connection, Damaged, DbError>;

// Opens (creating when missing) with the busy timeout, WAL, synchronous NORMAL and foreign keys ON,
// then runs the quick check.
OpenOutcome open_checked(const std::filesystem::path& path);

// SQLITE_CORRUPT and SQLITE_NOTADB are damage, with the error's text as the one reason.
OpenOutcome damage_or_error(DbError error);

// The whole open: same-path shortcut, closing a previous connection, integrity check, quarantine,
// migrations, restore. The lock is held throughout.
std::expected<OpenReport, DbError> open_database(
    Db& db, const std::filesystem::path& path, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy);

// open_database on `zelto-v2.db` in the data folder for the flag. The failure is the text for the
// front end ("Could not determine home directory" is passed on unchanged).
std::expected<OpenReport, std::string> db_open_blocking(
    Db& db, bool dev_mode, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy);

std::expected<void, DbError> checkpoint_truncate(sqlite3* connection);

// Takes the connection out, checkpoints it and closes it. Never fails; does nothing when closed.
void checkpoint_on_close(Db& db);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t unix_millis();

// The path as text for the front end: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace zelto::db
