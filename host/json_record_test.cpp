/*
 * Checks how JSON text becomes records, enumerations, tagged unions and raw values, how these are
 * written back, and the exact wording of many errors. The plain types in demo know nothing of
 * JSON; Describe specialisations in zelto::json give them their keys, tags and reading rules, and
 * read and to_json pick these up through the type. A specialisation therefore has to stand before
 * the first test that reads or writes its type. The tests share types but no state, so they can
 * run in any order. Errors are mostly compared as whole strings through error_of, so rewording a
 * message breaks cases here.
 */
#include "host/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Types described from outside, the way the protocol describes other engineers' structs.
namespace demo {

struct Size {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class Colour : std::uint8_t { red, green };          // closed
enum class Mood : std::uint8_t { calm, angry, unknown };  // open

// Mixes the reading rules in one record: name and colour are required, the optional fields and
// tags may be missing.
struct Profile {
  std::string name;
  std::optional<std::string> path;
  std::vector<std::string> tags;  // missing reads as empty
  std::optional<bool> inject;     // also read as "old_inject"
  Colour colour = Colour::red;
  std::optional<std::map<std::string, std::string>> env;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// One field for each number type under test. It has no equality operator, so tests look at
// has_value or at single members.
struct Widths {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  std::int32_t e = 0;
  double f = 0;
};

struct Kill {
  std::string terminal_id;
  friend bool operator==(const Kill&, const Kill&) = default;
};
// The member order matches the table in Describe, and that table order is also the element order
// of the array form.
struct Spawn {
  Size size;
  std::string window;
  std::optional<std::uint64_t> stream;
  friend bool operator==(const Spawn&, const Spawn&) = default;
};
// An empty alternative: it adds no keys after the tag when written, and any other keys in the text
// are skipped when read.
struct List {
  friend bool operator==(const List&, const List&) = default;
};
using Msg = std::variant<Kill, Spawn, List, zelto::json::Unknown>;

struct You {
  friend bool operator==(const You&, const You&) = default;
};
struct Other {
  bool owner = false;
  friend bool operator==(const Other&, const Other&) = default;
};
using Shown = std::variant<You, Other>;  // closed, tagged by "kind"

struct Failure {
  std::string code;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Carries free-form values, the way a question carries a request for the front end.
struct Carrier {
  std::string name;
  zelto::json::RawValue value;
  std::optional<zelto::json::RawValue> reply;
  friend bool operator==(const Carrier&, const Carrier&) = default;
};

}  // namespace demo

namespace zelto::json {
using namespace demo;
template <>
struct Describe<Size> {
  // The name appears in errors for a value of the wrong kind, as in "expected struct Size".
  static constexpr std::string_view name = "Size";
  // Table order decides the order of writing and which missing field is reported: an empty object
  // fails on cols, not rows.
  static constexpr auto fields = std::tuple{field("cols", &Size::cols), field("rows", &Size::rows)};
};
template <>
struct Describe<Colour> {
  static constexpr std::string_view name = "Colour";
  // Names are matched by position with the enumerator values, so "green" at index 1 is
  // Colour::green. Reordering the enumeration without this array would swap meanings.
  static constexpr std::array<std::string_view, 2> names = {"red", "green"};
};
template <>
struct Describe<Mood> {
  static constexpr std::array<std::string_view, 3> names = {"calm", "angry", "unknown"};
  // This makes the enumeration open: a string that is not in names reads as Mood::unknown. Colour
  // has no fallback and refuses such a string.
  static constexpr Mood fallback = Mood::unknown;
};
template <>
struct Describe<Profile> {
  // or_default only covers a missing key, so a null for tags is still an error. also adds a second
  // key for reading; writing uses the first name.
  static constexpr auto fields = std::tuple{
      field("name", &Profile::name),
      field("path", &Profile::path),
      field("tags", &Profile::tags).or_default(),
      field("inject", &Profile::inject).also("old_inject"),
      field("colour", &Profile::colour),
      field("env", &Profile::env),
  };
};
template <>
struct Describe<Widths> {
  // With a default on each field, a test case can name just the one it is about.
  static constexpr auto fields =
      std::tuple{field("a", &Widths::a).or_default(), field("b", &Widths::b).or_default(),
                 field("c", &Widths::c).or_default(), field("d", &Widths::d).or_default(),
                 field("e", &Widths::e).or_default(), field("f", &Widths::f).or_default()};
};
template <>
struct Describe<Kill> {
  static constexpr auto fields = std::tuple{field("terminal_id", &Kill::terminal_id)};
};
template <>
struct Describe<Spawn> {
  static constexpr auto fields =
      std::tuple{field("size", &Spawn::size), field("window", &Spawn::window),
                 field("stream", &Spawn::stream)};
};
template <>
struct Describe<Msg> {
  static constexpr std::string_view name = "Msg";
  static constexpr std::string_view tag_key = "type";
  // Tags are matched by position with the variant's alternatives, so the two lists must keep the
  // same order and length.
  static constexpr std::array<std::string_view, 4> tags = {"kill", "spawn", "list", "unknown"};
  // These names serve error texts such as "Msg::Kill"; they are not accepted as tags, so "Kill"
  // reads as Unknown.
  static constexpr std::array<std::string_view, 4> kind_names = {"Kill", "Spawn", "List",
                                                                 "Unknown"};
  // An unrecognised tag becomes the Unknown alternative instead of an error.
  static constexpr bool open = true;
  // Lets a number stand for the tag by its position: 0 is kill and 2 is list.
  static constexpr bool index_tags = true;
  // Lets the union also be read from an array, with the tag first and the fields after it in table
  // order.
  static constexpr bool array_form = true;
};
template <>
struct Describe<Other> {
  static constexpr auto fields = std::tuple{field("owner", &Other::owner).or_default()};
};
template <>
struct Describe<Shown> {
  static constexpr std::string_view tag_key = "kind";
  // None of the three switches that Msg sets is present, so a tag outside this list is refused.
  static constexpr std::array<std::string_view, 2> tags = {"you", "other"};
};
template <>
struct Describe<Failure> {
  static constexpr auto fields = std::tuple{field("code", &Failure::code)};
};
template <>
struct Describe<Carrier> {
  static constexpr auto fields =
      std::tuple{field("name", &Carrier::name), field("value", &Carrier::value),
                 field("reply", &Carrier::reply)};
};
}  // namespace zelto::json

namespace {

using namespace demo;
using zelto::json::read;
using zelto::json::to_json;

// Success gives a marker that no expected error equals, so text that was wrongly accepted shows up
// as a plain mismatch.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r ? std::string("<read>") : r.error();
}

TEST(JsonRecord, RecordReadsOptionalDefaultAliasAndSkipsUnknownKeys) {
  // The unknown key comes first and holds nested values, so skipping has to stop exactly at its
  // end for the later keys to be found.
  auto p = read<Profile>(
      R"({"x":{"deep":[1,{"y":null}]},"colour":"green","old_inject":false,"name":"n","path":null})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->name, "n");
  EXPECT_EQ(p->path, std::nullopt);
  EXPECT_TRUE(p->tags.empty());
  // An empty optional does not equal false, so this also proves that the value under the old name
  // was stored.
  EXPECT_EQ(p->inject, false);
  EXPECT_EQ(p->colour, Colour::green);
  EXPECT_EQ(p->env, std::nullopt);
  // Written in table order, none as null, the alias never written.
  EXPECT_EQ(to_json(*p),
            R"({"name":"n","path":null,"tags":[],"inject":false,"colour":"green","env":null})");
}

TEST(JsonRecord, RecordRoundTripsEveryField) {
  Profile p{"a\"b", "/bin/sh",   {"x", "y"},
            true,   Colour::red, std::map<std::string, std::string>{{"K", "v"}}};
  // The quote in the name and the map entry pass through the writer's escaping and back, and the
  // set path and inject cover optionals that hold a value.
  auto back = read<Profile>(to_json(p));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(JsonRecord, RecordErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The number's spelling decides its kind: 80.0 is refused as floating point although it is
  // whole, while 65536 is an integer of the right kind but one past the largest u16, hence
  // "invalid value" and not "invalid type".
  const Case cases[] = {
      {R"({"cols":80})", "missing field `rows`"},
      {R"({})", "missing field `cols`"},  // the first missing one in table order
      {R"({"cols":1,"rows":2,"cols":3})", "duplicate field `cols`"},
      {R"([80,24])", "invalid type: sequence, expected struct Size"},
      {R"("80x24")", "invalid type: string \"80x24\", expected struct Size"},
      {R"({"cols":80.0,"rows":24})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"cols":65536,"rows":24})", "invalid value: integer `65536`, expected u16"},
      {R"({"cols":-1,"rows":24})", "invalid value: integer `-1`, expected u16"},
      {R"({"cols":null,"rows":24})", "invalid type: null, expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Size>(c.json), c.error) << c.json;

  // Errors inside a list or map name only the offending element and its expected type, not the
  // field that holds it.
  const Case profile_cases[] = {
      // Both names of one field: refused under the field's own name.
      {R"({"name":"n","inject":true,"old_inject":true,"colour":"red"})",
       "duplicate field `inject`"},
      {R"({"name":"n","tags":null,"colour":"red"})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","colour":"Red"})", "unknown variant `Red`, expected `red` or `green`"},
      {R"({"name":"n","colour":0})", "invalid type: integer `0`, expected enum Colour"},
      {R"({"name":"n","colour":"red","env":{"A":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","colour":"red","tags":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {R"({"name":true,"colour":"red"})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":"n","colour":"red","inject":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : profile_cases) EXPECT_EQ(error_of<Profile>(c.json), c.error) << c.json;
}

TEST(JsonRecord, MapKeepsLastOfRepeatedKey) {
  // Map keys are data, so a repeat overwrites: A is first "1" and ends as "3". A repeated record
  // field, by contrast, is an error.
  auto p = read<Profile>(R"({"name":"n","colour":"red","env":{"A":"1","B":"2","A":"3"}})");
  ASSERT_TRUE(p) << p.error();
  const std::map<std::string, std::string> want{{"A", "3"}, {"B", "2"}};
  EXPECT_EQ(*p->env, want);
}

TEST(JsonRecord, IntegerWidths) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Each limit is tried with the largest value that fits and, for most widths, the first that does
  // not: 255 and 256 for u8, 2147483647 and 2147483648 for i32.
  const Case cases[] = {
      {R"({"a":255})", true},
      {R"({"a":256})", false},
      {R"({"b":65535})", true},
      {R"({"c":4294967295})", true},
      {R"({"c":4294967296})", false},
      {R"({"d":18446744073709551615})", true},
      {R"({"d":18446744073709551616})", false},  // beyond u64: the parser makes it a float
      {R"({"d":5.0})", false},
      {R"({"d":5e0})", false},
      {R"({"d":-0.5})", false},
      {R"({"e":-2147483648})", true},
      {R"({"e":-2147483649})", false},
      {R"({"e":2147483647})", true},
      {R"({"e":2147483648})", false},
      {R"({"f":1})", true},
      {R"({"f":-3})", true},
      {R"({"f":"0.5"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read<Widths>(c.json).has_value(), c.ok) << c.json;
  // The largest u64 must arrive exactly, which a detour through double would not allow, and an
  // integer is accepted where a double is wanted.
  auto w = read<Widths>(R"({"d":18446744073709551615,"e":-7,"f":1})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->d, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(w->e, -7);
  EXPECT_EQ(w->f, 1.0);
}

TEST(JsonRecord, OpenEnumerationKeepsUnknown) {
  EXPECT_EQ(read<Mood>(R"("angry")").value(), Mood::angry);
  // Matching is case-sensitive, so a capital letter is enough to land on the fallback.
  EXPECT_EQ(read<Mood>(R"("Angry")").value(), Mood::unknown);
  EXPECT_EQ(to_json(Mood::unknown), R"("unknown")");
  // The fallback is for unknown strings only; a value of another JSON type stays an error.
  EXPECT_FALSE(read<Mood>("null"));
}

TEST(JsonRecord, UnionTagAnywhereUnknownIndexAndErrors) {
  // The tag follows the field here, so the reader cannot rely on knowing the alternative when it
  // meets the first key.
  auto m = read<Msg>(R"({"terminal_id":"t","type":"kill"})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, Msg{Kill{"t"}});

  EXPECT_EQ(read<Msg>(R"({"type":"Kill","terminal_id":"t"})").value(), Msg{zelto::json::Unknown{}});
  // An array would be the wrong type for Kill's terminal_id, but List has no such field, so the
  // value is skipped unchecked.
  EXPECT_EQ(read<Msg>(R"({"type":"list","terminal_id":[1,2]})").value(), Msg{List{}});
  EXPECT_EQ(read<Msg>(R"({"type":0,"terminal_id":"t"})").value(), Msg{Kill{"t"}});
  // There are four alternatives, so index 99 is out of range and, the union being open, gives
  // Unknown.
  EXPECT_EQ(read<Msg>(R"({"type":99})").value(), Msg{zelto::json::Unknown{}});

  struct Case {
    const char* json;
    const char* error;
  };
  // Openness covers only strings and non-negative integers that match no tag. A missing or
  // repeated tag, or one that is a boolean, negative or floating point, is still an error.
  const Case cases[] = {
      {R"({"terminal_id":"t"})", "missing field `type`"},
      {R"({"type":"kill","type":"kill","terminal_id":"t"})", "duplicate field `type`"},
      {R"({"type":"kill"})", "missing field `terminal_id`"},
      {R"({"type":"kill","terminal_id":"a","terminal_id":"b"})", "duplicate field `terminal_id`"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Msg"},
      {R"({"type":"spawn","window":"w","size":{"cols":1}})", "missing field `rows`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Msg>(c.json), c.error) << c.json;
}

TEST(JsonRecord, UnionArrayForm) {
  EXPECT_EQ(read<Msg>(R"(["kill","t"])").value(), Msg{Kill{"t"}});
  // The null fills the optional stream. In this form it cannot be left out, because the number of
  // elements must match the number of fields.
  EXPECT_EQ(read<Msg>(R"(["spawn",{"cols":1,"rows":2},"w",null])").value(),
            (Msg{Spawn{{1, 2}, "w", std::nullopt}}));
  // Both shortcuts together: an array whose tag is an index, with 2 meaning list.
  EXPECT_EQ(read<Msg>(R"([2])").value(), Msg{List{}});
  struct Case {
    const char* json;
    const char* error;
  };
  // The reported length leaves out the tag: an array of just "kill" has length 0, and "kill" with
  // two more strings has length 2.
  const Case cases[] = {
      {R"([])", "missing field `type`"},
      {R"(["kill"])", "invalid length 0, expected struct variant Msg::Kill with 1 element"},
      {R"(["kill","a","b"])", "invalid length 2, expected struct variant Msg::Kill with 1 element"},
      {R"(["spawn",{"cols":1,"rows":2}])",
       "invalid length 1, expected struct variant Msg::Spawn with 3 elements"},
      {R"(["kill",7])", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Msg>(c.json), c.error) << c.json;
}

TEST(JsonRecord, UnionWritesTagFirstAndEveryField) {
  // The empty optional is written as null and not dropped, so the written object names every field
  // of the alternative.
  EXPECT_EQ(to_json(Msg{Spawn{{80, 24}, "main", std::nullopt}}),
            R"({"type":"spawn","size":{"cols":80,"rows":24},"window":"main","stream":null})");
  EXPECT_EQ(to_json(Msg{List{}}), R"({"type":"list"})");
  EXPECT_EQ(to_json(Msg{zelto::json::Unknown{}}), R"({"type":"unknown"})");
}

TEST(JsonRecord, ClosedUnionRefusesUnknownTag) {
  // The owner key may be missing because its field has a default, so this gives an owner of false.
  EXPECT_EQ(read<Shown>(R"({"kind":"other"})").value(), Shown{Other{false}});
  EXPECT_EQ(error_of<Shown>(R"({"kind":"them"})"),
            "unknown variant `them`, expected `you` or `other`");
  EXPECT_EQ(to_json(Shown{Other{true}}), R"({"kind":"other","owner":true})");
}

TEST(JsonRecord, ExpectedIsOkOrErr) {
  using Reply = std::expected<Size, Failure>;
  // A result is an object with a single key, Ok or Err, that says which side the value belongs to.
  EXPECT_EQ(read<Reply>(R"({"Ok":{"cols":1,"rows":2}})").value(), Reply(Size{1, 2}));
  EXPECT_EQ(read<Reply>(R"({"Err":{"code":"x"}})").value(), Reply(std::unexpected(Failure{"x"})));
  EXPECT_EQ(to_json(Reply(std::unexpected(Failure{"x"}))), R"({"Err":{"code":"x"}})");
  // Refused in turn: no key, a key in the wrong case, both keys at once, an array and null.
  for (const char* bad : {R"({})", R"({"ok":{"cols":1,"rows":2}})",
                          R"({"Ok":{"cols":1,"rows":2},"Err":{"code":"x"}})", R"([])", "null"}) {
    EXPECT_FALSE(read<Reply>(bad)) << bad;
  }
}

TEST(JsonRecord, SyntaxTrailingTextAndDepth) {
  EXPECT_FALSE(read<Size>(""));
  EXPECT_FALSE(read<Size>("abc"));
  // Anything but whitespace after the value is an error, even when the value itself is complete.
  EXPECT_FALSE(read<Size>(R"({"cols":1,"rows":2} x)"));
  EXPECT_TRUE(read<Size>(" {\"cols\":1,\"rows\":2}\r\n\t "));
  // The bad byte sits under a key the record does not know, so skipped values are checked for
  // valid UTF-8 too.
  EXPECT_FALSE(read<Size>("{\"cols\":1,\"rows\":2,\"x\":\"\xff\"}"));  // not UTF-8
  // The nesting is in a skipped value, so the depth limit holds there as well. It lies somewhere
  // between the 100 arrays accepted below and the 200 refused here.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string err = error_of<Size>(R"({"cols":1,"rows":2,"x":)" + deep + "}");
  EXPECT_EQ(err, "recursion limit exceeded");
  EXPECT_TRUE(read<Size>(R"({"cols":1,"rows":2,"x":)" + std::string(100, '[') +
                         std::string(100, ']') + "}"));
  // The parser's own text names the problem and where it is.
  EXPECT_NE(error_of<Size>("{\"cols\":}").find("line 1, column 9"), std::string::npos);
}

TEST(JsonRecord, WriterEscapesAndFloats) {
  std::string s;
  zelto::json::Writer w(s);
  w.string("a\"b\\c\n\r\t\b\f\x01\x1f\x7f\xc3\xa9/");
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xc3\xa9/\"");
  auto f = [](double d) {
    std::string out;
    zelto::json::Writer(out).floating(d);
    return out;
  };
  EXPECT_EQ(f(0.5), "0.5");
  // A whole number keeps a fraction part so that it reads as floating point again; an integer
  // reader would refuse it.
  EXPECT_EQ(f(1), "1.0");
  EXPECT_EQ(f(-0.0), "-0.0");
  EXPECT_EQ(f(1e300), "1e+300");
  // JSON has no spelling for NaN or infinity, so both are written as null.
  EXPECT_EQ(f(std::nan("")), "null");
  EXPECT_EQ(f(INFINITY), "null");
  // Every finite value reads back exactly.
  for (double d : {0.1, 1.0 / 3.0, 123456.789e-20, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()}) {
    auto w2 = read<Widths>("{\"f\":" + f(d) + "}");
    ASSERT_TRUE(w2) << f(d);
    // Exact equality is intended: the written digits must identify the double, down to the
    // smallest denormal.
    EXPECT_EQ(w2->f, d);
  }
}

TEST(JsonRecord, StringsReadEscapesAndSurrogates) {
  auto k = read<Kill>(R"({"terminal_id":"a\"\\\/\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->terminal_id, "a\"\\/\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_FALSE(read<Kill>(R"({"terminal_id":"\ud83d"})"));  // lone surrogate
  // The explicit length 3 keeps the leading zero byte, at which a plain C string would end.
  EXPECT_EQ(read<Kill>(to_json(Kill{std::string("\0x\x1b", 3)})).value().terminal_id,
            std::string("\0x\x1b", 3));
}

TEST(JsonRecord, DebugForm) {
  using zelto::json::debug_optional;
  using zelto::json::debug_quoted;
  EXPECT_EQ(debug_quoted(std::string_view("a\"b\\c\n\r\t\0\x01\x7f\xc3\xa9", 13)),
            "\"a\\\"b\\\\c\\n\\r\\t\\0\\u{1}\\u{7f}\xc3\xa9\"");
  EXPECT_EQ(debug_optional(std::optional<std::uint32_t>(42)), "Some(42)");
  EXPECT_EQ(debug_optional(std::optional<std::uint32_t>()), "None");
  // Strings are quoted inside Some, numbers are not.
  EXPECT_EQ(debug_optional(std::optional<std::string>("C.UTF-8")), "Some(\"C.UTF-8\")");
}

TEST(JsonRecord, RawValueKeepsAnyValueCompactWithKeysInByteOrder) {
  using zelto::json::RawValue;
  struct Case {
    const char* value;  // as it stands in the text
    const char* kept;   // what the record holds and writes again
  };
  // Values are normalised, not copied: spaces go, escapes are decoded where JSON allows, and
  // floats are rewritten, so 1e2 is kept as 100.0. Integers keep their digits up to the largest
  // u64.
  const Case cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"-12", "-12"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.50", "2.5"},
      {"1e2", "100.0"},
      {R"("a\"\u00e9\n\/")", "\"a\\\"\xc3\xa9\\n/\""},
      {"[ 1 , [ ] , { } , [[null]] ]", "[1,[],{},[[null]]]"},
      // Byte order, so "Z" before "a" and "b" before "b2"; nested objects sorted as well.
      {R"({ "b2":1, "b":{"y":[],"x":{}}, "a":2, "Z":3 })",
       R"({"Z":3,"a":2,"b":{"x":{},"y":[]},"b2":1})"},
      // A repeated key keeps the last value given.
      {R"({"k":1,"j":0,"k":[2]})", R"({"j":0,"k":[2]})"},
      {R"({"error":"no window"})", R"({"error":"no window"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The raw value first, so reading must land exactly after it for "name" to be seen.
    auto got = read<Carrier>(std::string(R"({"value":)") + c.value + R"(,"name":"n"})");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->name, "n");
    EXPECT_EQ(got->value.text, c.kept);
    EXPECT_EQ(got->reply, std::nullopt);
    // Written verbatim, and what is written reads back as the same record.
    const std::string written = to_json(*got);
    // The input had value before name; the output follows the table, so name comes first.
    EXPECT_EQ(written, std::string(R"({"name":"n","value":)") + c.kept + R"(,"reply":null})");
    EXPECT_EQ(read<Carrier>(written).value(), *got);
  }
}

TEST(JsonRecord, OptionalRawValueAndErrorsAround) {
  using zelto::json::RawValue;
  // For the optional field null means no value, whereas the required value field keeps null as the
  // text "null".
  EXPECT_EQ(read<Carrier>(R"({"name":"n","value":0,"reply":null})").value().reply, std::nullopt);
  EXPECT_EQ(read<Carrier>(R"({"name":"n","value":0,"reply":{"b":1,"a":[false]}})").value().reply,
            RawValue{R"({"a":[false],"b":1})"});
  // The quotes are part of the kept text, so the string "null" stays distinct from a null.
  EXPECT_EQ(read<Carrier>(R"({"name":"n","value":0,"reply":"null"})").value().reply,
            RawValue{R"("null")"});
  // The value is still a required field; the text around it is read as strictly as ever.
  EXPECT_EQ(error_of<Carrier>(R"({"name":"n"})"), "missing field `value`");
  EXPECT_EQ(error_of<Carrier>(R"({"name":"n","value":1,"value":2})"), "duplicate field `value`");
  EXPECT_FALSE(read<Carrier>(R"({"name":"n","value":[1,}")"));
  // A raw value is parsed, not passed through, so a lone surrogate inside it is refused.
  EXPECT_FALSE(read<Carrier>(R"({"name":"n","value":{"x":"\ud83d"}})"));
  EXPECT_EQ(error_of<Carrier>(R"({"name":"n","value":)" + std::string(200, '[') +
                              std::string(200, ']') + "}"),
            "recursion limit exceeded");
  // A default record writes JSON's null, never an empty text.
  EXPECT_EQ(to_json(Carrier{}), R"({"name":"","value":null,"reply":null})");
}

}  // namespace
