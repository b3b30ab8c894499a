#pragma once
// Rows read straight from the pages of a damaged database file, for when SQLite can no longer read
// a table whole (a truncated file, an overwritten page). The file's own schema names each table's
// root page; each table's b-tree is followed from there as far as its pages survive, with the
// committed frames of the WAL file laid over the pages. Table leaf pages that no surviving tree
// reaches (their parent page is gone) are given to the one table whose rows they fit, when only
// one fits. Pages on the free list are never read as rows: what was deleted stays deleted.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/db/statements.h"

namespace zelto::db {

using SalvagedValue = SqlValue;

struct SalvagedRow {
  std::int64_t rowid = 0;
  std::vector<SalvagedValue> fields;  // in the order of the table's columns; fewer when added later
};

// A table as the damaged file declared it: its columns in order and how to place orphaned rows.
struct SalvagedColumn {
  std::string name;
  std::string declared_type;
  bool not_null = false;
  bool rowid_alias = false;  // INTEGER PRIMARY KEY: the field holds NULL, the rowid is the value
};

struct SalvagedTable {
  std::vector<SalvagedColumn> columns;
  std::vector<SalvagedRow> rows;
};

// Everything readable of the file, by table name. `shapes` gives the columns of tables whose
// declaration cannot be read from the file itself (its schema page is lost); their rows can come
// only from pages matched by shape.
std::map<std::string, SalvagedTable> salvage_tables(
    const std::filesystem::path& file,
    const std::map<std::string, std::vector<SalvagedColumn>>& shapes);

// The columns of a CREATE TABLE statement, as SQLite itself reads it; none when it does not parse.
std::optional<std::vector<SalvagedColumn>> columns_of(const std::string& create_table_sql);

}  // namespace zelto::db
