// Statements through db_execute and db_select on a real file: parameter values and their binding,
// the conversion of result rows, single-statement preparation and its errors.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "src/db/db_test_support.h"

namespace zelto::db::testing {
namespace {

using ::testing::StartsWith;

// Column `x` of the table has no declared type and so no affinity: SQLite keeps each value in the
// storage class it was bound with, which lets typeof(x) show how a parameter was bound.
class DbStatementsTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    open(Json::array({{{"id", "t"}, {"sql", "CREATE TABLE v (id INTEGER PRIMARY KEY, x)"}}}));
  }
  // Returns the error text of a statement that has to fail. If it succeeds, the test is marked as
  // failed and the empty string makes the caller's comparison fail as well.
  std::string select_error(const Json& statement) {
    auto r = db_select(db, {{"statement", statement}});
    EXPECT_FALSE(r) << statement;
    return r ? "" : r.error().get<std::string>();
  }
  std::string execute_error(const Json& statement) {
    auto r = db_execute(db, {{"statement", statement}});
    EXPECT_FALSE(r) << statement;
    return r ? "" : r.error().get<std::string>();
  }
};

TEST_F(DbStatementsTest, ParametersAreStoredAsTheirSqlValues) {
  // `type` is what SQLite's typeof must say and `read_back` the JSON that a select returns. Both
  // are needed: the JSON library holds 1 and 1.0 equal, so the value alone would not tell an
  // integer from a real.
  struct Case {
    Json param;
    std::string type;
    Json read_back;
  };
  // 18446744073709551615 is above the largest signed 64-bit integer and is therefore stored as a
  // real. Arrays and objects become compact JSON text with sorted keys, so an object written with
  // "b" first comes back with "a" first.
  const std::vector<Case> cases = {
      {nullptr, "null", nullptr},
      {true, "integer", 1},
      {false, "integer", 0},
      {Json::parse("9223372036854775807"), "integer", Json::parse("9223372036854775807")},
      {Json::parse("-9223372036854775808"), "integer", Json::parse("-9223372036854775808")},
      {Json::parse("18446744073709551615"), "real", 1.8446744073709552e19},
      {Json::parse("1.0"), "real", 1.0},
      {Json::parse("-0.5"), "real", -0.5},
      {"", "text", ""},
      {"caf\u00e9", "text", "caf\u00e9"},
      {Json::parse(R"({"b":1,"a":[1, 2]})"), "text", R"({"a":[1,2],"b":1})"},
      {Json::parse(R"([null, "x", {"k": true}])"), "text", R"([null,"x",{"k":true}])"},
  };
  for (const auto& c : cases) {
    execute("DELETE FROM v");
    // The value is wrapped in an array of its own, so a case that is itself an array is bound as
    // one parameter and not taken as the parameter list.
    execute("INSERT INTO v (x) VALUES (?1)", Json::array({c.param}));
    EXPECT_EQ(select("SELECT typeof(x) AS t, x FROM v"),
              Json::array({{{"t", c.type}, {"x", c.read_back}}}))
        << c.param;
  }
  // The integer limits survive exactly, which a double could not hold.
  execute("DELETE FROM v");
  // As doubles both numbers would round to 2^63 and the difference would be 0. Only exact integers
  // give 1.
  execute("INSERT INTO v (x) VALUES (?)", Json::array({Json::parse("9223372036854775807")}));
  EXPECT_EQ(select("SELECT x - 9223372036854775806 AS d FROM v"), Json::parse(R"([{"d":1}])"));
}

