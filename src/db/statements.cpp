/*
 * Runs one SQL statement given as JSON and turns what SQLite returns back into JSON.
 * parse_statement takes the request apart; execute_statement and select_rows each compile it with
 * prepare_single, convert and bind the parameters, and step it, the first for a change count and
 * the second for rows. Failures travel as the error side of std::expected. The error text, change
 * count and last rowid belong to the connection, not the statement, so they are read before
 * anything else runs on it.
 */
#include "src/db/statements.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace zelto::db {
namespace {

constexpr const char* kReturnedResults = "Execute returned results - did you mean to call query?";

// A compile failure: "{message} in {sql} at offset {n}" when SQLite points at the offending token
// of a plain syntax or name error, else the message alone.
DbError compile_error(sqlite3* connection, std::string_view sql) {
  DbError error = last_error(connection);
  // The offset counts bytes in the `sql` handed in, which for trailing text in prepare_single is
  // the remainder, not the whole string. It is negative when SQLite points at no token.
  const int offset = sqlite3_error_offset(connection);
  if (error.code == SQLITE_ERROR && offset >= 0) {
    error.message = fmt::format("{} in {} at offset {}", error.message, sql, offset);
  }
  return error;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  if (size == 0) return {};
  // The encoded length counts a closing NUL: three bytes need 5, and 4 remain after the resize.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string type_name(const nlohmann::json& value) {
  return value.type_name();
}

}  // namespace

void StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

// Takes an object with "sql" and optional "params", or the shorter array of the same two. The
// local pointers lead into `value`, so both forms share the type checks below. Without params the
// list stays empty; a params of null is refused, as it is not an array.
std::expected<Statement, std::string> parse_statement(const nlohmann::json& value) {
  Statement s;
  const nlohmann::json* sql = nullptr;
  const nlohmann::json* params = nullptr;
  if (value.is_object()) {
    auto it = value.find("sql");
    if (it == value.end()) return std::unexpected(std::string("missing field `sql`"));
    sql = &*it;
    if (auto p = value.find("params"); p != value.end()) params = &*p;
  } else if (value.is_array()) {
    if (value.empty() || value.size() > 2) {
      return std::unexpected(
          fmt::format("invalid length {}, expected a statement of 1 or 2 elements", value.size()));
    }
    sql = &value[0];
    if (value.size() == 2) params = &value[1];
  } else {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a statement object or array", type_name(value)));
  }
  if (!sql->is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string for `sql`", type_name(*sql)));
  }
  s.sql = sql->get<std::string>();
  if (params) {
    if (!params->is_array()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected a sequence for `params`", type_name(*params)));
    }
    s.params.assign(params->begin(), params->end());
  }
  return s;
}

// Compact, on one line. With `replace`, invalid UTF-8 inside a string becomes U+FFFD instead of
// making dump throw.
std::string json_to_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<SqlValue> json_params_to_values(const std::vector<nlohmann::json>& params) {
  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    switch (p.type()) {
      case nlohmann::json::value_t::null:
        values.emplace_back(std::monostate{});
        break;
      case nlohmann::json::value_t::boolean:
        values.emplace_back(std::int64_t{p.get<bool>() ? 1 : 0});
        break;
      case nlohmann::json::value_t::number_integer:
        values.emplace_back(p.get<std::int64_t>());
        break;
      // The JSON parser gives non-negative integers this type, so 5 arrives here and -5 above.
      // SQLite integers are signed 64-bit: 9223372036854775808, one past the largest, becomes a
      // double, and bigger values may be rounded.
      case nlohmann::json::value_t::number_unsigned: {
        const auto u = p.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          values.emplace_back(static_cast<std::int64_t>(u));
        } else {
          values.emplace_back(static_cast<double>(u));
        }
        break;
      }
      case nlohmann::json::value_t::number_float:
        values.emplace_back(p.get<double>());
        break;
      case nlohmann::json::value_t::string:
        values.emplace_back(p.get<std::string>());
        break;
      default:  // arrays, objects (and binary, which JSON text never yields)
        values.emplace_back(json_to_text(p));
        break;
    }
  }
  return values;
}

