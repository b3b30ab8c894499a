#include "src/db/recovery.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <system_error>

#include "platform/log.h"
#include "src/db/migrations.h"

namespace zelto::db {
namespace {

constexpr const char* kLogTarget = "zelto_lib::db::recovery";

std::expected<void, DbError> move_file(const std::filesystem::path& from,
                                       const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return std::unexpected(DbError::io(ec.message()));
  return {};
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  auto out = path;
  out += std::string(suffix);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::expected<std::int64_t, DbError> changes_of(sqlite3* connection, const std::string& sql) {
  if (auto r = execute_batch(connection, sql); !r) return std::unexpected(r.error());
  return sqlite3_changes64(connection);
}

// Row ids of `table` in the fresh file whose foreign key finds no parent row.
std::expected<std::vector<std::int64_t>, DbError> orphan_rowids(sqlite3* connection,
                                                                const std::string& table) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection,
                         "SELECT \"rowid\" FROM pragma_foreign_key_check(?1, 'main') WHERE "
                         "\"rowid\" IS NOT NULL",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  sqlite3_bind_text(raw, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<std::int64_t> rowids;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(raw, 0));
  sqlite3_finalize(raw);
  if (rc != SQLITE_DONE) return std::unexpected(last_error(connection));
  return rowids;
}

// Removes the rows of `table` whose foreign key points at no row of the fresh file, until none is
// left (a removed row may have been the parent of another). Gives the number removed. Rows of a
// WITHOUT ROWID table cannot be named this way; they stay and fail the commit.
std::expected<std::uint64_t, DbError> drop_orphans(sqlite3* connection, const std::string& table) {
  std::uint64_t removed = 0;
  for (;;) {
    auto rowids = orphan_rowids(connection, table);
    if (!rowids) return std::unexpected(rowids.error());
    if (rowids->empty()) return removed;
    std::uint64_t round = 0;
    for (const auto& rowid : *rowids) {
      auto n = changes_of(connection, fmt::format("DELETE FROM main.{} WHERE rowid = {}",
                                                  quote_identifier(table), rowid));
      if (!n) return std::unexpected(n.error());
      round += static_cast<std::uint64_t>(*n);
    }
    if (round == 0) return removed;
    removed += round;
  }
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::expected<std::vector<std::string>, DbError> list_names(sqlite3* connection,
                                                            const std::string& query) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, query.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    names.emplace_back(text ? std::string(text, sqlite3_column_bytes(raw, 0)) : std::string());
  }
  sqlite3_finalize(raw);
  if (rc != SQLITE_DONE) return std::unexpected(last_error(connection));
  return names;
}

std::expected<std::vector<std::string>, DbError> column_names(sqlite3* connection,
                                                              const std::string& schema,
                                                              const std::string& table) {
  // The schema goes in as the pragma's second argument: a schema written before the function's
  // name is not honoured by SQLite 3.40 and would list the columns of `main`'s table instead.
  const std::string sql = fmt::format("SELECT name FROM pragma_table_info(?1, '{}')", schema);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  sqlite3_bind_text(raw, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    names.emplace_back(text ? std::string(text, sqlite3_column_bytes(raw, 0)) : std::string());
  }
  sqlite3_finalize(raw);
  if (rc != SQLITE_DONE) return std::unexpected(last_error(connection));
  return names;
}

std::expected<std::filesystem::path, DbError> quarantine_database(
    const std::filesystem::path& path) {
  const std::string file_name = path.has_filename() ? path_text(path.filename()) : "database";
  const std::string name = fmt::format("{}.corrupt-{}", file_name, unix_millis());
  auto quarantined = path;
  quarantined.replace_filename(name);
  if (auto r = move_file(path, quarantined); !r) return std::unexpected(r.error());
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const auto side = with_suffix(path, suffix);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(side, ec))) continue;
    if (auto r = move_file(side, with_suffix(quarantined, suffix)); !r) {
      return std::unexpected(r.error());
    }
  }
  log::target(kLogTarget)
      ->warn("[db] quarantined damaged database {} -> {}", path.string(), quarantined.string());
  return quarantined;
}

