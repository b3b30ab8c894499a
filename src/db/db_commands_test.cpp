// The statement commands: answers before an open, batches as one transaction, transactions begun
// through db_execute, the failure log, and calls from several threads at once.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "src/db/db_test_support.h"

namespace zelto::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Gives the tests a one-table schema and short forms for the calls. The UNIQUE name column is what
// lets a test provoke a constraint failure with a repeated name.
class DbCommandsTest : public TempHome {
 protected:
  void open_schema() {
    open(Json::array({{{"id", "t"},
                       {"sql",
                        "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL "
                        "UNIQUE)"}}}));
  }
  // Binds the name as a parameter, so the tests also cover statements with `params`.
  static Json insert(const std::string& name) {
    return {{"sql", "INSERT INTO item (name) VALUES (?)"}, {"params", Json::array({name})}};
  }
  // Goes through the JSON command and not the blocking body, so parsing and logging are exercised
  // as well.
  std::expected<Json, Json> batch(const Json& statements) {
    return db_batch(db, {{"statements", statements}});
  }
};

TEST_F(DbCommandsTest, EveryCommandAnswersNotOpenBeforeAnOpenAndLogsIt) {
  const Json statement = {{"sql", "SELECT 1"}};
  EXPECT_EQ(db_execute(db, {{"statement", statement}}).error(), "database is not open");
  EXPECT_EQ(db_select(db, {{"statement", statement}}).error(), "database is not open");
  // Even an empty batch needs an open database; it is not answered with an empty list early on.
  EXPECT_EQ(batch(Json::array()).error(), "database is not open");
  EXPECT_THAT(logged("zelto_lib::db::commands"),
              ElementsAre(Field(&LogLine::text, "[db] database is not open"),
                          Field(&LogLine::text, "[db] database is not open"),
                          Field(&LogLine::text, "[db] database is not open")));
  for (const auto& line : logged("zelto_lib::db::commands")) {
    EXPECT_EQ(line.level, spdlog::level::err);
  }
}

TEST_F(DbCommandsTest, ABatchAnswersOneResultPerStatementInOrder) {
  open_schema();
  auto empty = batch(Json::array());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());

  // The fourth statement uses the sequence form, a bare [sql]. It is a SELECT, accepted because
  // WHERE 0 yields no row.
  auto r = batch(Json::array({insert("a"),
                              insert("b"),
                              {{"sql", "UPDATE item SET name = name || '!'"}},
                              Json::array({"SELECT 1 WHERE 0"})}));
  ASSERT_TRUE(r) << r.error();
  // The UPDATE changes both rows, so it reports 2, and the last insert id stays 2 from the row
  // "b". The SELECT changes nothing and inserts nothing, so SQLite's counters still show the
  // UPDATE's values.
  EXPECT_EQ(*r, Json::parse(R"([{"rowsAffected":1,"lastInsertId":1},
                                {"rowsAffected":1,"lastInsertId":2},
                                {"rowsAffected":2,"lastInsertId":2},
                                {"rowsAffected":2,"lastInsertId":2}])"));
  EXPECT_EQ(select("SELECT name FROM item ORDER BY id"),
            Json::parse(R"([{"name":"a!"},{"name":"b!"}])"));
}

TEST_F(DbCommandsTest, AFailingBatchLeavesTheRowCountUnchanged) {
  open_schema();
  execute("INSERT INTO item (name) VALUES ('taken')");
  struct Case {
    const char* what;
    Json statements;
    std::string error;
  };
  // In all four cases a valid insert comes first, so there is work to undo by the time the second
  // statement fails. The unknown table is also noticed only then, as statements are compiled one
  // after another.
  const std::vector<Case> cases = {
      {"constraint", Json::array({insert("first"), insert("taken"), insert("third")}),
       "sqlite error: UNIQUE constraint failed: item.name"},
      {"rows", Json::array({insert("first"), {{"sql", "SELECT * FROM item"}}, insert("third")}),
       "sqlite error: Execute returned results - did you mean to call query?"},
      {"returning", Json::array({insert("first"), {{"sql", "DELETE FROM item RETURNING id"}}}),
       "sqlite error: Execute returned results - did you mean to call query?"},
      {"compile", Json::array({insert("first"), {{"sql", "INSERT INTO nowhere VALUES (1)"}}}),
       "sqlite error: no such table: nowhere"},
  };
  for (const auto& c : cases) {
    auto r = batch(c.statements);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // One row is the "taken" of the set-up. In the "returning" case this also shows that the
    // DELETE was undone.
    EXPECT_EQ(count("item"), 1) << c.what;
    // The count alone could hide an exchange of rows, so the batch's own names are looked for too.
    EXPECT_EQ(select("SELECT 1 AS open FROM item WHERE name IN ('first', 'third')"), Json::array())
        << c.what;
  }
  // The connection is not left inside a transaction: a later batch works.
  ASSERT_TRUE(batch(Json::array({insert("later")})));
  // "taken" and "later".
  EXPECT_EQ(count("item"), 2);
  // One log line for each failed batch, four in all; the successful one adds none.
  EXPECT_EQ(logged("zelto_lib::db::commands", "[db] sqlite error: ").size(), cases.size());
}