nlohmann::json to_json(const ExecuteResult& result) {
  return {{"rowsAffected", result.rows_affected}, {"lastInsertId", result.last_insert_id}};
}

std::expected<PreparedStatement, DbError> prepare_single(sqlite3* connection,
                                                         const std::string& sql) {
  const char* begin = sql.data();
  const char* end = begin + sql.size();
  const char* tail = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, begin, static_cast<int>(sql.size()), &raw, &tail) !=
      SQLITE_OK) {
    return std::unexpected(compile_error(connection, sql));
  }
  PreparedStatement first(raw);
  // Blank or comment-only SQL compiles without error to no statement.
  if (!first) return std::unexpected(DbError::statement("No statement provided"));
  // What follows the first statement may hold only blanks, comments and semicolons.
  while (tail && tail > begin && tail < end) {
    const std::string rest(tail, end);
    const char* next = nullptr;
    sqlite3_stmt* extra = nullptr;
    // This only compiles; nothing runs. After "SELECT 1; " the remainder is a blank that yields no
    // statement, and `next` reaches its end, so the loop stops. After "SELECT 1; SELECT 2" it
    // yields one and the call is refused. As the first statement has not run, a second that needs
    // a table the first would create fails as a compile error.
    if (sqlite3_prepare_v2(connection, rest.data(), static_cast<int>(rest.size()), &extra, &next) !=
        SQLITE_OK) {
      return std::unexpected(compile_error(connection, rest));
    }
    if (extra) {
      sqlite3_finalize(extra);
      return std::unexpected(DbError::statement("Multiple statements provided"));
    }
    // Without progress the loop would never end.
    if (!next || next == rest.data()) break;
    tail += next - rest.data();
  }
  return first;
}

