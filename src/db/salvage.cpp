/*
 * Decodes SQLite's file format from raw bytes, so rows can be had where SQLite itself gives up.
 * salvage_tables loads the file and its WAL into one view of pages, walks the schema tree from
 * page 1 for each table's root and columns, then walks each root for its rows. All those walks
 * share one set of reached pages; leaf pages outside it and the free list are matched to a table
 * by the shape of their rows. SQLite is used only to parse CREATE TABLE text, in an empty
 * in-memory database.
 */
#include "src/db/salvage.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>

namespace zelto::db {
namespace {

constexpr std::uint8_t kTableLeaf = 0x0D;
constexpr std::uint8_t kTableInterior = 0x05;
// Bounds the recursion of walk: otherwise a damaged file whose interior pages chain into one
// another could take it as deep as the file has pages.
constexpr int kMaxDepth = 32;

// Gives an empty string when the file cannot be opened, which is how a missing WAL file comes to
// mean no frames.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives 0 past the end instead of failing. As a page number 0 means no page, so a pointer cut off
// by the edge of a page ends the chain. The casts keep bytes from 0x80 up from being
// sign-extended.
std::uint32_t be32(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

std::uint16_t be16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) << 8 |
                                    static_cast<unsigned char>(s[at + 1]));
}

// SQLite's variable-length integer: up to nine bytes, big-endian, seven bits each but the ninth.
bool varint(std::string_view s, std::size_t& at, std::int64_t& out) {
  // The bytes 0x81 0x00 give 1, then 1 << 7 = 128, and the clear top bit of the second ends the
  // number.
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= s.size()) return false;
    const auto byte = static_cast<unsigned char>(s[at++]);
    // Eight bytes have given 56 bits; the ninth adds all eight of its own to fill 64, so its top
    // bit is data, not a continuation mark.
    if (i == 8) {
      v = (v << 8) | byte;
      break;
    }
    v = (v << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

// The pages of the file as SQLite would see them: the main file with the committed frames of its
// WAL file laid over it.
struct Pages {
  std::string file;
  std::map<std::uint32_t, std::string> wal;
  std::size_t page_size = 4096;
  std::size_t usable = 4096;
  bool utf8 = true;

  // A partial page at the end is not counted: 10000 bytes at 4096 give 2. The WAL may hold pages
  // beyond the main file, and the ordered map's last key is the largest.
  std::uint32_t last() const {
    auto n = static_cast<std::uint32_t>(file.size() / page_size);
    if (!wal.empty()) n = std::max(n, wal.rbegin()->first);
    return n;
  }
  // Pages are numbered from 1, so with 4096-byte pages page 3 starts at byte 8192. The view points
  // into this object and must not outlive it.
  std::optional<std::string_view> page(std::uint32_t n) const {
    if (n == 0) return std::nullopt;
    if (auto it = wal.find(n); it != wal.end()) return std::string_view(it->second);
    const std::size_t at = static_cast<std::size_t>(n - 1) * page_size;
    if (at + page_size > file.size()) return std::nullopt;
    return std::string_view(file).substr(at, page_size);
  }
};

bool valid_page_size(std::size_t size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// The WAL's running checksum over `data` (a multiple of eight bytes), in the byte order its magic
// number names.
void wal_checksum(std::string_view data, bool big_endian, std::uint32_t& s0, std::uint32_t& s1) {
  auto word = [&](std::size_t at) {
    std::uint32_t v = be32(data, at);
    if (!big_endian) v = __builtin_bswap32(v);
    return v;
  };
  // Each sum feeds the other, so the order of the words matters. s0 and s1 carry over from call to
  // call, which lets one checksum run through the whole WAL.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    s0 += word(i) + s1;
    s1 += word(i + 4) + s0;
  }
}

// Moves frames into pages.wal only when a commit frame is reached. The first frame with a wrong
// salt or checksum ends the reading, and frames still pending then are dropped, since no commit
// for them was read.
void lay_over_wal(Pages& pages, const std::string& wal) {
  if (wal.size() < 32) return;
  const std::uint32_t magic = be32(wal, 0);
  if (magic != 0x377f0682 && magic != 0x377f0683) return;
  const bool big_endian = magic & 1;
  const std::size_t size = be32(wal, 8) == 1 ? 65536 : be32(wal, 8);
  if (!valid_page_size(size) || size != pages.page_size) return;
  std::uint32_t s0 = 0, s1 = 0;
  wal_checksum(std::string_view(wal).substr(0, 24), big_endian, s0, s1);
  if (s0 != be32(wal, 24) || s1 != be32(wal, 28)) return;
  const std::uint32_t salt1 = be32(wal, 16), salt2 = be32(wal, 20);
  std::map<std::uint32_t, std::string> pending;
  // After 32 bytes of WAL header come frames of a 24-byte header and one page: with 4096-byte
  // pages they start at 32, 4152 and so on.
  for (std::size_t at = 32; at + 24 + size <= wal.size(); at += 24 + size) {
    const std::string_view frame = std::string_view(wal).substr(at, 24 + size);
    // SQLite reuses a WAL file from its start with new salts, so a frame with other salts is left
    // over from an earlier round.
    if (be32(frame, 8) != salt1 || be32(frame, 12) != salt2) break;
    // The sum takes the first eight header bytes and the page, skipping the salts and the stored
    // checksum. It runs on from the previous frame, so nothing after a bad frame could be
    // verified.
    wal_checksum(frame.substr(0, 8), big_endian, s0, s1);
    wal_checksum(frame.substr(24), big_endian, s0, s1);
    if (s0 != be32(frame, 16) || s1 != be32(frame, 20)) break;
    pending[be32(frame, 0)] = std::string(frame.substr(24));
    if (be32(frame, 4) != 0) {  // a commit: what came since is the database now
      for (auto& [n, data] : pending) pages.wal[n] = std::move(data);
      pending.clear();
    }
  }
}

// The page size must be settled before the WAL is laid over, since lay_over_wal compares its own
// with it. Without a readable header the defaults of Pages stand.
Pages load_pages(const std::filesystem::path& path) {
  Pages pages;
  pages.file = read_file(path);
  const std::string_view head(pages.file);
  if (head.size() >= 100 && head.substr(0, 16) == std::string_view("SQLite format 3\0", 16)) {
    const std::size_t size = be16(head, 16) == 1 ? 65536 : be16(head, 16);
    if (valid_page_size(size)) pages.page_size = size;
    const auto reserved = static_cast<unsigned char>(head[20]);
    // Keeps usable above 480 bytes, so that the subtractions in leaf_rows cannot wrap below zero.
    if (reserved < pages.page_size - 480) pages.usable = pages.page_size - reserved;
    const std::uint32_t encoding = be32(head, 56);
    pages.utf8 = encoding == 0 || encoding == 1;
  }
  // With 512-byte pages and 40 reserved bytes the test above fails and usable is still 4096; this
  // brings it down to 512.
  pages.usable = std::min(pages.usable, pages.page_size);
  lay_over_wal(pages, read_file(path.string() + "-wal"));
  return pages;
}

// A record is a header, holding its own size and one type number per field, then the field bytes
// in the same order. A length that runs past the payload rejects the whole record, since each
// field's place depends on those before it.
std::optional<std::vector<SalvagedValue>> read_record(std::string_view payload) {
  std::size_t at = 0;
  std::int64_t header_size = 0;
  if (!varint(payload, at, header_size) || header_size < 1 ||
      static_cast<std::size_t>(header_size) > payload.size()) {
    return std::nullopt;
  }
  std::vector<std::int64_t> types;
  while (at < static_cast<std::size_t>(header_size)) {
    std::int64_t t = 0;
    if (!varint(payload, at, t) || t < 0) return std::nullopt;
    types.push_back(t);
  }
  if (at != static_cast<std::size_t>(header_size)) return std::nullopt;
  std::vector<SalvagedValue> fields;
  for (std::int64_t t : types) {
    static constexpr std::size_t kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
    if (t == 0) {
      fields.emplace_back(std::monostate{});
    } else if (t <= 6) {
      const std::size_t n = kIntBytes[t];
      if (at + n > payload.size()) return std::nullopt;
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | static_cast<unsigned char>(payload[at + i]);
      const unsigned shift = static_cast<unsigned>(64 - 8 * n);  // sign-extend from n bytes
      // For the single byte 0xFF the shift is 56: the byte moves to the top and the arithmetic
      // shift back yields -1.
      fields.emplace_back(static_cast<std::int64_t>(v << shift) >> shift);
      at += n;
    } else if (t == 7) {
      if (at + 8 > payload.size()) return std::nullopt;
      std::uint64_t bits =
          (static_cast<std::uint64_t>(be32(payload, at)) << 32) | be32(payload, at + 4);
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      fields.emplace_back(d);
      at += 8;
    } else if (t == 8 || t == 9) {
      fields.emplace_back(static_cast<std::int64_t>(t - 8));
    } else if (t >= 12) {
      // Even types are blobs, odd ones text: 18 is a blob of (18 - 12) / 2 = 3 bytes, 19 a text of
      // (19 - 13) / 2 = 3.
      const auto n = static_cast<std::size_t>((t - (t % 2 == 0 ? 12 : 13)) / 2);
      if (at + n > payload.size()) return std::nullopt;
      const std::string_view bytes = payload.substr(at, n);
      if (t % 2 == 0) {
        fields.emplace_back(Blob{std::vector<unsigned char>(bytes.begin(), bytes.end())});
      } else {
        fields.emplace_back(std::string(bytes));
      }
      at += n;
    } else {
      return std::nullopt;  // 10 and 11 are never written
    }
  }
  return fields;
}

// Page 1 starts with the 100-byte database header and its b-tree header follows; cell offsets are
// still counted from the start of the page.
std::size_t header_offset(std::uint32_t n) {
  return n == 1 ? 100 : 0;
}

// The rows of a table leaf page; none when it is not one or does not hold together. Cells that do
// not hold together alone are left out.
std::optional<std::vector<SalvagedRow>> leaf_rows(const Pages& pages, std::uint32_t n) {
  auto page = pages.page(n);
  if (!page) return std::nullopt;
  const std::string_view p = page->substr(0, pages.usable);
  const std::size_t h = header_offset(n);
  if (p.size() < h + 8 || static_cast<unsigned char>(p[h]) != kTableLeaf) return std::nullopt;
  const std::size_t cells = be16(p, h + 3);
  if (h + 8 + 2 * cells > p.size()) return std::nullopt;
  const std::size_t u = pages.usable;
  std::vector<SalvagedRow> rows;
  for (std::size_t i = 0; i < cells; ++i) {
    std::size_t at = be16(p, h + 8 + 2 * i);
    if (at < h + 8 + 2 * cells || at >= p.size()) continue;
    std::int64_t size = 0, rowid = 0;
    if (!varint(p, at, size) || !varint(p, at, rowid) || size < 0 ||
        static_cast<std::uint64_t>(size) > (1u << 30)) {
      continue;
    }
    const auto total = static_cast<std::size_t>(size);
    // How much of the payload lies on the page itself, as the file format fixes it.
    const std::size_t max_local = u - 35;
    const std::size_t min_local = (u - 12) * 32 / 255 - 23;
    std::size_t local = total;
    if (total > max_local) {
      // With u = 4096 the limits are 4061 and 489. A payload of 5000 bytes keeps 489 + 4511 % 4092
      // = 908 here and fills one overflow page with 4092. One of 4100 would come to 489 + 3611 =
      // 4100, above 4061, so only 489 stay.
      local = min_local + (total - min_local) % (u - 4);
      if (local > max_local) local = min_local;
    }
    if (at + local > p.size()) continue;
    std::string payload(p.substr(at, local));
    if (local < total) {
      std::uint32_t next = be32(p, at + local);
      std::set<std::uint32_t> seen;
      // `seen` stops a chain that loops back on itself.
      while (payload.size() < total && next != 0 && seen.insert(next).second) {
        auto overflow = pages.page(next);
        if (!overflow) break;
        const std::size_t take = std::min(total - payload.size(), u - 4);
        payload.append(overflow->substr(4, take));
        next = be32(*overflow, 0);
      }
      if (payload.size() < total) continue;  // part of the row is lost
    }
    auto fields = read_record(payload);
    if (!fields) continue;
    rows.push_back({rowid, std::move(*fields)});
  }
  return rows;
}

// Follows a table's b-tree down from `n` as far as its pages survive.
void walk(const Pages& pages, std::uint32_t n, int depth, std::set<std::uint32_t>& reached,
          std::vector<SalvagedRow>* rows) {
  // Entering a page once over all walks that share `reached` ends cycles and keeps two trees from
  // both claiming it. The depth is tested first, so a page beyond the limit stays unmarked and can
  // still be matched by shape.
  if (depth > kMaxDepth || !reached.insert(n).second) return;
  auto page = pages.page(n);
  if (!page) return;
  const std::string_view p = page->substr(0, pages.usable);
  const std::size_t h = header_offset(n);
  if (p.size() < h + 12) return;
  const auto type = static_cast<unsigned char>(p[h]);
  if (type == kTableLeaf) {
    if (auto found = leaf_rows(pages, n); found && rows) {
      rows->insert(rows->end(), std::make_move_iterator(found->begin()),
                   std::make_move_iterator(found->end()));
    }
    return;
  }
  // Index pages end here, and with them the tree of a WITHOUT ROWID table, which the format keeps
  // as an index.
  if (type != kTableInterior) return;
  const std::size_t cells = be16(p, h + 3);
  if (h + 12 + 2 * cells > p.size()) return;
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t at = be16(p, h + 12 + 2 * i);
    if (at + 4 <= p.size()) walk(pages, be32(p, at), depth + 1, reached, rows);
  }
  // The rightmost child is named in the page header, not in a cell. Its keys are the greatest, so
  // visiting it last keeps an intact tree's rows in rowid order.
  walk(pages, be32(p, h + 8), depth + 1, reached, rows);
}

