/*
 * Brings a database up to date with an ordered list of migrations and remembers each by its id and
 * the SHA-256 of its SQL. `parse_migration` builds the entries from JSON; `apply_migrations` reads
 * the recorded ones once, then walks the list, skips those already recorded and stops at the first
 * error. An ordinary migration runs and is recorded in one transaction. A legacy one works on a
 * second, attached database, and its failure is collected in the result and does not stop the
 * walk. The connection must not be inside a transaction on entry, because BEGIN would then fail.
 */
#include "src/db/migrations.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include "platform/log.h"

namespace zelto::db {
namespace {

constexpr const char* kLogTarget = "zelto_lib::db::migrations";

// The text is part of every existing database file; keep it byte for byte.
constexpr const char* kCreateSchemaMigrations =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "             id TEXT PRIMARY KEY,\n"
    "             checksum TEXT NOT NULL,\n"
    "             applied_at INTEGER NOT NULL\n"
    "         )";

std::string type_name(const nlohmann::json& value) {
  return value.type_name();
}

// `what` names the field in the message: the number 5 for `id` gives "invalid type: number,
// expected a string for `id`".
std::expected<std::string, std::string> text_field(const nlohmann::json& value,
                                                   std::string_view what) {
  if (!value.is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string for {}", type_name(value), what));
  }
  return value.get<std::string>();
}

std::expected<std::map<std::string, std::string>, DbError> read_applied(sqlite3* connection) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT id, checksum FROM schema_migrations", -1, &raw,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  std::map<std::string, std::string> applied;
  int rc;
  // Reads the text before its length, so that the byte count belongs to the UTF-8 form. A null
  // column becomes an empty string.
  auto column = [&](int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
    return text ? std::string(text, sqlite3_column_bytes(raw, i)) : std::string();
  };
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) applied.emplace(column(0), column(1));
  sqlite3_finalize(raw);
  // The loop also ends on an error, and a partial map would make recorded migrations look new and
  // run again. So anything but SQLITE_DONE fails the whole read.
  if (rc != SQLITE_DONE) return std::unexpected(last_error(connection));
  return applied;
}

void rollback(sqlite3* connection) {
  // SQLite ends the transaction itself after some errors, such as a full disk. Autocommit is then
  // on again, and a ROLLBACK would only fail.
  if (!sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// BEGIN DEFERRED; the work; COMMIT. Any failure rolls back and is the result.
template <class Work>
std::expected<void, DbError> in_transaction(sqlite3* connection, Work work) {
  // If BEGIN fails, no transaction was started here, so the function returns without a rollback.
  if (auto r = execute_batch(connection, "BEGIN DEFERRED"); !r) return r;
  auto r = work();
  // COMMIT can fail too, for instance on a deferred foreign key, and may leave the transaction
  // open. The next line covers that case as well as a failure of the work.
  if (r) r = execute_batch(connection, "COMMIT");
  if (!r) rollback(connection);
  return r;
}

// Legacy steps of one migration: never fail the open; the caller records the migration after.
void run_legacy(sqlite3* connection, const Migration& migration,
                const std::optional<std::filesystem::path>& legacy,
                std::vector<LegacyMigrationError>& errors) {
  auto log = log::target(kLogTarget);
  std::error_code ec;
  // With the error code the check does not throw, and a path that cannot be examined counts as
  // absent.
  if (!legacy || !std::filesystem::exists(*legacy, ec)) {
    log->info("[db] no legacy database; skipping migration {}", migration.id);
    // This is no error, and the caller still records the migration. It will not run later, even if
    // a legacy database turns up by then.
    return;
  }
  std::expected<void, DbError> outcome =
      execute_with_text_param(connection, "ATTACH DATABASE ?1 AS legacy", path_text(*legacy));
  if (outcome) {
    outcome = in_transaction(connection, [&] { return execute_batch(connection, migration.sql); });
    // Runs after success and failure alike, outside the transaction. If the name `legacy` stayed
    // in use, the ATTACH of the next legacy migration would fail. A failed detach is only logged
    // and does not change the outcome.
    if (sqlite3_exec(connection, "DETACH DATABASE legacy", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      log->warn("[db] could not detach legacy database: {}", sqlite3_errmsg(connection));
    }
  }
  if (!outcome) {
    const std::string text = outcome.error().text();
    log->warn("[db] legacy migration {} failed: {}", migration.id, text);
    errors.push_back({migration.id, text});
  }
}

}  // namespace

// Takes an object such as {"id": "a", "sql": "..."} or an array such as ["a", "...", true].
// Without `usesLegacy` the field keeps the default of Migration. Unknown keys of an object are
// ignored.
std::expected<Migration, std::string> parse_migration(const nlohmann::json& value) {
  Migration m;
  if (value.is_object()) {
    auto id = value.find("id");
    if (id == value.end()) return std::unexpected(std::string("missing field `id`"));
    // Both keys are looked up before either type is checked, so {"id": 5} is reported as missing
    // `sql`, not as a wrong type.
    auto sql = value.find("sql");
    if (sql == value.end()) return std::unexpected(std::string("missing field `sql`"));
    auto id_text = text_field(*id, "`id`");
    if (!id_text) return std::unexpected(id_text.error());
    auto sql_text = text_field(*sql, "`sql`");
    if (!sql_text) return std::unexpected(sql_text.error());
    m.id = std::move(*id_text);
    m.sql = std::move(*sql_text);
    if (auto legacy = value.find("usesLegacy"); legacy != value.end()) {
      // The key may be left out, but a null is not a boolean and is refused.
      if (!legacy->is_boolean()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a boolean for `usesLegacy`",
                                           type_name(*legacy)));
      }
      m.uses_legacy = legacy->get<bool>();
    }
    return m;
  }
  if (value.is_array()) {
    // The length is checked before any element is read, because indexing a constant JSON array
    // past its end is undefined.
    if (value.size() < 2 || value.size() > 3) {
      return std::unexpected(
          fmt::format("invalid length {}, expected a migration of 2 or 3 elements", value.size()));
    }
    auto id_text = text_field(value[0], "`id`");
    if (!id_text) return std::unexpected(id_text.error());
    auto sql_text = text_field(value[1], "`sql`");
    if (!sql_text) return std::unexpected(sql_text.error());
    m.id = std::move(*id_text);
    m.sql = std::move(*sql_text);
    if (value.size() == 3) {
      if (!value[2].is_boolean()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a boolean for `usesLegacy`",
                                           type_name(value[2])));
      }
      m.uses_legacy = value[2].get<bool>();
    }
    return m;
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected a migration object or array", type_name(value)));
}