std::expected<void, DbError> bind_params(sqlite3_stmt* statement,
                                         const std::vector<SqlValue>& values) {
  // This is the largest parameter number, not the count of marks: ?3 alone needs three values.
  const int needed = sqlite3_bind_parameter_count(statement);
  if (values.size() != static_cast<std::size_t>(needed)) {
    return std::unexpected(DbError::statement(fmt::format(
        "Wrong number of parameters passed to query. Got {}, needed {}", values.size(), needed)));
  }
  sqlite3* connection = sqlite3_db_handle(statement);
  for (int i = 0; i < needed; ++i) {
    const int position = i + 1;
    const SqlValue& v = values[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(statement, position);
    } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(statement, position, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(statement, position, *d);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      // A non-null pointer even for "" so that the empty text binds as TEXT, not NULL.
      rc = sqlite3_bind_text64(statement, position, t->empty() ? "" : t->data(), t->size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<Blob>(&v)) {
      // A null data pointer would bind NULL, so an empty blob goes in as a zeroblob of length 0
      // and stays a BLOB.
      rc = b->bytes.empty() ? sqlite3_bind_zeroblob(statement, position, 0)
                            : sqlite3_bind_blob64(statement, position, b->bytes.data(),
                                                  b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return std::unexpected(last_error(connection));
  }
  return {};
}

std::expected<ExecuteResult, DbError> execute_statement(sqlite3* connection,
                                                        const Statement& statement) {
  const auto values = json_params_to_values(statement.params);
  auto prepared = prepare_single(connection, statement.sql);
  if (!prepared) return std::unexpected(prepared.error());
  sqlite3_stmt* stmt = prepared->get();
  if (auto r = bind_params(stmt, values); !r) return std::unexpected(r.error());
  // A writing statement with result columns (INSERT ... RETURNING) would make its change and only
  // then be refused for its rows; refuse it before it runs. Read-only statements still run, so
  // that a query without rows succeeds.
  if (sqlite3_column_count(stmt) > 0 && !sqlite3_stmt_readonly(stmt)) {
    return std::unexpected(DbError::statement(kReturnedResults));
  }
  const int rc = sqlite3_step(stmt);
  // A read-only query that yields a row ends up here; its first row is enough to refuse it.
  if (rc == SQLITE_ROW) {
    sqlite3_reset(stmt);
    return std::unexpected(DbError::statement(kReturnedResults));
  }
  if (rc != SQLITE_DONE) {
    // Taken before the reset, so that it describes the step that failed.
    DbError error = last_error(connection);
    sqlite3_reset(stmt);
    return std::unexpected(std::move(error));
  }
  if (sqlite3_reset(stmt) != SQLITE_OK) return std::unexpected(last_error(connection));
  ExecuteResult result;
  result.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(connection));
  // This resets the owning pointer, which finalizes the statement; `stmt` must not be used below.
  prepared->reset();
  result.last_insert_id = sqlite3_last_insert_rowid(connection);
  return result;
}

// Needs a statement standing on a row and one name per result column. When two columns share a
// name, as in SELECT a.id, b.id, the later value replaces the earlier.
nlohmann::json row_to_json(sqlite3_stmt* statement, const std::vector<std::string>& names) {
  nlohmann::json row = nlohmann::json::object();
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    nlohmann::json value;
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER:
        value = static_cast<std::int64_t>(sqlite3_column_int64(statement, i));
        break;
      case SQLITE_FLOAT: {
        const double d = sqlite3_column_double(statement, i);
        // JSON has no infinity or NaN, so a stored 9e999 comes back as null.
        value = std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
        break;
      }
      case SQLITE_TEXT: {
        // The text is fetched before its size, since fetching may convert the value and the size
        // is that of the converted form. SQLite does not check that stored text is valid UTF-8.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        const int size = sqlite3_column_bytes(statement, i);
        value = utf8::lossy(std::string_view(text ? text : "", text ? size : 0));
        break;
      }
      case SQLITE_BLOB: {
        // A zero-length blob comes back as a null pointer, which is encoded as the empty string.
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, i));
        const int size = sqlite3_column_bytes(statement, i);
        value = base64(bytes, bytes ? static_cast<std::size_t>(size) : 0);
        break;
      }
      default:
        value = nullptr;
        break;
    }
    row[names[i]] = std::move(value);
  }
  return row;
}

std::expected<std::vector<nlohmann::json>, DbError> select_rows(sqlite3* connection,
                                                                const Statement& statement) {
  auto prepared = prepare_single(connection, statement.sql);
  if (!prepared) return std::unexpected(prepared.error());
  sqlite3_stmt* stmt = prepared->get();
  std::vector<std::string> names;
  const int columns = sqlite3_column_count(stmt);
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (!name) return std::unexpected(DbError::statement("out of memory naming a result column"));
    std::string text(name);
    // The name becomes a JSON key. One that utf8::lossy would alter is refused rather than
    // returned under a changed name.
    if (utf8::lossy(text) != text) {
      return std::unexpected(
          DbError::statement(fmt::format("result column {} has a name that is not UTF-8", i)));
    }
    names.push_back(std::move(text));
  }
  // The converted values are a temporary that is gone before the first step; this works because
  // bind_params has SQLite copy text and blobs.
  if (auto r = bind_params(stmt, json_params_to_values(statement.params)); !r) {
    return std::unexpected(r.error());
  }
  // The rows are returned only if the query runs to its end; an error halfway gives the error
  // alone. A statement without result rows gives an empty list, and one that writes, such as
  // INSERT ... RETURNING, is not refused here as it is in execute_statement.
  std::vector<nlohmann::json> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(row_to_json(stmt, names));
  if (rc != SQLITE_DONE) {
    DbError error = last_error(connection);
    sqlite3_reset(stmt);
    return std::unexpected(std::move(error));
  }
  return rows;
}

}  // namespace zelto::db
