// Opening the database on real files under a temporary HOME: the same-path shortcut, replacing a
// connection, files that are no database, a file locked by another sqlite3 process, a page damaged
// with dd, and the restore of readable rows into the fresh file.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "src/db/db_test_support.h"
#include "src/db/recovery.h"

namespace zelto::db::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class DbOpenTest : public TempHome {};

// Finds the moved database and its side files alike, since the marker may stand anywhere in the
// name. The folder must exist, or the iterator throws. The result is sorted because directory
// iteration has no fixed order.
std::vector<std::filesystem::path> quarantined_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().filename().string().find(".corrupt-") != std::string::npos)
      out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the bytes
  // are in the file when the function returns. A failed write goes unreported.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(DbOpenTest, OpensInTheDataFolderAndASecondOpenOfThatPathChangesNothing) {
  const Json report = open();
  EXPECT_EQ(report,
            Json({{"path", db_file().string()},
                  {"recovery", nullptr},
                  {"appliedMigrations",
                   {"app/init-history", "workspace/init-schema", "workspace/workspace-open-state"}},
                  {"legacyErrors", Json::array()}}));
  EXPECT_EQ(logged("zelto_lib::db", "[db] opened ").size(), 1u);
  {
    // WAL mode is stored in the file, so a separate connection can see it. The foreign_keys and
    // synchronous settings belong to one connection and are therefore asked through the Db itself.
    Raw raw(db_file());
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  }
  EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(select("PRAGMA synchronous"), Json::parse(R"([{"synchronous":1}])"));

  // New migrations on the same path are not even looked at.
  Json more = front_end_migrations();
  more.push_back({{"id", "app/later"}, {"sql", "CREATE TABLE later (x)"}});
  // A repeated id with invalid SQL would make an open fail if the list were examined, so the
  // success below shows that the shortcut comes before any check of the migrations.
  more.push_back({{"id", "app/later"}, {"sql", "not even sql"}});
  EXPECT_EQ(open(more), Json({{"path", db_file().string()},
                              {"recovery", nullptr},
                              {"appliedMigrations", Json::array()},
                              {"legacyErrors", Json::array()}}));
  EXPECT_EQ(logged("zelto_lib::db", "[db] opened ").size(), 1u);
  EXPECT_EQ(select("SELECT name FROM sqlite_master WHERE name = 'later'"), Json::array());
}

TEST_F(DbOpenTest, AnotherPathClosesTheFirstAndAFailedOpenLeavesTheDatabaseClosed) {
  const auto first = dir / "first" / "a.db";
  ASSERT_TRUE(open_database(db, first, parsed(front_end_migrations()), std::nullopt));
  execute("INSERT INTO note (body) VALUES ('kept')");

  // A folder cannot be made below a regular file.
  write_file(dir / "plain", "x");
  // The old connection is given up before the new path is tried. A failure therefore does not fall
  // back to the first database but leaves none open, as the db_execute below shows.
  auto failed = open_database(db, dir / "plain" / "b.db", {}, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DbError::Kind::Io);
  EXPECT_THAT(failed.error().text(), StartsWith("io error: "));

  // The first connection was checkpointed and closed: its write-ahead log is gone.
  EXPECT_FALSE(std::filesystem::exists(first.string() + "-wal"));
  auto r = db_execute(db, {{"statement", {{"sql", "SELECT 1 WHERE 0"}}}});
  EXPECT_EQ(r.error(), "database is not open");
  // Reading the file through a connection of its own proves that the row reached the main file
  // before the log was removed.
  Raw raw(first);
  EXPECT_EQ(raw.column("SELECT body FROM note"), std::vector<std::string>{"kept"});
}

