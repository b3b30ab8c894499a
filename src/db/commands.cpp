/*
 * Turns the front end's JSON calls into SQLite work and the outcome back into JSON. A command
 * first checks and parses all its arguments, then calls a blocking body, which takes the
 * database's lock and keeps it until its work is done. Argument refusals go back without a log
 * line, while failures of the statement commands pass through failure(), which logs them and
 * answers with the same text. Batches add a transaction around their statements.
 */
#include "src/db/commands.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/log.h"
#include "src/db/migrations.h"

namespace zelto::db {
namespace {

// The tests filter the log by this same text, so the two have to change together.
constexpr const char* kLogTarget = "zelto_lib::db::commands";

using Json = nlohmann::json;

// The dispatcher's rejection of an argument, word for word.
Json invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// For `statements` and db_batch the detail reads "command db_batch missing required key
// statements", placed after the usual "invalid args" opening.
Json missing_key(std::string_view key, std::string_view command) {
  return invalid_args(key, command,
                      fmt::format("command {} missing required key {}", command, key));
}

// The value of a required argument, or the rejection when the arguments have no such key.
std::expected<const Json*, Json> required(const Json& args, std::string_view key,
                                          std::string_view command) {
  // Checked first because find() on an array or a number simply finds nothing, which would be
  // reported as a missing key.
  if (!args.is_object()) {
    return std::unexpected(invalid_args(
        key, command,
        fmt::format("invalid type: {}, expected an object of arguments", args.type_name())));
  }
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(missing_key(key, command));
  // Points into `args`, so it is valid only as long as the caller's arguments are.
  return &*it;
}

std::expected<Statement, Json> statement_arg(const Json& args, std::string_view command) {
  auto value = required(args, "statement", command);
  if (!value) return std::unexpected(value.error());
  auto statement = parse_statement(**value);
  if (!statement) return std::unexpected(invalid_args("statement", command, statement.error()));
  return statement;
}

Json failure(const DbError& error) {
  const std::string text = error.text();
  log::target(kLogTarget)->error("[db] {}", text);
  return text;
}

// Ends the batch's transaction when the work leaves without doing so (an exception from building
// the results), so that the connection is never left inside a transaction nobody owns.
struct RollbackGuard {
  sqlite3* connection;
  bool armed = true;
  ~RollbackGuard() {
    // Autocommit is off exactly while a transaction is open. Asking first avoids a ROLLBACK with
    // nothing to roll back, for instance after an error return that has already done it.
    if (armed && !sqlite3_get_autocommit(connection)) {
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
};

// SQLite can end a transaction by itself on some errors, so an open one is not taken for granted
// after a failed statement.
void rollback_if_open(sqlite3* connection) {
  if (!sqlite3_get_autocommit(connection)) {
    sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace

std::expected<ExecuteResult, DbError> db_execute_blocking(Db& db, const Statement& statement) {
  auto locked = db.lock();
  sqlite3* connection = locked.connection();
  // No connection means the database has not been opened or has been closed again. It is tested
  // under the lock, so the answer still holds when the statement runs.
  if (!connection) return std::unexpected(DbError::not_open());
  return execute_statement(connection, statement);
}

std::expected<std::vector<Json>, DbError> db_select_blocking(Db& db, const Statement& statement) {
  auto locked = db.lock();
  sqlite3* connection = locked.connection();
  if (!connection) return std::unexpected(DbError::not_open());
  return select_rows(connection, statement);
}

std::expected<std::vector<ExecuteResult>, DbError> db_batch_blocking(
    Db& db, const std::vector<Statement>& statements) {
  // Held for the whole batch, so no statement from another thread can slip into its transaction.
  auto locked = db.lock();
  sqlite3* connection = locked.connection();
  if (!connection) return std::unexpected(DbError::not_open());
  // Fails when a transaction begun through db_execute is still open. The guard does not exist yet
  // at this point, so that transaction is left as it is.
  if (sqlite3_exec(connection, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(connection));
  }
  // Declared after `locked`, hence destroyed before it: a rollback still happens under the lock.
  RollbackGuard guard{connection};
  std::vector<ExecuteResult> results;
  results.reserve(statements.size());
  for (const auto& statement : statements) {
    auto result = execute_statement(connection, statement);
    if (!result) {
      rollback_if_open(connection);
      return std::unexpected(result.error());
    }
    results.push_back(*result);
  }
  if (sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Read before the rollback, which would replace the connection's last error with its own
    // outcome.
    DbError error = last_error(connection);
    rollback_if_open(connection);
    return std::unexpected(std::move(error));
  }
  // The transaction has ended, so the guard has nothing left to undo.
  guard.armed = false;
  return results;
}

CommandResult db_open(Db& db, const Json& args) {
  constexpr std::string_view kCommand = "db_open";
  // Arguments are checked in the order devMode, migrations, legacyPath, and the first wrong one
  // decides the error. The database is not touched until all of them are parsed.
  auto dev = required(args, "devMode", kCommand);
  if (!dev) return std::unexpected(dev.error());
  if (!(*dev)->is_boolean()) {
    return std::unexpected(
        invalid_args("devMode", kCommand,
                     fmt::format("invalid type: {}, expected a boolean", (*dev)->type_name())));
  }
  auto list = required(args, "migrations", kCommand);
  if (!list) return std::unexpected(list.error());
  if (!(*list)->is_array()) {
    return std::unexpected(
        invalid_args("migrations", kCommand,
                     fmt::format("invalid type: {}, expected a sequence", (*list)->type_name())));
  }
  std::vector<Migration> migrations;
  migrations.reserve((*list)->size());
  for (const auto& item : **list) {
    auto m = parse_migration(item);
    if (!m) return std::unexpected(invalid_args("migrations", kCommand, m.error()));
    migrations.push_back(std::move(*m));
  }
  std::optional<std::filesystem::path> legacy;
  // An absent key and null mean the same: no legacy database. find() can be used directly because
  // required() has already made sure that `args` is an object.
  if (auto it = args.find("legacyPath"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) {
      return std::unexpected(
          invalid_args("legacyPath", kCommand,
                       fmt::format("invalid type: {}, expected a string", it->type_name())));
    }
    legacy = std::filesystem::path(it->get<std::string>());
  }
  auto report = db_open_blocking(db, (*dev)->get<bool>(), migrations, legacy);
  // The error is passed on as it came, without going through failure(), so nothing is logged at
  // this point.
  if (!report) return std::unexpected(Json(report.error()));
  return to_json(*report);
}

CommandResult db_execute(Db& db, const Json& args) {
  auto statement = statement_arg(args, "db_execute");
  if (!statement) return std::unexpected(statement.error());
  auto result = db_execute_blocking(db, *statement);
  if (!result) return std::unexpected(failure(result.error()));
  return to_json(*result);
}

CommandResult db_select(Db& db, const Json& args) {
  auto statement = statement_arg(args, "db_select");
  if (!statement) return std::unexpected(statement.error());
  auto rows = db_select_blocking(db, *statement);
  if (!rows) return std::unexpected(failure(rows.error()));
  Json out = Json::array();
  for (auto& row : *rows) out.push_back(std::move(row));
  return out;
}

CommandResult db_batch(Db& db, const Json& args) {
  constexpr std::string_view kCommand = "db_batch";
  auto list = required(args, "statements", kCommand);
  if (!list) return std::unexpected(list.error());
  if (!(*list)->is_array()) {
    return std::unexpected(
        invalid_args("statements", kCommand,
                     fmt::format("invalid type: {}, expected a sequence", (*list)->type_name())));
  }
  std::vector<Statement> statements;
  statements.reserve((*list)->size());
  // Parsed as a whole before the transaction begins: one malformed statement refuses the batch
  // without running those before it.
  for (const auto& item : **list) {
    auto s = parse_statement(item);
    if (!s) return std::unexpected(invalid_args("statements", kCommand, s.error()));
    statements.push_back(std::move(*s));
  }
  auto results = db_batch_blocking(db, statements);
  if (!results) return std::unexpected(failure(results.error()));
  Json out = Json::array();
  for (const auto& r : *results) out.push_back(to_json(r));
  return out;
}

std::function<void()> db_close_hook(std::shared_ptr<Db> db) {
  // The closure shares ownership, so the Db lives at least as long as the hook.
  return [db = std::move(db)] { checkpoint_on_close(*db); };
}

}  // namespace zelto::db