TEST_F(DbStatementsTest, RowsAreConvertedByTheStorageClassOfEachValue) {
  // 1e999 overflows to infinity, which JSON cannot express, so it comes back as null. Blobs come
  // back as base64: the bytes 00 ff 10 give "AP8Q", and an empty blob gives an empty string.
  EXPECT_EQ(select("SELECT 1e999 AS inf, -1e999 AS ninf, x'' AS empty, x'00ff10' AS blob, "
                   "CAST(x'61ff62' AS TEXT) AS bad, NULL AS n, 2.5 AS r, "
                   "-9223372036854775808 AS lo"),
            Json::parse(R"([{"inf":null,"ninf":null,"empty":"","blob":"AP8Q","bad":"a\ufffdb",
                             "n":null,"r":2.5,"lo":-9223372036854775808}])"));
  // Six bytes fill two base64 groups exactly and need no padding, while a single byte is padded
  // with "==".
  EXPECT_EQ(select("SELECT x'666f6f626172' AS six, x'66' AS one"),
            Json::parse(R"([{"six":"Zm9vYmFy","one":"Zg=="}])"));

  // Ill-formed UTF-8: each maximal ill-formed part becomes one U+FFFD.
  struct Bytes {
    const char* hex;
    const char* text;
  };
  // e2 82 is the valid start of a three-byte character and counts as one part, and the 41 after it
  // survives as "A". In f0 80 80 80 the second byte cannot follow f0, so every byte is replaced by
  // itself. The same holds for the surrogate eda080, the overlong c0af and f4908080 beyond
  // U+10FFFF. The last case is well formed and passes unchanged.
  for (const auto& c : std::vector<Bytes>{{"e282", "\ufffd"},
                                          {"e28241", "\ufffdA"},
                                          {"f0808080", "\ufffd\ufffd\ufffd\ufffd"},
                                          {"eda080", "\ufffd\ufffd\ufffd"},
                                          {"c0af", "\ufffd\ufffd"},
                                          {"f4908080", "\ufffd\ufffd\ufffd\ufffd"},
                                          {"f09f8ea6", "\U0001F3A6"}}) {
    EXPECT_EQ(select(fmt::format("SELECT CAST(x'{}' AS TEXT) AS t", c.hex)),
              Json::array({{{"t", c.text}}}))
        << c.hex;
  }

  // Equal names keep the rightmost value; keys come in byte order whatever the column order.
  const Json rows = select("SELECT 1 AS b, 2 AS a, 3 AS b");
  EXPECT_EQ(rows, Json::parse(R"([{"a":2,"b":3}])"));
  // The text is compared too, because equality of JSON objects says nothing about the order in
  // which keys are written.
  EXPECT_EQ(rows[0].dump(), R"({"a":2,"b":3})");
  // ?1 used twice is still one parameter, so one value is enough. Both columns are named "?1" and
  // fall together into one key.
  EXPECT_EQ(select("SELECT ?1, ?1", Json::array({7})), Json::parse(R"([{"?1":7}])"));

  // A column whose storage class changes from row to row.
  execute("INSERT INTO v (x) VALUES (1), ('one'), (1.5), (x'01'), (NULL)");
  // The table was empty, so ids follow the order of the inserted values and ORDER BY id returns
  // them in that order.
  EXPECT_EQ(select("SELECT x FROM v ORDER BY id"),
            Json::parse(R"([{"x":1},{"x":"one"},{"x":1.5},{"x":"AQ=="},{"x":null}])"));
}

TEST_F(DbStatementsTest, TheParameterCountMustMatch) {
  EXPECT_EQ(select_error({{"sql", "SELECT ?"}, {"params", {1, 2, 3}}}),
            "sqlite error: Wrong number of parameters passed to query. Got 3, needed 1");
  EXPECT_EQ(select_error({{"sql", "SELECT ?, ?"}}),
            "sqlite error: Wrong number of parameters passed to query. Got 0, needed 2");
  // SQLite counts parameters by the highest number used, so ?5 alone needs five values.
  EXPECT_EQ(execute_error({{"sql", "INSERT INTO v (x) VALUES (?5)"}, {"params", {1}}}),
            "sqlite error: Wrong number of parameters passed to query. Got 1, needed 5");
  // The refused INSERT must not have run with an unbound parameter, which SQLite would have stored
  // as NULL.
  EXPECT_EQ(count("v"), 0);
  // Named parameters bind by position like the others.
  EXPECT_EQ(select("SELECT :a AS a, @b AS b", Json::array({"x", "y"})),
            Json::parse(R"([{"a":"x","b":"y"}])"));
  // The array form of a statement.
  auto r = db_select(db, {{"statement", Json::array({"SELECT ? AS v", Json::array({4})})}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"v":4}])"));
}

TEST_F(DbStatementsTest, OnlyOneStatementRuns) {
  // The second statement has to be noticed before the first is stepped. Otherwise the error would
  // come back with one row already in `v`.
  EXPECT_EQ(select_error({{"sql", "INSERT INTO v (x) VALUES (1); INSERT INTO v (x) VALUES (2)"}}),
            "sqlite error: Multiple statements provided");
  EXPECT_EQ(count("v"), 0);
  // Semicolons, spaces and comments after the statement hold nothing to run and do not count as a
  // second one.
  EXPECT_EQ(select("SELECT 1 AS one;;"), Json::parse(R"([{"one":1}])"));
  EXPECT_EQ(select("SELECT 1 AS one; -- the end\n /* really */ ;"), Json::parse(R"([{"one":1}])"));
  // A broken remainder is reported with its own text and offset.
  EXPECT_EQ(select_error({{"sql", "SELECT 1; SELEC 2"}}),
            "sqlite error: near \"SELEC\": syntax error in  SELEC 2 at offset 1");
  // This message carries neither the statement nor an offset, unlike the syntax error above.
  EXPECT_EQ(select_error({{"sql", "SELECT * FROM nowhere"}}),
            "sqlite error: no such table: nowhere");
  // Text that holds only a comment gives no statement to run. Just the prefix of the error is
  // fixed here.
  EXPECT_THAT(select_error({{"sql", " -- nothing here"}}), StartsWith("sqlite error: "));
}