// The pages on the free list: their content was deleted.
std::set<std::uint32_t> free_pages(const Pages& pages) {
  std::set<std::uint32_t> out;
  auto first = pages.page(1);
  if (!first) return out;
  std::uint32_t trunk = be32(*first, 32);
  const std::size_t limit = pages.last();
  while (trunk != 0 && out.size() <= limit && out.insert(trunk).second) {
    auto page = pages.page(trunk);
    if (!page) break;
    const std::uint32_t leaves = be32(*page, 4);
    // A trunk page holds the next trunk at 0, the count at 4 and the leaf numbers from 8. The
    // count may be damaged, so the page size bounds it: 1022 entries in 4096 bytes.
    for (std::uint32_t i = 0; i < leaves && 8 + 4 * i + 4 <= page->size(); ++i) {
      out.insert(be32(*page, 8 + 4 * i));
    }
    trunk = be32(*page, 0);
  }
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Whether every field of the row could be a value of the column it stands for.
bool fits(const SalvagedRow& row, const std::vector<SalvagedColumn>& columns) {
  // Fewer fields than columns is normal for rows written before a column was added; more cannot
  // belong to this table.
  if (row.fields.empty() || row.fields.size() > columns.size()) return false;
  for (std::size_t i = 0; i < row.fields.size(); ++i) {
    const auto& column = columns[i];
    const auto& value = row.fields[i];
    const bool null = std::holds_alternative<std::monostate>(value);
    if (column.rowid_alias) {
      if (!null) return false;
      continue;
    }
    if (null) {
      if (column.not_null) return false;
      continue;
    }
    const std::string type = upper(column.declared_type);
    // INT is looked for first, as in SQLite's affinity rules. The test is stricter than SQLite,
    // which lets text stand in an integer column; a type that matches no branch accepts any value.
    if (type.find("INT") != std::string::npos) {
      if (!std::holds_alternative<std::int64_t>(value)) return false;
    } else if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
               type.find("TEXT") != std::string::npos) {
      if (!std::holds_alternative<std::string>(value)) return false;
    } else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
               type.find("DOUB") != std::string::npos) {
      // SQLite may store a whole number in a REAL column as an integer, so 3.0 can appear as 3.
      if (!std::holds_alternative<double>(value) && !std::holds_alternative<std::int64_t>(value))
        return false;
    }
  }
  return true;
}

