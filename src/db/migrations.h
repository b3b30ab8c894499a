#pragma once
// The front end's schema, sent as an ordered list of migrations with every open: each is applied
// once and recorded with the checksum of its SQL, so that a shipped migration cannot be edited.
// Legacy migrations read the older database file and never stop the open.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/mod.h"

namespace zelto::db {

struct Migration {
  std::string id;
  std::string sql;
  bool uses_legacy = false;
};

// A migration as the front end sends it: {id, sql, usesLegacy?} (other keys ignored) or
// [id, sql, usesLegacy?]. The failure describes what is wrong with the value.
std::expected<Migration, std::string> parse_migration(const nlohmann::json& value);

struct AppliedMigrations {
  std::vector<std::string> applied;
  std::vector<LegacyMigrationError> legacy_errors;
};

std::expected<AppliedMigrations, DbError> apply_migrations(
    sqlite3* connection, const std::vector<Migration>& migrations,
    const std::optional<std::filesystem::path>& legacy);

std::expected<void, DbError> record_migration(sqlite3* connection, const std::string& id,
                                              const std::string& checksum);

// Prepares `sql` (exactly one parameter), binds `text` as parameter 1 and runs it.
std::expected<void, DbError> execute_with_text_param(sqlite3* connection, const char* sql,
                                                     std::string_view text);

// Runs every statement of `sql` in turn.
std::expected<void, DbError> execute_batch(sqlite3* connection, const std::string& sql);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string migration_checksum(std::string_view sql);

}  // namespace zelto::db