TEST_F(DbCommandsTest, ACommitInsideABatchFailsTheFinalCommitAndKeepsWhatItCommitted) {
  open_schema();
  // The inner COMMIT ends the batch's transaction with "a" in it, so when the final COMMIT finds
  // none open, there is nothing left that a rollback could take back.
  auto r = batch(Json::array({insert("a"), {{"sql", "COMMIT"}}, insert("b")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite error: cannot commit - no transaction is active");
  // "b" ran outside any transaction after the inner COMMIT and was committed by SQLite itself.
  EXPECT_EQ(select("SELECT name FROM item ORDER BY id"),
            Json::parse(R"([{"name":"a"},{"name":"b"}])"));
}

TEST_F(DbCommandsTest, ATransactionBegunThroughExecuteStaysOpenAcrossCommands) {
  open_schema();
  execute("BEGIN");
  execute("INSERT INTO item (name) VALUES ('pending')");
  // The batch's own BEGIN is what fails, before any of its statements runs.
  auto r = batch(Json::array({insert("x")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite error: cannot start a transaction within a transaction");
  // The open transaction is untouched and still holds its row.
  EXPECT_EQ(count("item"), 1);
  // Succeeds only if the refused batch has left the outer transaction open.
  execute("ROLLBACK");
  EXPECT_EQ(count("item"), 0);

  // Left open at exit, its work is rolled back by the close; the close says so.
  execute("BEGIN");
  execute("INSERT INTO item (name) VALUES ('lost')");
  checkpoint_on_close(db);
  EXPECT_EQ(logged("zelto_lib::db", "[db] closing with an open transaction").size(), 1u);
  // Opens the database again to see what the close has kept: the row "lost" was never committed.
  open_schema();
  EXPECT_EQ(count("item"), 0);
}

TEST_F(DbCommandsTest, ArgumentsOfABatchAreRefusedWhole) {
  open_schema();
  // The first statement is valid, yet its row must not appear. An explicit null for `params` is
  // refused, whereas leaving the key out is allowed, as other tests do.
  auto r = batch(Json::array({insert("a"), {{"sql", "SELECT 1"}, {"params", nullptr}}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `statements` for command `db_batch`: invalid type: null, expected a "
            "sequence for `params`");
  EXPECT_EQ(db_batch(db, {{"statements", insert("a")}}).error(),
            "invalid args `statements` for command `db_batch`: invalid type: object, expected a "
            "sequence");
  EXPECT_EQ(db_batch(db, Json::object()).error(),
            "invalid args `statements` for command `db_batch`: command db_batch missing required "
            "key statements");
  EXPECT_EQ(count("item"), 0);
  // Refused arguments are the caller's mistake and leave no line in the database's error log.
  EXPECT_TRUE(logged("zelto_lib::db::commands").empty());
}

TEST_F(DbCommandsTest, CallsFromManyThreadsRunOneAtATime) {
  open_schema();
  constexpr int kThreads = 8;
  constexpr int kBatches = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run; what is captured
    // by reference outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        // Each batch reads the count and writes rows that depend on it: interleaving would show.
        const std::string tag = fmt::format("t{}-b{}", t, b);
        auto r = batch(Json::array({insert(tag + "-1"),
                                    insert(tag + "-2"),
                                    {{"sql", "UPDATE item SET name = name || '+' WHERE name = ?"},
                                     {"params", Json::array({tag + "-1"})}}}));
        // Failures are counted and checked after the join, because a fatal assertion in a worker
        // thread would not end the test. `continue` keeps the code below from reading results that
        // are not there.
        if (!r || r->size() != 3) {
          ++failures;
          continue;
        }
        const auto first = r->at(0).at("lastInsertId").get<std::int64_t>();
        // The two inserts of a batch must get neighbouring ids. An insert from another thread
        // between them would take the id in the middle.
        if (r->at(1).at("lastInsertId").get<std::int64_t>() != first + 1) ++failures;
        auto rows = db_select(db, {{"statement", {{"sql", "SELECT count(*) AS n FROM item"}}}});
        if (!rows) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 8 threads with 25 batches of two rows make 400 rows.
  EXPECT_EQ(count("item"), kThreads * kBatches * 2);
  // The UPDATE marks one row per batch with "+", so 200 rows end in it.
  EXPECT_EQ(select("SELECT count(*) AS n FROM item WHERE name LIKE '%+'"),
            Json::array({{{"n", kThreads * kBatches}}}));
}

TEST_F(DbCommandsTest, AnExceptionWhileHoldingTheLockLeavesTheDatabaseUsable) {
  open_schema();
  // Unwinding destroys `locked`, which releases the lock; without that the db_execute below would
  // wait for it.
  EXPECT_THROW(
      {
        auto locked = db.lock();
        sqlite3_exec(locked.connection(), "BEGIN; INSERT INTO item (name) VALUES ('x')", nullptr,
                     nullptr, nullptr);
        throw std::runtime_error("the task failed");
      },
      std::runtime_error);
  // The lock is free again; the half-done work stays as SQLite holds it.
  auto r = db_execute(db, {{"statement", {{"sql", "ROLLBACK"}}}});
  // That the ROLLBACK is accepted shows that the transaction was still open; it also removes the
  // row "x".
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("item"), 0);
}

}  // namespace
}  // namespace zelto::db::testing