std::expected<std::uint64_t, DbError> restore_table(sqlite3* connection, const std::string& table) {
  if (auto r = execute_batch(connection, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  auto work = [&]() -> std::expected<std::uint64_t, DbError> {
    auto from = column_names(connection, "damaged", table);
    if (!from) return std::unexpected(from.error());
    if (from->empty()) return 0;
    auto into = column_names(connection, "main", table);
    if (!into) return std::unexpected(into.error());
    std::string columns;
    for (const auto& c : *into) {
      if (std::find(from->begin(), from->end(), c) == from->end()) continue;
      if (!columns.empty()) columns += ", ";
      columns += quote_identifier(c);
    }
    if (columns.empty()) return 0;
    // OR IGNORE does not cover foreign keys: check them at the commit instead, after the rows
    // without a parent have been taken out again, so that one such row does not cost the table.
    if (auto r = execute_batch(connection, "PRAGMA defer_foreign_keys = ON"); !r) {
      return std::unexpected(r.error());
    }
    const std::string quoted = quote_identifier(table);
    auto inserted = changes_of(
        connection, fmt::format("INSERT OR IGNORE INTO main.{} ({}) SELECT {} FROM damaged.{} "
                                "NOT INDEXED",
                                quoted, columns, columns, quoted));
    if (!inserted) return std::unexpected(inserted.error());
    auto orphans = drop_orphans(connection, table);
    if (!orphans) return std::unexpected(orphans.error());
    if (*orphans > 0) {
      log::target(kLogTarget)
          ->warn("[db] left out {} rows of {} whose parent row is missing", *orphans, table);
    }
    return static_cast<std::uint64_t>(*inserted) - *orphans;
  };
  auto count = work();
  if (count) {
    if (auto r = execute_batch(connection, "COMMIT"); !r) count = std::unexpected(r.error());
  }
  if (!count && !sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return count;
}

std::expected<void, DbError> rebuild_fulltext_indexes(sqlite3* connection) {
  auto names = list_names(connection,
                          "SELECT name FROM main.sqlite_master WHERE type = 'table' AND sql LIKE "
                          "'CREATE VIRTUAL TABLE%USING fts5%'");
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    const std::string quoted = quote_identifier(name);
    if (auto r = execute_batch(
            connection, fmt::format("INSERT INTO {}({}) VALUES ('rebuild')", quoted, quoted));
        !r) {
      log::target(kLogTarget)
          ->warn("[db] could not rebuild full-text index {}: {}", name, r.error().message);
    }
  }
  return {};
}

std::expected<std::vector<TableRecovery>, DbError> restore_from_quarantine(
    sqlite3* connection, const std::filesystem::path& quarantined) {
  if (auto r = execute_with_text_param(connection, "ATTACH DATABASE ?1 AS damaged",
                                       path_text(quarantined));
      !r) {
    return std::unexpected(r.error());
  }
  auto log = log::target(kLogTarget);
  auto work = [&]() -> std::expected<std::vector<TableRecovery>, DbError> {
    auto virtual_tables = list_names(connection,
                                     "SELECT name FROM main.sqlite_master WHERE type = 'table' "
                                     "AND sql LIKE 'CREATE VIRTUAL TABLE%'");
    if (!virtual_tables) return std::unexpected(virtual_tables.error());
    auto tables = list_names(connection,
                             "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name "
                             "NOT LIKE 'sqlite_%' AND name != 'schema_migrations' ORDER BY rowid");
    if (!tables) return std::unexpected(tables.error());
    std::vector<TableRecovery> out;
    for (const auto& table : *tables) {
      bool skip = false;
      for (const auto& v : *virtual_tables) {
        if (table == v || starts_with(table, v + "_")) skip = true;
      }
      if (skip) continue;
      auto count = restore_table(connection, table);
      if (count) {
        out.push_back({table, *count, std::nullopt});
      } else {
        const std::string text = count.error().text();
        log->warn("[db] could not restore table {}: {}", table, text);
        out.push_back({table, 0, text});
      }
    }
    if (auto r = rebuild_fulltext_indexes(connection); !r) return std::unexpected(r.error());
    return out;
  };
  auto result = work();
  if (sqlite3_exec(connection, "DETACH DATABASE damaged", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log->warn("[db] could not detach damaged database: {}", sqlite3_errmsg(connection));
  }
  return result;
}

}  // namespace zelto::db