// Hashes the exact bytes of the SQL, so even a changed space or line break gives another checksum.
std::string migration_checksum(std::string_view sql) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sql.data()), sql.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  // Two digits per byte, high half first: 0xaf gives "a" and then "f", 64 characters in all. They
  // must stay lower case, as stored checksums are compared as text.
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// Runs every statement in `sql` and discards any rows. Statements before a failing one keep their
// effect unless the caller has opened a transaction, as `in_transaction` does.
std::expected<void, DbError> execute_batch(sqlite3* connection, const std::string& sql) {
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  return {};
}

std::expected<void, DbError> execute_with_text_param(sqlite3* connection, const char* sql,
                                                     std::string_view text) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  std::expected<void, DbError> result;
  const int needed = sqlite3_bind_parameter_count(raw);
  if (needed != 1) {
    // Only statements with exactly one parameter are accepted. One without any ends here with "Got
    // 1, needed 0".
    result = std::unexpected(DbError::statement(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", 1, needed)));
  } else if (sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT) != SQLITE_OK) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so `text` need not end in a zero byte or
    // outlive the call.
    result = std::unexpected(last_error(connection));
  } else {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      result = std::unexpected(
          DbError::statement("Execute returned results - did you mean to call query?"));
    } else if (rc != SQLITE_DONE) {
      result = std::unexpected(last_error(connection));
    }
  }
  // The one exit for every outcome after preparation. The error was stored in `result` before this
  // point, so finalizing cannot replace it.
  sqlite3_finalize(raw);
  return result;
}

// A plain INSERT on the primary key: recording an id a second time fails and leaves the stored
// checksum as it was.
std::expected<void, DbError> record_migration(sqlite3* connection, const std::string& id,
                                              const std::string& checksum) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection,
                         "INSERT INTO schema_migrations (id, checksum, applied_at) VALUES "
                         "(?1, ?2, ?3)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  sqlite3_bind_text(raw, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, checksum.data(), static_cast<int>(checksum.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 3, unix_millis());
  const int rc = sqlite3_step(raw);
  std::expected<void, DbError> result;
  if (rc != SQLITE_DONE) result = std::unexpected(last_error(connection));
  sqlite3_finalize(raw);
  return result;
}

std::expected<AppliedMigrations, DbError> apply_migrations(
    sqlite3* connection, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy) {
  // Creating the table first means that `read_applied` finds it in a new file too, where it
  // returns an empty map.
  if (auto r = execute_batch(connection, kCreateSchemaMigrations); !r) {
    return std::unexpected(r.error());
  }
  auto stored = read_applied(connection);
  if (!stored) return std::unexpected(stored.error());

  auto log = log::target(kLogTarget);
  std::set<std::string> seen;
  AppliedMigrations out;
  for (const auto& m : migrations) {
    // Checked before the stored ids, so a repeated id is an error even if it was applied long ago.
    // With the ids a, b, a in a new file, a and b are already committed when the error is
    // returned.
    if (!seen.insert(m.id).second) {
      return std::unexpected(
          DbError::migration(fmt::format("duplicate migration id in code: {}", m.id)));
    }
    const std::string checksum = migration_checksum(m.sql);
    if (auto it = stored->find(m.id); it != stored->end()) {
      // An edited migration would leave old and new databases with different schemas under the
      // same id, so it stops the run. Stored ids that the list does not contain are not looked at.
      if (it->second != checksum) {
        return std::unexpected(DbError::migration(fmt::format(
            "checksum mismatch for {}: database has {}, code has {}. Shipped migrations must not "
            "be edited; add a new one instead.",
            m.id, it->second, checksum)));
      }
      continue;
    }
    if (!m.uses_legacy) {
      // The SQL and its record commit together, so a crash between them leaves neither and the
      // migration runs again next time. `m.sql` must not contain a BEGIN of its own, which SQLite
      // refuses inside a transaction.
      auto r = in_transaction(connection, [&]() -> std::expected<void, DbError> {
        if (auto run = execute_batch(connection, m.sql); !run) return run;
        return record_migration(connection, m.id, checksum);
      });
      if (!r) return std::unexpected(r.error());
    } else {
      run_legacy(connection, m, legacy, out.legacy_errors);
      // Reached whether the legacy step ran, was skipped or failed, so a failed one is not tried
      // again at the next start. Only `legacy_errors` tells the caller about the failure.
      if (auto r = record_migration(connection, m.id, checksum); !r) {
        return std::unexpected(r.error());
      }
    }
    log->info("[db] applied migration {}", m.id);
    // Lists what was recorded in this call, including legacy migrations that were skipped or
    // failed. Those already stored are left out.
    out.applied.push_back(m.id);
  }
  return out;
}

}  // namespace zelto::db
