#pragma once
// One statement of the front end's own SQL: the record that arrives as JSON, its parameters as SQL
// values bound by position, executing it into an ExecuteResult, and turning a query's rows into
// JSON objects. The caller holds the Db lock for the whole call; nothing is cached between calls.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "src/db/mod.h"

struct sqlite3_stmt;

namespace zelto::db {

struct Statement {
  std::string sql;
  std::vector<nlohmann::json> params;
};

// {sql, params?} (other keys ignored) or [sql, params?]; params, when present, must be an array.
std::expected<Statement, std::string> parse_statement(const nlohmann::json& value);

struct Blob {
  std::vector<unsigned char> bytes;
};
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

std::vector<SqlValue> json_params_to_values(const std::vector<nlohmann::json>& params);

// Compact JSON, keys in byte order.
std::string json_to_text(const nlohmann::json& value);

struct ExecuteResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};
nlohmann::json to_json(const ExecuteResult& result);

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const;
};
using PreparedStatement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Compiles exactly one statement; text after it may only be blanks, comments and semicolons.
std::expected<PreparedStatement, DbError> prepare_single(sqlite3* connection,
                                                         const std::string& sql);

std::expected<void, DbError> bind_params(sqlite3_stmt* statement,
                                         const std::vector<SqlValue>& values);

std::expected<ExecuteResult, DbError> execute_statement(sqlite3* connection,
                                                        const Statement& statement);

std::expected<std::vector<nlohmann::json>, DbError> select_rows(sqlite3* connection,
                                                                const Statement& statement);

// The current row as an object keyed by the column names (the rightmost of equal names wins).
nlohmann::json row_to_json(sqlite3_stmt* statement, const std::vector<std::string>& names);

}  // namespace zelto::db
