#pragma once
// A damaged database file is not repaired in place: it is moved aside with its WAL side files, a
// fresh file takes its place and receives the migrations, and then every ordinary table of the new
// schema gets whatever rows can still be read from the moved file. Full-text indexes are rebuilt
// last. The moved file stays on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "src/db/mod.h"
#include "src/db/salvage.h"

namespace zelto::db {

// Moves the file (and its "-wal" and "-shm" files when present) to "{name}.corrupt-{unix_millis}".
std::expected<std::filesystem::path, DbError> quarantine_database(
    const std::filesystem::path& path);

// Attaches the moved file as `damaged` and copies every ordinary table; a failure here means the
// restore as a whole failed (a table that fails alone is listed with its error instead). A table
// SQLite cannot read whole, or every table when the file cannot be attached, gets the rows that
// its surviving pages hold; it is still listed with the error.
std::expected<std::vector<TableRecovery>, DbError> restore_from_quarantine(
    sqlite3* connection, const std::filesystem::path& quarantined);

// Copies the readable rows of one table from `damaged` into `main` in one transaction. Rows whose
// foreign key finds no parent in the fresh file are left out rather than failing the table.
std::expected<std::uint64_t, DbError> restore_table(sqlite3* connection, const std::string& table);

// Inserts rows read from the damaged file's pages (src/db/salvage.h) in one transaction, with the
// same treatment of rows whose parent is missing.
std::expected<std::uint64_t, DbError> restore_salvaged_table(sqlite3* connection,
                                                             const std::string& table,
                                                             const SalvagedTable& from);

std::expected<void, DbError> rebuild_fulltext_indexes(sqlite3* connection);

std::expected<std::vector<std::string>, DbError> column_names(sqlite3* connection,
                                                              const std::string& schema,
                                                              const std::string& table);

// "name" with every inner double quote doubled.
std::string quote_identifier(std::string_view name);

// The first column of every row of the query, as text.
std::expected<std::vector<std::string>, DbError> list_names(sqlite3* connection,
                                                            const std::string& query);

}  // namespace zelto::db
