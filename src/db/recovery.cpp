/*
 * Moves a damaged database file aside and fills the freshly created one with the rows that can
 * still be read from it. restore_from_quarantine works on a connection whose main schema the
 * migrations have already built, and attaches the old file to it under the name damaged. SQLite
 * first copies table by table; tables it fails on get a second try from the raw pages, through
 * Salvage. Both ways run inside in_transaction, which takes out rows without a parent before it
 * commits, so one table's failure leaves the others alone. Full-text indexes are rebuilt last,
 * once the rows are in place.
 */
#include "src/db/recovery.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "platform/log.h"
#include "src/db/migrations.h"
#include "src/db/salvage.h"
#include "src/db/statements.h"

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
  // Counts the rows of the last INSERT, UPDATE or DELETE, so the SQL has to end in one. Rows
  // skipped by OR IGNORE do not count: 10 offered with 3 skipped give 7.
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
  // Example with a table that refers to itself and has no delete action: row 1 names the missing
  // parent 9, row 2 names 1 and row 3 names 2. The first round removes row 1, which orphans row 2,
  // and so on; the fourth round finds nothing and the result is 3.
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
      // A row that breaks two foreign keys is listed twice. Its second DELETE changes 0 rows, so
      // the row is counted once.
      round += static_cast<std::uint64_t>(*n);
    }
    // Orphans were found but none could be deleted; another round would find the same ones and the
    // loop would not end.
    if (round == 0) return removed;
    removed += round;
  }
}

// Inserts the rows read from the damaged file's pages, into the columns the fresh table still has;
// a column a row has no field for keeps its default. Gives the number inserted.
std::expected<std::uint64_t, DbError> insert_salvaged(sqlite3* connection, const std::string& table,
                                                      const SalvagedTable& from) {
  auto into = column_names(connection, "main", table);
  if (!into) return std::unexpected(into.error());
  std::vector<std::size_t> kept;  // positions in the damaged table's columns
  for (std::size_t i = 0; i < from.columns.size(); ++i) {
    if (std::find(into->begin(), into->end(), from.columns[i].name) != into->end())
      kept.push_back(i);
  }
  // SQLite does not rewrite old rows when a column is added, so rows of one table can differ in
  // length. With damaged columns a, b, c and a fresh table with a and c, kept is {0, 2}: a row of
  // 3 fields is inserted into a and c, a row of 2 fields into a alone.
  std::map<std::size_t, sqlite3_stmt*> statements;  // by the number of fields a row has
  // Runs on every return below, and before the map is destroyed, as it is declared after it.
  // Entries whose statement was not prepared are null, which sqlite3_finalize accepts.
  struct Finalize {
    std::map<std::size_t, sqlite3_stmt*>& all;
    ~Finalize() {
      for (auto& [n, s] : all) sqlite3_finalize(s);
    }
  } finalize{statements};
  std::uint64_t inserted = 0;
  for (const auto& row : from.rows) {
    auto& stmt = statements[row.fields.size()];
    std::vector<std::size_t> columns;
    for (std::size_t i : kept) {
      if (i < row.fields.size()) columns.push_back(i);
    }
    if (columns.empty()) continue;
    if (!stmt) {
      std::string names, marks;
      for (std::size_t i : columns) {
        if (!names.empty()) names += ", ", marks += ", ";
        names += quote_identifier(from.columns[i].name);
        marks += "?";
      }
      const std::string sql = fmt::format("INSERT OR IGNORE INTO main.{} ({}) VALUES ({})",
                                          quote_identifier(table), names, marks);
      if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(last_error(connection));
      }
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset; on a new
    // statement the reset does nothing.
    sqlite3_reset(stmt);
    std::vector<SqlValue> values;
    for (std::size_t i : columns) {
      // An INTEGER PRIMARY KEY column is stored as NULL in the record, as its value is the row's
      // key, so it is taken from the rowid.
      values.push_back(from.columns[i].rowid_alias ? SqlValue(row.rowid) : row.fields[i]);
    }
    if (auto bound = bind_params(stmt, values); !bound) return std::unexpected(bound.error());
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT)
      return std::unexpected(last_error(connection));
    if (rc == SQLITE_DONE) inserted += static_cast<std::uint64_t>(sqlite3_changes64(connection));
  }
  return inserted;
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

// A table the schema lacks gives an empty list, not an error, and restore_table relies on that to
// report 0 rows. The schema name goes into the SQL text as it is, so it has to be a fixed one like
// main or damaged.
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
  // For example zelto-v2.db becomes zelto-v2.db.corrupt-1700000000000 in the same folder, so the
  // move is a plain rename, and the time in milliseconds keeps it apart from earlier quarantined
  // files.
  const std::string name = fmt::format("{}.corrupt-{}", file_name, unix_millis());
  auto quarantined = path;
  quarantined.replace_filename(name);
  if (auto r = move_file(path, quarantined); !r) return std::unexpected(r.error());
  // SQLite looks for the log under the database's name plus -wal. The side files therefore take
  // the new name as well, and rows that had not reached the main file can still be read when the
  // quarantined file is attached.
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