std::string text_of(const SalvagedValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

}  // namespace

std::optional<std::vector<SalvagedColumn>> columns_of(const std::string& create_table_sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(raw);
    return std::nullopt;
  }
  // sqlite3_close refuses while a statement is open, so each one below is finalized before `db`
  // goes out of scope.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (sqlite3_exec(raw, create_table_sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::string table;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  stmt = nullptr;
  if (table.empty() ||
      sqlite3_prepare_v2(raw, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<SalvagedColumn> columns;
  int keys = 0;
  std::optional<std::size_t> key;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto text = [&](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return t ? std::string(t) : std::string();
    };
    SalvagedColumn c;
    c.name = text(0);
    c.declared_type = text(1);
    c.not_null = sqlite3_column_int(stmt, 2) != 0;
    if (sqlite3_column_int(stmt, 3) > 0) {
      ++keys;
      key = columns.size();
    }
    columns.push_back(std::move(c));
  }
  sqlite3_finalize(stmt);
  // A lone INTEGER PRIMARY KEY of a rowid table is the rowid itself.
  if (keys == 1 && upper(columns[*key].declared_type) == "INTEGER" &&
      upper(create_table_sql).find("WITHOUT ROWID") == std::string::npos) {
    columns[*key].rowid_alias = true;
  }
  if (columns.empty()) return std::nullopt;
  return columns;
}

