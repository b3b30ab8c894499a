// Rows read from the pages of damaged files made with SQLite itself.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "src/db/db_test_support.h"
#include "src/db/salvage.h"

namespace zelto::db::testing {
namespace {

// INTEGER PRIMARY KEY on a single column makes it another name for the rowid, so SQLite keeps its
// value as the row's key and not in the record. A plain `int` column without a key is stored like
// the others, and `extra` shows that a column needs no type.
TEST(DbSalvage, ColumnsAreReadAsSQLiteReadsTheDeclaration) {
  auto columns =
      columns_of("CREATE TABLE \"t\" (id INTEGER PRIMARY KEY, name TEXT NOT NULL, n int, extra)");
  ASSERT_TRUE(columns);
  ASSERT_EQ(columns->size(), 4u);
  EXPECT_TRUE((*columns)[0].rowid_alias);
  EXPECT_TRUE((*columns)[1].not_null);
  EXPECT_FALSE((*columns)[2].rowid_alias);
  EXPECT_EQ((*columns)[3].name, "extra");
  // A key over two columns never stands for the rowid, even though `a` is declared INTEGER.
  auto keyed = columns_of("CREATE TABLE k (a INTEGER, b TEXT, PRIMARY KEY (a, b))");
  ASSERT_TRUE(keyed);
  EXPECT_FALSE((*keyed)[0].rowid_alias);
  EXPECT_FALSE(columns_of("CREATE TABLE ("));
}

class DbSalvageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zelto-salvage-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // `command` and `note` interleaved, `rows` of each, written with SQLite.
  void fill(Raw& raw, int rows) {
    // With secure_delete on, SQLite would zero deleted content, and no old bytes would be left to
    // test against. The single transaction lets both tables grow side by side, so their pages
    // alternate in the file.
    raw.exec(
        "PRAGMA secure_delete = OFF;"
        "CREATE TABLE command (id INTEGER PRIMARY KEY, command_text TEXT NOT NULL UNIQUE, "
        "created_at INTEGER NOT NULL);"
        "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
        "BEGIN");
    for (int i = 0; i < rows; ++i) {
      // The 200-byte bodies spread the notes over many pages, so deleting half of them frees whole
      // pages. SQLite assigns the ids from 1 up, which makes the highest id equal to `rows`.
      raw.exec(
          fmt::format("INSERT INTO command (command_text, created_at) VALUES ('cmd {}', {});"
                      "INSERT INTO note (body) VALUES ('{}')",
                      i, i, std::string(200, 'n')));
    }
    raw.exec("COMMIT");
  }
  std::int64_t page_of(Raw& raw, const std::string& table) {
    return std::stoll(
        raw.column("SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'").at(0));
  }
  void overwrite_page(const std::filesystem::path& file, std::int64_t page) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Page numbers start at 1, so page 3 begins at byte 8192. The 4096 is SQLite's default page
    // size, which `fill` leaves alone.
    f.seekp((page - 1) * 4096);
    const std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  std::filesystem::path dir;
};

TEST_F(DbSalvageFile, LeavesWhoseRootIsLostGoToTheOneTableTheyFitAndDeletedRowsStayDeleted) {
  const auto file = dir / "a.db";
  std::int64_t root = 0;
  {
    Raw raw(file);
    fill(raw, 3000);
    // Half the notes deleted: their pages go to the free list with their old bytes in them.
    raw.exec("DELETE FROM note WHERE id > 1500");
    // The root has to be looked up now, as the connection closes with this block and the page is
    // overwritten after that.
    root = page_of(raw, "command");
  }
  overwrite_page(file, root);
  auto tables = salvage_tables(file, {});
  EXPECT_EQ(tables["command"].rows.size(), 3000u);
  EXPECT_EQ(tables["note"].rows.size(), 1500u);
  // 3000 rows with 3000 distinct ids means that no row was read twice.
  std::set<std::int64_t> ids;
  for (const auto& r : tables["command"].rows) ids.insert(r.rowid);
  EXPECT_EQ(ids.size(), 3000u);
  EXPECT_EQ(*ids.rbegin(), 3000);
}

TEST_F(DbSalvageFile, CommittedFramesOfTheWalAreReadOverTheMainFile) {
  const auto file = dir / "a.db";
  Raw raw(file);
  // Without automatic checkpoints the commits stay in the WAL. `raw` also stays open to the end,
  // because closing the last connection would checkpoint the WAL and delete it.
  raw.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
  fill(raw, 500);
  // A copy as a crash leaves it: the rows are in the WAL only.
  const auto copy = dir / "copy.db";
  std::filesystem::copy_file(file, copy);
  std::filesystem::copy_file(file.string() + "-wal", copy.string() + "-wal");
  auto tables = salvage_tables(copy, {});
  EXPECT_EQ(tables["command"].rows.size(), 500u);
  EXPECT_EQ(tables["note"].rows.size(), 500u);
  // A torn last frame (a crash within a write) costs only the transaction it belongs to.
  raw.exec("INSERT INTO note (body) VALUES ('late')");
  std::filesystem::copy_file(file.string() + "-wal", copy.string() + "-wal",
                             std::filesystem::copy_options::overwrite_existing);
  // Cutting 100 bytes leaves the last frame, the one that commits 'late', shorter than a page and
  // its header. The count therefore stays at 500 and does not become 501.
  std::filesystem::resize_file(copy.string() + "-wal",
                               std::filesystem::file_size(copy.string() + "-wal") - 100);
  EXPECT_EQ(salvage_tables(copy, {})["note"].rows.size(), 500u);
}

}  // namespace
}  // namespace zelto::db::testing