namespace {

std::expected<void, DbError> defer_foreign_keys(sqlite3* connection) {
  return execute_batch(connection, "PRAGMA defer_foreign_keys = ON");
}

// One table's copy in one transaction: `copy` puts the rows in, then the rows whose foreign key
// finds no parent in the fresh file are taken out again, so that one such row does not cost the
// table (OR IGNORE does not cover foreign keys; they are checked at the commit instead).
std::expected<std::uint64_t, DbError> in_transaction(
    sqlite3* connection, const std::string& table,
    const std::function<std::expected<std::uint64_t, DbError>()>& copy) {
  if (auto r = execute_batch(connection, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
  auto work = [&]() -> std::expected<std::uint64_t, DbError> {
    auto inserted = copy();
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 0) return 0;
    auto orphans = drop_orphans(connection, table);
    if (!orphans) return std::unexpected(orphans.error());
    if (*orphans > 0) {
      log::target(kLogTarget)
          ->warn("[db] left out {} rows of {} whose parent row is missing", *orphans, table);
    }
    return *inserted - *orphans;
  };
  auto count = work();
  if (count) {
    // The deferred foreign keys are checked here. A violation that drop_orphans could not remove
    // makes COMMIT fail and leaves the transaction open, which the block below then ends.
    if (auto r = execute_batch(connection, "COMMIT"); !r) count = std::unexpected(r.error());
  }
  // After some errors SQLite rolls back by itself and autocommit is on again; a further ROLLBACK
  // would then have nothing to end.
  if (!count && !sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return count;
}

}  // namespace

std::expected<std::uint64_t, DbError> restore_table(sqlite3* connection, const std::string& table) {
  return in_transaction(connection, table, [&]() -> std::expected<std::uint64_t, DbError> {
    auto from = column_names(connection, "damaged", table);
    if (!from) return std::unexpected(from.error());
    if (from->empty()) return 0;
    auto into = column_names(connection, "main", table);
    if (!into) return std::unexpected(into.error());
    std::string columns;
    // Columns are matched by name, in the fresh table's order, and the one list serves both INSERT
    // and SELECT. If the old table has id, title, color and the new one id, color, pinned, the
    // copy covers id and color, and pinned gets its default.
    for (const auto& c : *into) {
      if (std::find(from->begin(), from->end(), c) == from->end()) continue;
      if (!columns.empty()) columns += ", ";
      columns += quote_identifier(c);
    }
    if (columns.empty()) return 0;
    if (auto r = defer_foreign_keys(connection); !r) return std::unexpected(r.error());
    const std::string quoted = quote_identifier(table);
    // NOT INDEXED makes SQLite read the table itself, so a broken index does not affect the read.
    // A read error part way fails the whole statement, the transaction is rolled back, and the
    // table goes to the page route.
    auto inserted = changes_of(
        connection, fmt::format("INSERT OR IGNORE INTO main.{} ({}) SELECT {} FROM damaged.{} "
                                "NOT INDEXED",
                                quoted, columns, columns, quoted));
    if (!inserted) return std::unexpected(inserted.error());
    return static_cast<std::uint64_t>(*inserted);
  });
}

std::expected<std::uint64_t, DbError> restore_salvaged_table(sqlite3* connection,
                                                             const std::string& table,
                                                             const SalvagedTable& from) {
  return in_transaction(connection, table, [&]() -> std::expected<std::uint64_t, DbError> {
    if (auto r = defer_foreign_keys(connection); !r) return std::unexpected(r.error());
    return insert_salvaged(connection, table, from);
  });
}

std::expected<void, DbError> rebuild_fulltext_indexes(sqlite3* connection) {
  auto names = list_names(connection,
                          "SELECT name FROM main.sqlite_master WHERE type = 'table' AND sql LIKE "
                          "'CREATE VIRTUAL TABLE%USING fts5%'");
  if (!names) return std::unexpected(names.error());
  // In FTS5, inserting 'rebuild' into the column named like the table builds the index anew from
  // its content. A failure costs that one index and is logged; the rows are already restored.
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

namespace {

// The tables of the fresh schema that a restore fills: ordinary tables in creation order, without
// the migrations' record, virtual tables and their shadow tables.
std::expected<std::vector<std::string>, DbError> tables_to_restore(sqlite3* connection) {
  auto virtual_tables = list_names(connection,
                                   "SELECT name FROM main.sqlite_master WHERE type = 'table' "
                                   "AND sql LIKE 'CREATE VIRTUAL TABLE%'");
  if (!virtual_tables) return std::unexpected(virtual_tables.error());
  // Creation order matters: a child table copied before its parent would lose its rows to
  // drop_orphans. The fresh file already has its own record of the migrations applied to it, so
  // the old one is not copied over it.
  auto tables = list_names(connection,
                           "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name "
                           "NOT LIKE 'sqlite_%' AND name != 'schema_migrations' ORDER BY rowid");
  if (!tables) return std::unexpected(tables.error());
  std::erase_if(*tables, [&](const std::string& table) {
    return std::any_of(virtual_tables->begin(), virtual_tables->end(), [&](const std::string& v) {
      // For a virtual table notes_fts this drops notes_fts itself and shadow tables such as
      // notes_fts_data. An ordinary table whose name begins with notes_fts_ is left out as well.
      return table == v || starts_with(table, v + "_");
    });
  });
  return tables;
}

// The pages of the damaged file read once, when a table first needs them; the fresh schema gives
// the shapes of the tables whose declaration the file itself lost.
class Salvage {
 public:
  Salvage(sqlite3* connection, std::filesystem::path file)
      : connection_(connection), file_(std::move(file)) {}
  // Gives null for a table with no entry. The pointer refers into tables_ and stays valid as long
  // as this object lives, because the map is filled once and not changed after.
  const SalvagedTable* table(const std::string& name) {
    if (!tables_) {
      std::map<std::string, std::vector<SalvagedColumn>> shapes;
      if (auto names = tables_to_restore(connection_)) {
        for (const auto& n : *names) {
          auto sql =
              list_names(connection_, fmt::format("SELECT sql FROM main.sqlite_master WHERE type = "
                                                  "'table' AND name = '{}'",
                                                  replace_quotes(n)));
          if (!sql || sql->empty()) continue;
          if (auto columns = columns_of(sql->front())) shapes[n] = std::move(*columns);
        }
      }
      tables_ = salvage_tables(file_, shapes);
    }
    auto it = tables_->find(name);
    return it == tables_->end() ? nullptr : &it->second;
  }

 private:
  static std::string replace_quotes(const std::string& name) {
    std::string out;
    for (char c : name) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out;
  }
  sqlite3* connection_;
  std::filesystem::path file_;
  std::optional<std::map<std::string, SalvagedTable>> tables_;
};

}  // namespace

std::expected<std::vector<TableRecovery>, DbError> restore_from_quarantine(
    sqlite3* connection, const std::filesystem::path& quarantined) {
  auto log = log::target(kLogTarget);
  const auto attached =
      execute_with_text_param(connection, "ATTACH DATABASE ?1 AS damaged", path_text(quarantined));
  // True while no schema named damaged is attached. detach sets it before it tries, so a second
  // call has no effect.
  bool detached = !attached;
  auto detach = [&] {
    if (std::exchange(detached, true)) return;
    if (sqlite3_exec(connection, "DETACH DATABASE damaged", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      log->warn("[db] could not detach damaged database: {}", sqlite3_errmsg(connection));
    }
  };
  auto tables = tables_to_restore(connection);
  if (!tables) {
    detach();
    return std::unexpected(attached ? tables.error() : attached.error());
  }
  // SQLite copies each table it can read whole. A failure can leave the attached schema marked as
  // damaged for every later statement, so the file is attached anew after one; what SQLite could
  // not copy comes from the surviving pages.
  std::vector<TableRecovery> out;
  std::vector<std::size_t> unread;
  for (const auto& table : *tables) {
    // SQLite copies a table only while the file is attached. If attaching anew failed, the table
    // is recorded as corrupt; if the first attach failed, with that error. Both send it to the
    // page route.
    std::expected<std::uint64_t, DbError> count =
        detached
            ? std::expected<std::uint64_t, DbError>(std::unexpected(
                  attached ? DbError::sqlite(SQLITE_CORRUPT, "database disk image is malformed")
                           : attached.error()))
            : restore_table(connection, table);
    if (count) {
      out.push_back({table, *count, std::nullopt});
      continue;
    }
    const std::string text = count.error().text();
    log->warn("[db] could not restore table {}: {}", table, text);
    out.push_back({table, 0, text});
    unread.push_back(out.size() - 1);
    // in_transaction has ended its transaction by now, and that has to come first: SQLite does not
    // detach a database that a transaction still uses.
    detach();
    detached = !execute_with_text_param(connection, "ATTACH DATABASE ?1 AS damaged",
                                        path_text(quarantined));
  }
  detach();
  std::uint64_t salvaged = 0;
  Salvage salvage(connection, quarantined);
  for (std::size_t i : unread) {
    auto& entry = out[i];
    const SalvagedTable* found = salvage.table(entry.name);
    if (!found) continue;
    if (auto count = restore_salvaged_table(connection, entry.name, *found)) {
      // The entry's error stays set even when rows come back, so the report still shows that
      // SQLite could not copy the table whole.
      entry.rows_restored = *count;
      salvaged += *count;
      log->warn("[db] read {} rows of {} from the pages that survive", *count, entry.name);
    } else {
      log->warn("[db] could not restore the surviving rows of {}: {}", entry.name,
                count.error().text());
    }
  }
  // A file SQLite cannot open at all, and whose pages give nothing either: the restore failed.
  if (!attached && salvaged == 0) return std::unexpected(attached.error());
  if (auto r = rebuild_fulltext_indexes(connection); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace zelto::db