std::map<std::string, SalvagedTable> salvage_tables(
    const std::filesystem::path& file,
    const std::map<std::string, std::vector<SalvagedColumn>>& shapes) {
  std::map<std::string, SalvagedTable> tables;
  const Pages pages = load_pages(file);
  if (!pages.utf8) return tables;  // this application's files are UTF-8 only

  // The file's own schema: each table's root page and declaration.
  std::set<std::uint32_t> reached;
  std::vector<SalvagedRow> schema;
  walk(pages, 1, 0, reached, &schema);
  std::map<std::string, std::uint32_t> roots;
  for (const auto& row : schema) {
    if (row.fields.size() < 5 || text_of(row.fields[0]) != "table") continue;
    const auto* root = std::get_if<std::int64_t>(&row.fields[3]);
    if (!root || *root <= 0 || *root > static_cast<std::int64_t>(UINT32_MAX)) continue;
    const std::string name = text_of(row.fields[1]);
    auto columns = columns_of(text_of(row.fields[4]));
    if (!columns) continue;
    tables[name].columns = std::move(*columns);
    roots[name] = static_cast<std::uint32_t>(*root);
  }
  // These names get no root, so only the page matching below can give them rows.
  for (const auto& [name, columns] : shapes) {
    if (!tables.contains(name)) tables[name].columns = columns;
  }
  for (const auto& [name, root] : roots) walk(pages, root, 0, reached, &tables[name].rows);

  // Leaf pages no tree reaches lost their parent: their rows go to the one table they fit.
  const auto freed = free_pages(pages);
  for (std::uint32_t n = 2; n <= pages.last(); ++n) {
    if (reached.contains(n) || freed.contains(n)) continue;
    auto rows = leaf_rows(pages, n);
    if (!rows || rows->empty()) continue;
    // A row with a field for every column fits better than one that lacks the columns added
    // later; among the tables that fit best, only a single one is trusted.
    std::vector<SalvagedTable*> whole, partly;
    for (auto& [name, table] : tables) {
      const auto& columns = table.columns;
      // One row that does not fit rules the table out for the whole page, since a leaf page
      // belongs to a single table.
      if (!std::all_of(rows->begin(), rows->end(),
                       [&](const SalvagedRow& r) { return fits(r, columns); })) {
        continue;
      }
      const bool every_field = std::all_of(rows->begin(), rows->end(), [&](const SalvagedRow& r) {
        return r.fields.size() == columns.size();
      });
      (every_field ? whole : partly).push_back(&table);
    }
    // Rows of two fields that fit both a two-column and a three-column table go to the first. With
    // two tables in `whole` the page is dropped, whatever `partly` holds.
    SalvagedTable* only = whole.size() == 1                     ? whole.front()
                          : whole.empty() && partly.size() == 1 ? partly.front()
                                                                : nullptr;
    if (only) {
      only->rows.insert(only->rows.end(), std::make_move_iterator(rows->begin()),
                        std::make_move_iterator(rows->end()));
    }
  }
  return tables;
}

}  // namespace zelto::db
