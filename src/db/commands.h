#pragma once
// The database's front-end commands. Each takes the call's argument object as the front end sends
// it and answers with the JSON result or the error value, which for these commands is a bare JSON
// string. They block: the dispatcher runs them on the run time's blocking pool, e.g.
//   {"db_select", [db](const Json& args) { return db::db_select(*db, args); }}
// A missing or ill-typed argument is refused before any database work with the dispatcher's
// "invalid args `{}` for command `{}`: {}" text.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "src/db/mod.h"
#include "src/db/statements.h"

namespace zelto::db {

using CommandResult = std::expected<nlohmann::json, nlohmann::json>;

// {devMode: bool, migrations: [Migration], legacyPath?: string|null} -> OpenReport
CommandResult db_open(Db& db, const nlohmann::json& args);
// {statement: Statement} -> ExecuteResult
CommandResult db_execute(Db& db, const nlohmann::json& args);
// {statement: Statement} -> [row]
CommandResult db_select(Db& db, const nlohmann::json& args);
// {statements: [Statement]} -> [ExecuteResult], all in one transaction
CommandResult db_batch(Db& db, const nlohmann::json& args);

// The action the updater runs just before the process exits to install an update.
std::function<void()> db_close_hook(std::shared_ptr<Db> db);

// The blocking bodies, for callers that already hold typed arguments.
std::expected<ExecuteResult, DbError> db_execute_blocking(Db& db, const Statement& statement);
std::expected<std::vector<nlohmann::json>, DbError> db_select_blocking(Db& db,
                                                                       const Statement& statement);
std::expected<std::vector<ExecuteResult>, DbError> db_batch_blocking(
    Db& db, const std::vector<Statement>& statements);

}  // namespace zelto::db