TEST_F(DbOpenTest, DevModeUsesTheDevelopmentFolder) {
  // The flag alone moves the data to another folder under HOME, so development data stays apart
  // from the ordinary database.
  auto r = db_open(db, {{"devMode", true}, {"migrations", Json::array()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("path"), (dir / "home" / ".zelto-dev" / "zelto-v2.db").string());
  EXPECT_TRUE(std::filesystem::exists(dir / "home" / ".zelto-dev" / "zelto-v2.db"));
}

TEST_F(DbOpenTest, ArgumentsAreCheckedBeforeAnyWork) {
  struct Case {
    Json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"migrations", Json::array()}},
       "invalid args `devMode` for command `db_open`: command db_open missing required key "
       "devMode"},
      {{{"devMode", "yes"}, {"migrations", Json::array()}},
       "invalid args `devMode` for command `db_open`: invalid type: string, expected a boolean"},
      {{{"devMode", false}},
       "invalid args `migrations` for command `db_open`: command db_open missing required key "
       "migrations"},
      {{{"devMode", false}, {"migrations", Json::array({Json::array({"only-id"})})}},
       "invalid args `migrations` for command `db_open`: invalid length 1, expected a migration "
       "of 2 or 3 elements"},
      {{{"devMode", false}, {"migrations", Json::array({{{"id", "a"}}})}},
       "invalid args `migrations` for command `db_open`: missing field `sql`"},
      {{{"devMode", false}, {"migrations", Json::array()}, {"legacyPath", 5}},
       "invalid args `legacyPath` for command `db_open`: invalid type: number, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    // The same Db serves all the cases; since the calls fail while reading their arguments, none
    // of them leaves a connection that would affect the next.
    auto r = db_open(db, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // The data folder is made on the way to opening a file, so its absence shows that none of the
  // refused calls got that far.
  EXPECT_FALSE(std::filesystem::exists(data_dir()));

  // Both forms of a migration are taken; other keys are ignored.
  auto r = db_open(db, {{"devMode", false},
                        {"migrations", Json::array({Json::array({"a", "CREATE TABLE a (x)"}),
                                                    Json::array({"b", "SELECT 1", true}),
                                                    {{"id", "c"}, {"sql", ""}, {"extra", 1}}})},
                        {"legacyPath", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at("appliedMigrations"), Json::array({"a", "b", "c"}));
}

TEST_F(DbOpenTest, ATextFileIsQuarantinedAndReplaced) {
  std::filesystem::create_directories(data_dir());
  write_file(db_file(), "these are my notes, not a database\n");

  // The number at the end of the quarantined name is a time in milliseconds, so it must not be
  // smaller than this one.
  const auto before = unix_millis();
  const Json report = open();
  const Json& recovery = report.at("recovery");
  ASSERT_TRUE(recovery.is_object()) << report;
  EXPECT_EQ(recovery.at("reasons"), Json::array({"sqlite error: file is not a database"}));

  const std::string quarantined = recovery.at("quarantinedPath");
  std::smatch m;
  // The inner regex_replace puts a backslash before each special character of the path, so that
  // ".db" becomes "\.db" and matches only itself. The single capture group holds the digits after
  // ".corrupt-".
  ASSERT_TRUE(std::regex_match(
      quarantined, m,
      std::regex(
          std::regex_replace(db_file().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
          R"(\.corrupt-(\d+))")))
      << quarantined;
  EXPECT_GE(std::stoll(m[1]), before);
  EXPECT_THAT(quarantined_files(data_dir()), ElementsAre(quarantined));
  std::ifstream moved(quarantined);
  // The file is moved and not rewritten: its bytes are the same under the new name.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}),
            "these are my notes, not a database\n");

  // The fresh file has the schema; every ordinary table was tried and none had rows to give.
  EXPECT_EQ(report.at("appliedMigrations").size(), 3u);
  for (const auto& t : recovery.at("tables")) {
    EXPECT_EQ(t.at("rowsRestored"), 0) << t;
    EXPECT_EQ(t.at("error"), nullptr) << t;
  }
  EXPECT_EQ(count("command"), 0);
  EXPECT_EQ(logged("zelto_lib::db::recovery", "[db] quarantined damaged database ").size(), 1u);
  EXPECT_EQ(logged("zelto_lib::db", "[db] rebuilt database; restored 0 rows across ").size(), 1u);

  // The next open of the healthy file reports nothing.
  checkpoint_on_close(db);
  EXPECT_EQ(open().at("recovery"), nullptr);
}

TEST_F(DbOpenTest, QuarantineMovesTheSideFilesUnderTheSameTime) {
  std::filesystem::create_directories(data_dir());
  // Each file holds its own suffix as content, so reading one back after the move shows which file
  // it was.
  for (const char* suffix : {"", "-wal", "-shm"}) write_file(db_file().string() + suffix, suffix);
  auto moved = quarantine_database(db_file());
  ASSERT_TRUE(moved) << moved.error().text();
  const std::string q = moved->string();
  // All three names share one time stamp. In sorted order the bare name comes first, then "-shm",
  // then "-wal".
  EXPECT_THAT(quarantined_files(data_dir()), ElementsAre(q, q + "-shm", q + "-wal"));
  std::ifstream wal(q + "-wal");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(wal), {}), "-wal");
  EXPECT_FALSE(std::filesystem::exists(db_file()));

  // The main file is gone after the first move, so a second call has nothing to rename and returns
  // an Io error.
  auto missing = quarantine_database(db_file());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DbError::Kind::Io);
}

TEST_F(DbOpenTest, AFileLockedByAnotherProcessFailsAfterTheBusyTimeoutAndStaysInPlace) {
  std::filesystem::create_directories(data_dir());
  // The temporary connection ends with this statement. It leaves a valid database in the default
  // rollback journal mode, in which an exclusive transaction shuts out readers too; in WAL mode
  // the probe below could still read.
  Raw(db_file()).exec("CREATE TABLE held (x)");
  // Needs the sqlite3 program on the PATH. The lock has to belong to another process, and the
  // shell keeps its transaction open for as long as its standard input stays open.
  platform::Command command{"sqlite3", {db_file().string()}, platform::environment_map(), {}};
  auto child = platform::spawn_piped(command, platform::StdinMode::pipe);
  ASSERT_TRUE(child) << child.error().text();
  // The timeout lets it wait out our probes below instead of failing on them.
  ASSERT_TRUE(child->stdin_pipe.write_all(
      ".timeout 5000\nBEGIN EXCLUSIVE;\nINSERT INTO held VALUES (1);\n"));

  // Wait until the other process holds its lock.
  bool locked = false;
  // At most 200 rounds with pauses of 25 ms, about five seconds plus the time of the probes. The
  // child starts on its own schedule, so the lock cannot be assumed to be held right after the
  // write to the pipe.
  for (int i = 0; i < 200 && !locked; ++i) {
    if (std::filesystem::exists(db_file())) {
      Raw probe(db_file());
      // Counting sqlite_master forces a read of the file, which opening a connection alone does
      // not do. SQLITE_BUSY is the sign that the exclusive lock is held.
      locked = sqlite3_exec(probe.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                            nullptr) == SQLITE_BUSY;
    }
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(locked);

  const auto start = std::chrono::steady_clock::now();
  auto r = db_open(db, {{"devMode", false}, {"migrations", front_end_migrations()}});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite error: database is locked");
  // The lower bound shows that the open kept waiting for the lock and did not give up at the first
  // busy answer.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // A locked file is not a damaged one: moving it aside here would take a healthy database away
  // from the process that is using it.
  EXPECT_THAT(quarantined_files(data_dir()), IsEmpty());

  child->stdin_pipe.close();  // the other process rolls back and ends
  // The lock is released at the latest when the process ends, so the wait must come before the
  // next open.
  EXPECT_EQ(child->child.wait().value_or(-1), 0);
  const Json report = open();
  EXPECT_EQ(report.at("recovery"), nullptr);
  // The child's insert was never committed, so the table is there without its row.
  EXPECT_EQ(select("SELECT count(*) AS n FROM held"), Json::parse(R"([{"n":0}])"));
}

// Fills the front end's tables, closes, and overwrites pages of the file with zeros using dd.
class DamagedPageTest : public TempHome {
 protected:
  // Call it through ASSERT_NO_FATAL_FAILURE: a failed ASSERT in here only returns from this
  // helper, and the test would go on with an undamaged file.
  void fill_and_damage() {
    open();
    std::vector<Json> statements;
    for (int i = 0; i < 400; ++i) {
      statements.push_back(
          {{"sql", "INSERT INTO command (command_text, created_at) VALUES (?, ?)"},
           {"params", Json::array({fmt::format("git checkout feature-{:04}", i), i})}});
      // Bodies of 300 characters spread the 400 notes over many leaf pages. With pages of 4096
      // bytes about 13 fit on one, which makes some thirty leaves, so the sixth one chosen below
      // exists.
      statements.push_back(
          {{"sql", "INSERT INTO note (body) VALUES (?)"},
           {"params", Json::array({std::string(300, static_cast<char>('a' + i % 26))})}});
    }
    statements.push_back({{"sql",
                           "INSERT INTO workspace (id, name, position) VALUES "
                           "('w1', 'one', 0), ('w2', 'two', 1)"}});
    statements.push_back({{"sql",
                           "INSERT INTO workspace_tab (workspace_id, tab_id, position) "
                           "VALUES ('w1', 't1', 0), ('w1', 't2', 1), ('w2', 't3', 0)"}});
    auto r = db_batch(db, {{"statements", statements}});
    ASSERT_TRUE(r) << r.error();
    // Moves all pages into the main file and ends the write-ahead log. A page still in the log
    // would be read in place of the zeroed one, and the damage would not show.
    checkpoint_on_close(db);
    {
      // A tab whose workspace is gone, as an older build without foreign keys could leave behind.
      Raw raw(db_file());
      // Enforcement is a setting of this connection, so the orphan can be written here although
      // the Db's own connection would refuse it. The table now has four rows, one of them without
      // a workspace.
      raw.exec("PRAGMA foreign_keys = OFF; INSERT INTO workspace_tab VALUES ('gone', 't9', 0, 0)");
    }
    std::vector<std::string> index_page, note_page, page_size;
    {
      Raw raw(db_file());
      // Picks the second leaf of the automatic index behind the unique constraint of `command`.
      // Zeroing it damages the index but no row, as the rows live in the table's own pages. The
      // dbstat table is there only if SQLite was built with it.
      index_page = raw.column(
          "SELECT pageno FROM dbstat WHERE name = 'sqlite_autoindex_command_1' AND pagetype = "
          "'leaf' ORDER BY pageno LIMIT 1 OFFSET 1");
      note_page = raw.column(
          "SELECT pageno FROM dbstat WHERE name = 'note' AND pagetype = 'leaf' ORDER BY pageno "
          "LIMIT 1 OFFSET 5");
      // On a leaf page of a table, ncell is the number of rows. The filter, order and offset must
      // stay the same as in the query for note_page, or the count belongs to another page.
      note_page_rows = std::stoll(raw.column("SELECT ncell FROM dbstat WHERE name = 'note' AND "
                                             "pagetype = 'leaf' ORDER BY pageno "
                                             "LIMIT 1 OFFSET 5")
                                      .at(0));
      page_size = raw.column("PRAGMA page_size");
    }
    ASSERT_EQ(index_page.size(), 1u);
    ASSERT_EQ(note_page.size(), 1u);
    for (const auto& page : {index_page[0], note_page[0]}) {
      // SQLite numbers pages from 1 while seek counts blocks from 0. With 4096-byte pages, page 7
      // means seek=6 and zeroes bytes 24576 to 28671. Without conv=notrunc, dd would cut the file
      // off behind the block.
      const std::string dd =
          fmt::format("dd if=/dev/zero of='{}' bs={} seek={} count=1 conv=notrunc status=none",
                      db_file().string(), page_size.at(0), std::stoll(page) - 1);
      ASSERT_EQ(std::system(dd.c_str()), 0) << dd;
    }
  }
  std::int64_t note_page_rows = 0;  // the rows of the zeroed leaf of `note`
};

TEST_F(DamagedPageTest, ReadableRowsComeBackWithTheFullTextIndexRebuilt) {
  ASSERT_NO_FATAL_FAILURE(fill_and_damage());
  const Json report = open();
  const Json& recovery = report.at("recovery");
  ASSERT_TRUE(recovery.is_object()) << report;
  // A healthy integrity check answers with the single row "ok", so that word must not be passed on
  // as a reason.
  EXPECT_THAT(recovery.at("reasons").get<std::vector<std::string>>(),
              ::testing::AllOf(Not(IsEmpty()), ::testing::Each(Not("ok"))));

  // Tables in creation order; no schema_migrations, virtual tables or their shadow tables.
  std::vector<std::string> names;
  std::map<std::string, Json> tables;
  for (const auto& t : recovery.at("tables")) {
    names.push_back(t.at("name"));
    tables[t.at("name")] = t;
  }
  EXPECT_THAT(names, ElementsAre("command", "note", "workspace", "workspace_tab"));
  // All 400 rows return without an error although a leaf of the unique index was zeroed: the
  // damage was in the index, and the fresh file builds its own.
  EXPECT_EQ(tables["command"].at("rowsRestored"), 400);
  EXPECT_EQ(tables["command"].at("error"), nullptr);
  // The zeroed leaf of `note` makes the table unreadable for SQLite: it is named, and every row of
  // its other pages comes back from them.
  ASSERT_GT(note_page_rows, 0);
  // If the zeroed leaf held 13 notes, 387 come back.
  EXPECT_EQ(tables["note"].at("rowsRestored"), 400 - note_page_rows);
  EXPECT_THAT(tables["note"].at("error").get<std::string>(), StartsWith("sqlite error: "));
  EXPECT_EQ(tables["workspace"].at("rowsRestored"), 2);
  // The tab without a workspace is left out; its table is not lost with it.
  EXPECT_EQ(tables["workspace_tab"].at("rowsRestored"), 3);
  EXPECT_EQ(tables["workspace_tab"].at("error"), nullptr);

  EXPECT_EQ(count("command"), 400);
  EXPECT_EQ(count("note"), 400 - note_page_rows);
  EXPECT_EQ(select("SELECT tab_id FROM workspace_tab ORDER BY tab_id"),
            Json::parse(R"([{"tab_id":"t1"},{"tab_id":"t2"},{"tab_id":"t3"}])"));
  EXPECT_EQ(select("SELECT is_open FROM workspace WHERE id = 'w1'"),
            Json::parse(R"([{"is_open":0}])"));
  // The command made with i = 123 was the 124th insert, so it had rowid 124 and must keep it,
  // because the index refers to rows by rowid. The inner double quotes make a phrase; a bare
  // hyphen is not plain text in an FTS5 query.
  EXPECT_EQ(select("SELECT rowid, command_text FROM command_fts WHERE command_fts MATCH "
                   "'\"feature-0123\"'"),
            Json::parse(R"([{"rowid":124,"command_text":"git checkout feature-0123"}])"));
  EXPECT_EQ(select("SELECT count(*) AS n FROM command_fts WHERE command_fts MATCH 'checkout'"),
            Json::parse(R"([{"n":400}])"));
  // Checks the new file as a whole, including the indexes that were filled while the rows were
  // copied.
  EXPECT_EQ(select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
  EXPECT_EQ(select("SELECT name FROM pragma_database_list WHERE name = 'damaged'"), Json::array());

  EXPECT_EQ(
      logged("zelto_lib::db::recovery", "[db] could not restore table note: sqlite error: ").size(),
      1u);
  // 805 is 400 commands, 400 notes, 2 workspaces and the 3 tabs that have one. With 13 notes lost,
  // the line says 792.
  EXPECT_EQ(logged("zelto_lib::db", fmt::format("[db] rebuilt database; restored {} rows across 4 "
                                                "tables",
                                                805 - note_page_rows))
                .size(),
            1u);
}

// Fills `command` and `note` with `rows` rows each, interleaved so that their pages alternate, and
// closes the file.
void fill_history(Db& db, TempHome& home, int rows) {
  (void)home;
  // The texts differ by their number because `command` has a unique constraint. One batch carries
  // both tables, so cutting the file at any of the tested sizes takes pages from both.
  std::vector<Json> statements;
  for (int i = 0; i < rows; ++i) {
    statements.push_back(
        {{"sql", "INSERT INTO command (command_text, created_at) VALUES (?, ?)"},
         {"params", Json::array({fmt::format("git checkout feature-{:05}", i), i})}});
    statements.push_back(
        {{"sql", "INSERT INTO note (body) VALUES (?)"},
         {"params", Json::array({std::string(300, static_cast<char>('a' + i % 26))})}});
  }
  auto r = db_batch(db, {{"statements", statements}});
  ASSERT_TRUE(r) << r.error();
  checkpoint_on_close(db);
}

TEST_F(DamagedPageTest, ATruncatedFileGivesBackEveryRowItsSurvivingPagesHold) {
  for (const double kept : {0.75, 0.5, 0.25}) {
    open();
    ASSERT_NO_FATAL_FAILURE(fill_history(db, *this, 3000));
    // What the pages that stay hold, by table.
    std::map<std::string, std::int64_t> surviving;
    // Measured after the close, when the log has been folded in and the main file holds
    // everything.
    const auto size = std::filesystem::file_size(db_file());
    {
      Raw raw(db_file());
      const auto page_size = std::stoll(raw.column("PRAGMA page_size").at(0));
      // Integer division leaves out a page that is cut in the middle. For 101 pages of 4096 bytes
      // and kept = 0.5, 206848 bytes remain, which is 50 whole pages and half of another, so
      // last_page is 50.
      const auto last_page =
          static_cast<std::int64_t>(static_cast<double>(size) * kept) / page_size;
      for (const std::string table : {"command", "note"}) {
        // The ncell values of the surviving leaves add up to the rows that can be restored. A sum
        // over no pages is NULL in SQL, and coalesce turns it into 0 for stoll.
        surviving[table] =
            std::stoll(raw.column(fmt::format("SELECT coalesce(sum(ncell), 0) FROM dbstat WHERE "
                                              "name = '{}' AND pagetype = 'leaf' "
                                              "AND pageno <= {}",
                                              table, last_page))
                           .at(0));
      }
    }
    // Uses the same product as last_page, so the count above and the cut agree on which pages
    // stay.
    std::filesystem::resize_file(db_file(),
                                 static_cast<std::uintmax_t>(static_cast<double>(size) * kept));

    const Json report = open();
    ASSERT_TRUE(report.at("recovery").is_object()) << report;
    std::map<std::string, std::int64_t> restored;
    for (const auto& t : report.at("recovery").at("tables"))
      restored[t.at("name")] = t.at("rowsRestored");
    std::printf(
        "figures: a file cut to %.0f%% of %ju bytes: %lld of %lld command rows and %lld of "
        "%lld note rows on the surviving pages restored\n",
        kept * 100, static_cast<std::uintmax_t>(size), static_cast<long long>(restored["command"]),
        static_cast<long long>(surviving["command"]), static_cast<long long>(restored["note"]),
        static_cast<long long>(surviving["note"]));
    // Guards against an empty success: if no leaf survived, the equalities below would hold with
    // zeros on both sides.
    EXPECT_GT(surviving["command"] + surviving["note"], 0) << kept;
    EXPECT_EQ(restored["command"], surviving["command"]) << kept;
    EXPECT_EQ(restored["note"], surviving["note"]) << kept;
    EXPECT_EQ(count("command"), surviving["command"]) << kept;
    EXPECT_EQ(select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
    // Close first, then delete. With the connection still open, the next round would take the
    // same-path shortcut and not start from an empty database.
    checkpoint_on_close(db);
    std::filesystem::remove_all(data_dir());
  }
}

// The restore on its own, from a healthy file standing in for the moved one.
TEST_F(DbOpenTest, RestoreCopiesSharedColumnsAndKeepsRowsTheMigrationsMade) {
  // The two versions of `kv` share k and v; `dropped` exists only in the old one and `added` only
  // in the new one. The doubled quotes give the names we"ird and co"l, which break any statement
  // that does not quote its identifiers.
  const auto old_file = dir / "old.db";
  {
    Raw old(old_file);
    old.exec(
        "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT, dropped TEXT);"
        "INSERT INTO kv VALUES ('seed', 'old value', 'x'), ('other', 'copied', 'y');"
        "CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" INTEGER);"
        "INSERT INTO \"we\"\"ird\" VALUES (7);"
        "CREATE TABLE search_extra (x); INSERT INTO search_extra VALUES (1);"
        "CREATE TABLE sqlitexlog (x); INSERT INTO sqlitexlog VALUES (1);");
  }
  auto opened = open_database(
      db, data_dir() / "fresh.db",
      parsed(Json::array(
          {{{"id", "1"},
            {"sql",
             "CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT, added INTEGER NOT NULL DEFAULT 5);"
             "INSERT INTO kv (k, v) VALUES ('seed', 'from migration');"
             "CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" INTEGER);"
             "CREATE TABLE only_new (x);"
             "CREATE VIRTUAL TABLE search USING fts5(x);"
             // An index of kv without triggers: only the rebuild fills it.
             "CREATE VIRTUAL TABLE kv_search USING fts5(v, content='kv', tokenize='trigram');"
             "CREATE TABLE search_extra (x);"
             "CREATE TABLE SQLITEXlog (x);"}}})),
      std::nullopt);
  ASSERT_TRUE(opened) << opened.error().text();

  // Keep this lock for as long as the connection is in use: the restore works on the Db's own
  // connection.
  auto locked = db.lock();
  auto tables = restore_from_quarantine(locked.connection(), old_file);
  ASSERT_TRUE(tables) << tables.error().text();
  std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::string>>> got;
  for (const auto& t : *tables) got.emplace_back(t.name, t.rows_restored, t.error);
  // The 1 for `kv` is 'other'; 'seed' was already there and is not counted. `only_new` has no
  // counterpart in the old file and is listed with 0 rows and no error. The tables search_extra
  // and SQLITEXlog are not listed, though the old file has a row for both.
  EXPECT_THAT(got, ElementsAre(std::make_tuple("kv", 1u, std::nullopt),
                               std::make_tuple("we\"ird", 1u, std::nullopt),
                               std::make_tuple("only_new", 0u, std::nullopt)));
  // A second connection sees only committed data, so these reads also show that the restore has
  // ended its transaction.
  Raw check(data_dir() / "fresh.db");
  // The seed row keeps the value from the migration over 'old value', and the copied row gets the
  // default 5 for the column the old file did not have.
  EXPECT_EQ(check.column("SELECT k || '=' || v || '/' || added FROM kv ORDER BY k"),
            (std::vector<std::string>{"other=copied/5", "seed=from migration/5"}));
  EXPECT_EQ(check.column("SELECT \"co\"\"l\" FROM \"we\"\"ird\""), std::vector<std::string>{"7"});
  // The trigram tokenizer finds parts of words: 'opie' lies inside "copied" and 'migr' inside
  // "migration". Finding both shows that the rebuild covers the row of the migration as well as
  // the copied one.
  EXPECT_EQ(check.column("SELECT v FROM kv_search WHERE kv_search MATCH 'opie' OR kv_search "
                         "MATCH 'migr' ORDER BY v"),
            (std::vector<std::string>{"copied", "from migration"}));
}

TEST_F(DbOpenTest, ARestoreThatCannotAttachLeavesAnEmptyListAndTheOpenSucceeds) {
  ASSERT_TRUE(open_database(db, data_dir() / "fresh.db", {}, std::nullopt));
  auto locked = db.lock();
  // The folders are missing too, on purpose: SQLite may create a missing file in a folder that
  // exists, and then the attach would succeed.
  auto tables = restore_from_quarantine(locked.connection(), dir / "no" / "such" / "file.db");
  ASSERT_FALSE(tables);
  EXPECT_THAT(tables.error().text(), HasSubstr("unable to open database"));
}

TEST_F(DbOpenTest, CheckpointOnCloseLogsOnlyWhenSomethingWasOpen) {
  // Closing with nothing open is allowed and does nothing, so a caller need not check first.
  checkpoint_on_close(db);
  EXPECT_THAT(logged("zelto_lib::db"), IsEmpty());
  open();
  execute("INSERT INTO note (body) VALUES ('x')");
  // The hook wants shared ownership, but the fixture owns this Db. The empty deleter keeps the
  // shared_ptr from deleting it when the last copy goes away.
  db_close_hook(std::shared_ptr<Db>(&db, [](Db*) {}))();
  EXPECT_EQ(logged("zelto_lib::db", "[db] closed " + db_file().string()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(db_file().string() + "-wal"));
  // The log is gone, so the row can only come from the main file: the close wrote it there first.
  Raw raw(db_file());
  EXPECT_EQ(raw.column("SELECT body FROM note"), std::vector<std::string>{"x"});
  EXPECT_EQ(db_select(db, {{"statement", {{"sql", "SELECT 1"}}}}).error(), "database is not open");
}

}  // namespace
}  // namespace zelto::db::testing
