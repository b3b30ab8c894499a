// Migrations on real files: the record of applied migrations, checksums that refuse an edited
// migration, duplicate ids, a failing migration leaving nothing behind, and the legacy imports.
#include <gmock/gmock.h>

#include "src/db/db_test_support.h"

namespace zelto::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The cases drive the code through db_open and then look at the resulting file through the same
// Db, so a case can open several times and compare what changed between the opens.
class DbMigrationsTest : public TempHome {
 protected:
  // Opens (closing first, so that the migrations are looked at again).
  std::expected<Json, Json> reopen(const Json& migrations, Json legacy = nullptr) {
    // Without this close, an open of the path already in use returns early with an empty
    // appliedMigrations, and the new list would not be looked at.
    checkpoint_on_close(db);
    return db_open(db, {{"devMode", false}, {"migrations", migrations}, {"legacyPath", legacy}});
  }
  // Rowid order is the order of insertion, which lets a case pick the newest row by its position;
  // ordering by id would be alphabetical.
  Json applied_rows() {
    return select("SELECT id, checksum FROM schema_migrations ORDER BY rowid");
  }
};

TEST_F(DbMigrationsTest, AnEmptyListCreatesTheTableOfAppliedMigrations) {
  auto r = reopen(Json::array());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("appliedMigrations"), Json::array());
  // sqlite_master keeps the CREATE TABLE text as it was written, so the line breaks and the
  // indentation inside the literal are part of the comparison.
  EXPECT_EQ(select("SELECT sql FROM sqlite_master WHERE name = 'schema_migrations'"),
            Json::array({{{"sql",
                           "CREATE TABLE schema_migrations (\n"
                           "             id TEXT PRIMARY KEY,\n"
                           "             checksum TEXT NOT NULL,\n"
                           "             applied_at INTEGER NOT NULL\n"
                           "         )"}}}));
}

TEST_F(DbMigrationsTest, EachMigrationRunsOnceAndIsRecordedWithTheChecksumOfItsText) {
  // Taken before the first open, so that it is a lower bound for the applied_at values checked at
  // the end.
  const auto before = unix_millis();
  auto first = reopen(front_end_migrations());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("appliedMigrations").size(), 3u);
  EXPECT_EQ(logged("zelto_lib::db::migrations", "[db] applied migration ").size(), 3u);

  auto second = reopen(front_end_migrations());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->at("appliedMigrations"), Json::array());
  // The captured log runs on across opens: still three lines here means that the second open wrote
  // none.
  EXPECT_EQ(logged("zelto_lib::db::migrations", "[db] applied migration ").size(), 3u);

  // Ids no longer sent are ignored; a new one at the end is applied.
  auto third = reopen(Json::array({{{"id", "x"}, {"sql", "abc"}, {"usesLegacy", true}}}));
  // The text "abc" is not SQL. The open succeeds because a migration with usesLegacy is recorded
  // without being run when no legacy path is given; its text is still hashed.
  ASSERT_TRUE(third) << third.error();
  const Json rows = applied_rows();
  // Three rows from the first open plus "x". The three ids missing from the last list keep their
  // rows.
  ASSERT_EQ(rows.size(), 4u);
  // SHA-256 of "abc", the standard test vector.
  EXPECT_EQ(
      rows[3],
      Json({{"id", "x"},
            {"checksum", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}));
  const auto times = select("SELECT applied_at FROM schema_migrations");
  for (const auto& t : times) {
    EXPECT_GE(t.at("applied_at").get<std::int64_t>(), before);
    EXPECT_LE(t.at("applied_at").get<std::int64_t>(), unix_millis());
  }
}

TEST_F(DbMigrationsTest, AnEditedMigrationIsRefusedNamingBothChecksums) {
  ASSERT_TRUE(reopen(front_end_migrations()));
  Json edited = front_end_migrations();
  const std::string old_sql = edited[2]["sql"];
  // One trailing space leaves the meaning of the SQL unchanged but alters the checksum, which
  // covers the exact text.
  edited[2]["sql"] = old_sql + " ";
  auto r = reopen(edited);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "migration error: checksum mismatch for workspace/workspace-open-state: "
            "database has " +
                migration_checksum(old_sql) + ", code has " + migration_checksum(old_sql + " ") +
                ". Shipped migrations must not be edited; add a new one instead.");
  // The refusal also leaves the Db closed. The statement itself is harmless, so the error can only
  // come from the missing connection.
  EXPECT_EQ(db_execute(db, {{"statement", {{"sql", "SELECT 1 WHERE 0"}}}}).error(),
            "database is not open");
}