TEST_F(DbStatementsTest, ExecuteReportsChangesAndRefusesStatementsThatGiveRows) {
  EXPECT_EQ(execute("INSERT INTO v (x) VALUES (1), (2), (3)"),
            Json({{"rowsAffected", 3}, {"lastInsertId", 3}}));
  // Ids 2 and 3 change. An UPDATE leaves the last insert id alone, so it still names the third
  // inserted row.
  EXPECT_EQ(execute("UPDATE v SET x = 0 WHERE id > 1"),
            Json({{"rowsAffected", 2}, {"lastInsertId", 3}}));
  // A query without rows succeeds and reports the last change count.
  EXPECT_EQ(execute("SELECT 1 WHERE 0"), Json({{"rowsAffected", 2}, {"lastInsertId", 3}}));
  // The refusal depends on a row coming back, not on the statement being a query: `SELECT 1 WHERE
  // 0` above passes.
  EXPECT_EQ(execute_error({{"sql", "SELECT 1"}}),
            "sqlite error: Execute returned results - did you mean to call query?");

  // A writing statement with RETURNING is refused before it changes anything.
  EXPECT_EQ(execute_error({{"sql", "INSERT INTO v (x) VALUES (9) RETURNING id"}}),
            "sqlite error: Execute returned results - did you mean to call query?");
  EXPECT_EQ(execute_error({{"sql", "DELETE FROM v RETURNING id"}}),
            "sqlite error: Execute returned results - did you mean to call query?");
  // Still the three rows from the start, so neither the INSERT nor the DELETE with RETURNING took
  // effect.
  EXPECT_EQ(count("v"), 3);

  // db_select runs a statement that gives no rows and answers an empty list.
  EXPECT_EQ(select("INSERT INTO v (x) VALUES (4)"), Json::array());
  EXPECT_EQ(count("v"), 4);
  // The same kind of statement that `db_execute` refuses runs through `db_select`, which returns
  // the RETURNING rows as its result.
  EXPECT_EQ(select("INSERT INTO v (x) VALUES (5) RETURNING id, x"),
            Json::parse(R"([{"id":5,"x":5}])"));

  EXPECT_EQ(execute_error({{"sql", "INSERT INTO v (id) VALUES (1)"}}),
            "sqlite error: UNIQUE constraint failed: v.id");
  // Extensions stay switched off.
  EXPECT_EQ(select_error({{"sql", "SELECT load_extension('/no/such/lib')"}}),
            "sqlite error: not authorized");
}

// Errors in the shape of the arguments begin with "invalid args" and name the command, while
// errors from running a statement begin with "sqlite error: ".
TEST_F(DbStatementsTest, IllFormedStatementsAreRefusedBeforeTheLockIsTaken) {
  struct Case {
    Json statement;
    std::string detail;
  };
  // The JSON library reads {{"a", 1}} as the object {"a": 1}, which is what the `params` case
  // needs. A null `params` is refused, although leaving the key out is allowed.
  const std::vector<Case> cases = {
      {Json::object(), "missing field `sql`"},
      {{{"sql", 5}}, "invalid type: number, expected a string for `sql`"},
      {{{"sql", "SELECT 1"}, {"params", nullptr}},
       "invalid type: null, expected a sequence for `params`"},
      {{{"sql", "SELECT ?"}, {"params", {{"a", 1}}}},
       "invalid type: object, expected a sequence for `params`"},
      {Json::array(), "invalid length 0, expected a statement of 1 or 2 elements"},
      {Json::array({"SELECT 1", Json::array(), 3}),
       "invalid length 3, expected a statement of 1 or 2 elements"},
      {"SELECT 1", "invalid type: string, expected a statement object or array"},
  };
  for (const auto& c : cases) {
    auto r = db_select(db, {{"statement", c.statement}});
    // ASSERT ends the test here, because `error()` may only be read when the result holds no
    // value.
    ASSERT_FALSE(r) << c.statement;
    EXPECT_EQ(r.error(), "invalid args `statement` for command `db_select`: " + c.detail);
  }
  // Without the `statement` key the detail names the command and the key in place of a type or
  // length.
  EXPECT_EQ(db_execute(db, Json::object()).error(),
            "invalid args `statement` for command `db_execute`: command db_execute missing "
            "required key statement");
  // None of the refused calls may have written a line under this target. SetUp cleared the
  // capture, so lines of earlier tests cannot disturb the check.
  EXPECT_TRUE(logged("zelto_lib::db::commands").empty());
  // Unknown keys are ignored.
  auto r = db_select(db, {{"statement", {{"sql", "SELECT 2 AS two"}, {"other", 1}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"([{"two":2}])"));
}

}  // namespace
}  // namespace zelto::db::testing