TEST_F(DbMigrationsTest, ADuplicateIdStopsTheOpenAfterTheMigrationsBeforeIt) {
  const Json a = {{"id", "A"}, {"sql", "CREATE TABLE a (x)"}};
  const Json b = {{"id", "B"}, {"sql", "CREATE TABLE b (x)"}};
  // The list is walked in order and the repeat of A is met only at the third entry, so the error
  // names A and not B.
  auto r = reopen(Json::array({a, b, a}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "migration error: duplicate migration id in code: A");
  // This open would fail with "table a already exists" if the refused one had left a table behind
  // without the row that marks its migration as applied.
  ASSERT_TRUE(reopen(Json::array({a, b})));
  EXPECT_EQ(applied_rows().size(), 2u);
  EXPECT_EQ(select("SELECT name FROM sqlite_master WHERE name IN ('a', 'b') ORDER BY name"),
            Json::parse(R"([{"name":"a"},{"name":"b"}])"));
}

TEST_F(DbMigrationsTest, AFailingMigrationLeavesNeitherItsStatementsNorItsRow) {
  const Json good = {{"id", "good"}, {"sql", "CREATE TABLE good (x)"}};
  const Json bad = {{"id", "bad"},
                    {"sql", "CREATE TABLE half (x); INSERT INTO no_such_table VALUES (1);"}};
  // The first statement of "bad" succeeds and the second fails, so the table `half` exists for a
  // moment and has to be rolled back with the rest of that migration.
  auto r = reopen(Json::array({good, bad}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite error: no such table: no_such_table");

  // The next open resumes with the first migration that has no row.
  const Json fixed = {{"id", "bad2"}, {"sql", "CREATE TABLE half (x)"}};
  auto again = reopen(Json::array({good, fixed}));
  ASSERT_TRUE(again) << again.error();
  // "good" kept its row and is not run again. "bad2" can create `half` only because the failed
  // attempt was undone; the two rows counted next are those of "good" and "bad2".
  EXPECT_EQ(again->at("appliedMigrations"), Json::array({"bad2"}));
  EXPECT_EQ(applied_rows().size(), 2u);
}

TEST_F(DbMigrationsTest, ALegacyImportWithoutAnOlderFileIsRecordedAndNeverRetried) {
  const Json import = {{"id", "app/import-legacy-history"},
                       {"sql",
                        "INSERT INTO command (command_text, created_at) "
                        "SELECT command_text, 0 FROM legacy.command NOT INDEXED"},
                       {"usesLegacy", true}};
  Json list = front_end_migrations();
  list.push_back(import);
  auto r = reopen(list, (dir / "absent.db").string());
  ASSERT_TRUE(r) << r.error();
  // A skipped import is still reported as applied and gets its row, although its SQL did not run.
  EXPECT_EQ(r->at("appliedMigrations").back(), "app/import-legacy-history");
  EXPECT_EQ(r->at("legacyErrors"), Json::array());
  EXPECT_EQ(logged("zelto_lib::db::migrations",
                   "[db] no legacy database; skipping migration app/import-legacy-history")
                .size(),
            1u);

  // An older file that turns up later is not imported.
  {
    Raw legacy(dir / "zelto.db");
    legacy.exec("CREATE TABLE command (command_text TEXT); INSERT INTO command VALUES ('ls');");
  }
  auto later = reopen(list, (dir / "zelto.db").string());
  ASSERT_TRUE(later) << later.error();
  // The row written by the first open decides: the id is known and its text is unchanged, so the
  // file now at the legacy path makes no difference.
  EXPECT_EQ(later->at("appliedMigrations"), Json::array());
  EXPECT_EQ(count("command"), 0);
}

TEST_F(DbMigrationsTest, LegacyImportsReadTheOlderFileAndTheirFailuresDoNotStopTheOpen) {
  {
    Raw legacy(dir / "zelto.db");
    legacy.exec(
        "CREATE TABLE command (command_text TEXT);"
        "INSERT INTO command VALUES ('ls -la'), ('git status'), ('ls -la');");
  }
  Json list = front_end_migrations();
  list.push_back({{"id", "app/import-legacy-history"},
                  {"sql",
                   "INSERT OR IGNORE INTO command (command_text, created_at) "
                   "SELECT command_text, 0 FROM legacy.command NOT INDEXED"},
                  {"usesLegacy", true}});
  // The first statement is valid by itself and the second names a table that the older file lacks,
  // so a rollback has something to undo.
  list.push_back({{"id", "workspace/import-legacy"},
                  {"sql",
                   "INSERT INTO workspace (id, name, position) VALUES ('w', 'w', 0);"
                   "INSERT INTO workspace SELECT * FROM legacy.workspaces"},
                  {"usesLegacy", true}});
  list.push_back({{"id", "after"}, {"sql", "CREATE TABLE after_imports (x)"}});
  auto r = reopen(list, (dir / "zelto.db").string());
  ASSERT_TRUE(r) << r.error();
  // Three front-end migrations, two imports and "after" make six. The failed import counts as
  // well, and has a row in schema_migrations, so a later open does not try it again.
  EXPECT_EQ(r->at("appliedMigrations").size(), 6u);
  EXPECT_EQ(r->at("legacyErrors"),
            Json::array({{{"id", "workspace/import-legacy"},
                          {"error", "sqlite error: no such table: legacy.workspaces"}}}));
  // Three older rows give two, because 'ls -la' occurs twice and INSERT OR IGNORE drops the
  // repeat.
  EXPECT_EQ(count("command"), 2);
  EXPECT_EQ(count("workspace"), 0);  // the failed import's first statement was rolled back
  EXPECT_EQ(count("after_imports"), 0);
  EXPECT_EQ(applied_rows().size(), 6u);
  // The older file is attached under the name `legacy` for the imports only; by the end of the
  // open it must be detached, even after a failed import.
  EXPECT_EQ(select("SELECT name FROM pragma_database_list WHERE name = 'legacy'"), Json::array());
  EXPECT_THAT(
      logged("zelto_lib::db::migrations", "[db] legacy migration "),
      ElementsAre(::testing::Field(&LogLine::text,
                                   "[db] legacy migration workspace/import-legacy failed: sqlite "
                                   "error: no such table: legacy.workspaces")));
}

}  // namespace
}  // namespace zelto::db::testing
