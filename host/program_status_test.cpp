/*
 * Runs the payload parser over tables of inputs and expected updates, then drives the record store
 * through sequences of updates. The tables compare whole updates, so a field that should have
 * stayed unset fails a case just as a wrong value does. Expected records start from an id and a
 * state, and a small change function adds the optional fields. The store tests depend on the order
 * of their calls, since each step builds on the records left by the one before.
 */
#include "host/program_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::host {
namespace {

// A separate encoder, so the decoder is not tested against itself. With fill set to false the
// trailing "=" is left off, which the parser must accept as well.
std::string base64(std::string_view in, bool fill = true) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts stop bytes from 0x80 up, as in the UTF-8 cases, from being sign-extended and
    // spilling into the other bits where char is signed.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (in.size() - i == 1) {
    // One leftover byte gives two characters. Placing it at the top of the 24 bits leaves zeros
    // below it, which the decoder demands of the unused bits.
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (fill) out += "==";
  } else if (in.size() - i == 2) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (fill) out += "=";
  }
  return out;
}

ProgramRecord record(std::string id, RecordState state) {
  ProgramRecord r;
  r.id = std::move(id);
  r.state = state;
  return r;
}

// Takes the record by value, changes the copy and returns it, so a table entry can be written as
// one expression.
template <typename F>
ProgramRecord with(ProgramRecord r, F change) {
  change(r);
  return r;
}

// Returns the optional type of the expected column, so these entries stand beside std::nullopt and
// the other updates.
std::optional<StatusUpdate> set(ProgramRecord r) {
  return StatusSet{std::move(r)};
}

struct ParseCase {
  const char* name;
  std::string payload;
  std::optional<StatusUpdate> expected;
};

// EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name and payload
// show which one it was.
void check(const std::vector<ParseCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status_payload(c.payload), c.expected) << c.name << ": " << c.payload;
  }
}

constexpr auto working = RecordState::working;
constexpr auto blocked = RecordState::blocked;
constexpr auto idle = RecordState::idle;
constexpr auto done = RecordState::done;

// Separates what skips a pair from what rejects the payload. In "state=idle:state=do ne" the blank
// makes the second pair invalid, so idle stands. A key of 16 letters is merely unknown while 17
// reject, even in upper case. The byte 0xff rejects although its key is unknown, because UTF-8 is
// checked over the whole payload first. The msg in the last case would reject a set, which shows
// that a clear never decodes it.
TEST(ProgramStatusTest, PairsAndKeys) {
  check({
      {"query with blanks", " \t? \n", StatusQuery{}},
      {"query with unicode blanks", "\u00a0?\u3000", StatusQuery{}},
      {"a full record", "state=working:id=build/web:progress=42:app=make",
       set(with(record("build/web", working), [](auto& r) { r.progress = 42, r.app = "make"; }))},
      {"progress is not read for done", "state=done:id=build/web:progress=42",
       set(record("build/web", done))},
      {"keys and values are trimmed", " state = idle : id = a ", set(record("a", idle))},
      {"no id is the empty id", "state=idle", set(record("", idle))},
      {"a later pair replaces an earlier one", "state=idle:state=done", set(record("", done))},
      {"a pair without = is skipped", "garbage:state=idle", set(record("", idle))},
      {"an upper-case key is only skipped", "state=idle:APP=make:App=x", set(record("", idle))},
      {"a key of 16 letters is only unknown", "state=idle:abcdefghijklmnop=1",
       set(record("", idle))},
      {"a key of 17 letters rejects the payload", "state=idle:abcdefghijklmnopq=1", std::nullopt},
      {"a key of 17 letters rejects even when skipped otherwise", "state=idle:ABCDEFGHIJKLMNOPQ=1",
       std::nullopt},
      {"a value with another character skips the pair", "state=idle:state=do ne:app=a!b",
       set(record("", idle))},
      {"a skipped pair does not replace", "state=working:state=bl*cked", set(record("", working))},
      {"no state", "id=a", std::nullopt},
      {"unknown state", "state=running", std::nullopt},
      {"empty payload", "", std::nullopt},
      {"not UTF-8", "state=idle:x=\xff", std::nullopt},
      {"clear by id", "state=clear:id=build", StatusClear{"build"}},
      {"clear all", "state=clear", StatusClear{""}},
      {"clear reads no other key", "state=clear:title=!!!:msg=" + base64("a\nb"), StatusClear{""}},
  });
}

// Each limit is tested at its last good value and one past it. The comma case matters because a
// comma is allowed in values in general: the pair is kept and the id check then rejects the
// payload, whereas a character outside the value set would only skip the pair and leave the empty
// id.
TEST(ProgramStatusTest, Ids) {
  // Three such parts, three slashes and 29 more bytes make 128. With 30 the last part is still
  // below its own limit of 32, so only the total length can reject that id.
  const std::string part32(32, 'p');
  check({
      {"letters, digits and _.+-", "state=idle:id=A-z_0.9+", set(record("A-z_0.9+", idle))},
      {"eight parts", "state=idle:id=a/b/c/d/e/f/g/h", set(record("a/b/c/d/e/f/g/h", idle))},
      {"nine parts", "state=idle:id=a/b/c/d/e/f/g/h/i", std::nullopt},
      {"a part of 32 bytes", "state=idle:id=" + part32, set(record(part32, idle))},
      {"a part of 33 bytes", "state=idle:id=" + part32 + "p", std::nullopt},
      {"128 bytes",
       "state=idle:id=" + part32 + "/" + part32 + "/" + part32 + "/" + std::string(29, 'q'),
       set(record(part32 + "/" + part32 + "/" + part32 + "/" + std::string(29, 'q'), idle))},
      {"129 bytes",
       "state=idle:id=" + part32 + "/" + part32 + "/" + part32 + "/" + std::string(30, 'q'),
       std::nullopt},
      {"an empty value", "state=idle:id=", std::nullopt},
      {"an empty part", "state=idle:id=a//b", std::nullopt},
      {"a trailing slash", "state=idle:id=a/", std::nullopt},
      {"a comma", "state=idle:id=a,b", std::nullopt},
      {"a bad id rejects a clear too", "state=clear:id=a//b", std::nullopt},
  });
}

// A bad value in these fields must cost only the field, never the record, so each case still
// expects a set. "+5" and "a/b" consist of allowed value characters and are refused later, by the
// progress and app checks. The long row of nines stops at its third digit, where 999 passes 100,
// so the number never gets near overflowing.
TEST(ProgramStatusTest, OptionalFields) {
  const std::string app32(32, 'm');
  check({
      {"blocked on a question", "state=blocked:kind=question",
       set(with(record("", blocked), [](auto& r) { r.blocked_on = BlockedOn::question; }))},
      {"blocked on something else", "state=blocked:kind=other", set(record("", blocked))},
      {"kind is read only when blocked", "state=working:kind=auth", set(record("", working))},
      {"progress when blocked", "state=blocked:progress=7",
       set(with(record("", blocked), [](auto& r) { r.progress = 7; }))},
      {"progress 100 with leading zeros", "state=working:progress=0100",
       set(with(record("", working), [](auto& r) { r.progress = 100; }))},
      {"progress 101", "state=working:progress=101", set(record("", working))},
      {"progress with a sign", "state=working:progress=+5", set(record("", working))},
      {"progress too large for a byte", "state=working:progress=99999999999",
       set(record("", working))},
      {"progress empty", "state=working:progress=", set(record("", working))},
      {"progress is not read when idle", "state=idle:progress=5", set(record("", idle))},
      {"app of 32 bytes", "state=idle:app=" + app32,
       set(with(record("", idle), [&](auto& r) { r.app = app32; }))},
      {"app of 33 bytes", "state=idle:app=" + app32 + "m", set(record("", idle))},
      {"app with a slash", "state=idle:app=a/b", set(record("", idle))},
      {"empty app", "state=idle:app=", set(record("", idle))},
  });
}

// Unlike the optional fields above, a malformed text rejects the whole payload. "title==" splits
// at the first "=", so its value is a lone fill character with nothing before it. The size cases
// tell the two limits apart: 193 bytes encode to 258 characters without fill and fail on encoded
// length, while 2049 bytes fit exactly into 2732 characters and fail only after decoding. The last
// case has 2728 + 8 = 2736 characters.
TEST(ProgramStatusTest, Texts) {
  const std::string rle = "\u202e";  // right-to-left override
  check({
      {"title with fill", "state=idle:title=" + base64("hi"),
       set(with(record("", idle), [](auto& r) { r.title = "hi"; }))},
      {"title without fill", "state=idle:title=" + base64("hi", false),
       set(with(record("", idle), [](auto& r) { r.title = "hi"; }))},
      {"half a fill",
       "state=idle:title=aQ=", set(with(record("", idle), [](auto& r) { r.title = "i"; }))},
      {"fill past the block", "state=idle:title=aGk==", std::nullopt},
      {"fill after a whole block", "state=idle:title=aGlh=", std::nullopt},
      {"only fill", "state=idle:title==", std::nullopt},
      {"fill in the middle", "state=idle:title=aQ==aGk", std::nullopt},
      {"leftover bits set", "state=idle:title=aGl", std::nullopt},
      {"one character too many", "state=idle:title=aGlha", std::nullopt},
      {"msg in UTF-8", "state=idle:msg=" + base64("Grüße, 世界"),
       set(with(record("", idle), [](auto& r) { r.msg = "Grüße, 世界"; }))},
      {"empty title", "state=idle:title=", set(record("", idle))},
      {"a line feed", "state=idle:title=" + base64("a\nb"), std::nullopt},
      {"DEL", "state=idle:title=" + base64("a\x7f"), std::nullopt},
      {"a C1 control", "state=idle:msg=" + base64("a\u0085"), std::nullopt},
      {"not UTF-8 after decoding", "state=idle:title=" + base64("a\xc3"), std::nullopt},
      {"bidirectional controls are removed",
       "state=idle:title=" + base64("a" + rle + "b\u2066\u2069"),
       set(with(record("", idle), [](auto& r) { r.title = "ab"; }))},
      {"only bidirectional controls is no title", "state=idle:title=" + base64("\u202a\u2069"),
       set(record("", idle))},
      {"title of 192 bytes", "state=idle:title=" + base64(std::string(192, 't')),
       set(with(record("", idle), [](auto& r) { r.title = std::string(192, 't'); }))},
      {"title of 193 bytes is over 256 characters",
       "state=idle:title=" + base64(std::string(193, 't'), false), std::nullopt},
      {"msg of 2048 bytes", "state=idle:msg=" + base64(std::string(2048, 'm')),
       set(with(record("", idle), [](auto& r) { r.msg = std::string(2048, 'm'); }))},
      {"msg of 2049 bytes in 2732 characters", "state=idle:msg=" + base64(std::string(2049, 'm')),
       std::nullopt},
      {"msg over 2732 characters", "state=idle:msg=" + base64(std::string(2046, 'm')) + "bWJtbWJt",
       std::nullopt},
  });
}

TEST(ProgramStatusTest, UpdatesOfOneRead) {
  using Kind = PendingStatusMessage::Kind;
  // The rejected payload in the middle must neither leave a gap nor stop the ones after it, and
  // the reset must keep its place between the set and the query.
  const std::vector<PendingStatusMessage> read = {{Kind::payload, "state=idle:id=a"},
                                                  {Kind::payload, "state=bogus"},
                                                  {Kind::reset, ""},
                                                  {Kind::payload, "?"}};
  EXPECT_EQ(status_updates(read), (std::vector<StatusUpdate>{StatusSet{record("a", idle)},
                                                             StatusReset{}, StatusQuery{}}));
}

TEST(ProgramStatusTest, StoreUpdatesAndClears) {
  ProgramRecords records;
  // The flag starts out false and the first set raises it; no separate call announces a program.
  EXPECT_FALSE(records.running());
  EXPECT_TRUE(records.apply(StatusSet{record("build", working)}));
  EXPECT_TRUE(records.running());
  EXPECT_FALSE(records.apply(StatusSet{record("build", working)}))
      << "the same record again changes nothing";
  // Same id and state, so only the comparison of the full record can notice the new progress.
  EXPECT_TRUE(
      records.apply(StatusSet{with(record("build", working), [](auto& r) { r.progress = 3; })}));
  EXPECT_FALSE(records.apply(StatusQuery{}));
  // "builder" and "build-x" begin with the same letters as "build" but are not below it, so the
  // clear that follows must spare them.
  for (const char* id : {"build/web", "build/web/css", "builder", "build-x", "a"}) {
    records.apply(StatusSet{record(id, idle)});
  }
  EXPECT_TRUE(records.apply(StatusClear{"build"}));
  // Comparing the vector checks the order as well: "build-x" comes before "builder" because "-"
  // sorts below "e".
  EXPECT_EQ(build_program_status("t", records).records,
            (std::vector<ProgramRecord>{record("a", idle), record("build-x", idle),
                                        record("builder", idle)}));
  EXPECT_FALSE(records.apply(StatusClear{"build"})) << "nothing left to clear";
  // The empty id means every record here, although no record with an empty id is stored.
  EXPECT_TRUE(records.apply(StatusClear{""}));
  EXPECT_TRUE(records.empty());
  // Without records there is nothing to lose, so a reset reports no change.
  EXPECT_FALSE(records.apply(StatusReset{}));
  records.apply(StatusSet{record("x", idle)});
  EXPECT_TRUE(records.apply(StatusReset{}));
  EXPECT_TRUE(records.empty());
}

TEST(ProgramStatusTest, EvictsTheRecordUpdatedLongestAgo) {
  ProgramRecords records;
  // Fills the store exactly to its limit. The updates are numbered from 1, so r0 holds 1, r1 holds
  // 2 and r255 holds 256.
  for (int i = 0; i < 256; ++i) records.apply(StatusSet{record("r" + std::to_string(i), idle)});
  EXPECT_EQ(records.size(), 256u);
  // Touching r0, even without a change, makes r1 the oldest.
  EXPECT_FALSE(records.apply(StatusSet{record("r0", idle)}));
  // The repeated r0 took number 257 and this record takes 258. That makes 257 records for a
  // moment, and r1, with number 2, is the lowest and goes.
  EXPECT_TRUE(records.apply(StatusSet{record("new", idle)}));
  EXPECT_EQ(records.size(), 256u);
  EXPECT_NE(records.find("r0"), nullptr);
  EXPECT_EQ(records.find("r1"), nullptr);
  EXPECT_NE(records.find("new"), nullptr);
  // One more eviction shows that the order carries on: r2, with number 3, is now the oldest.
  records.apply(StatusSet{record("newer", idle)});
  EXPECT_EQ(records.find("r2"), nullptr);
}

// One record in each of the five states, so a change to which states survive shows up here.
TEST(ProgramStatusTest, ProgramsEndedKeepsFinishedRecords) {
  ProgramRecords records;
  records.apply(StatusSet{record("a", idle)});
  records.apply(StatusSet{record("b", working)});
  records.apply(StatusSet{record("c", blocked)});
  records.apply(StatusSet{record("d", done)});
  records.apply(StatusSet{record("e", RecordState::error)});
  records.programs_ended();
  const ProgramStatus status = build_program_status("term-1", records);
  // Comparing the whole status also checks the terminal id, the order of the records and that the
  // running flag is down.
  EXPECT_EQ(status,
            (ProgramStatus{"term-1", {record("d", done), record("e", RecordState::error)}, false}));
}

TEST(ProgramStatusTest, RecordsWithoutAppTakeTheirAncestors) {
  // Takes an optional so that the same helper builds records with an app and records without one.
  const auto app = [](std::string id, std::optional<std::string> a) {
    return with(record(std::move(id), idle), [&](auto& r) { r.app = a; });
  };
  ProgramRecords records;
  // Covers the different ways up. "a/b/c" passes "a/b", which has no app of its own, and takes "x"
  // from "a". "z/y" has no record "z" above it and goes on to the empty id, as does "k", which has
  // no slash at all. "a/q" keeps its own app.
  for (const auto& r :
       {app("a", "x"), app("a/b", std::nullopt), app("a/b/c", std::nullopt), app("a/q", "own"),
        app("", "root"), app("z/y", std::nullopt), app("k", std::nullopt)}) {
    records.apply(StatusSet{r});
  }
  const ProgramStatus status = build_program_status("t", records);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.records, (std::vector<ProgramRecord>{
                                app("", "root"), app("a", "x"), app("a/b", "x"), app("a/b/c", "x"),
                                app("a/q", "own"), app("k", "root"), app("z/y", "root")}));
  // The stored records are untouched: the inherited app is only shown.
  EXPECT_FALSE(records.find("a/b")->app);

  // Neither "p" nor the empty id has a record, so the walk must end at the empty id and leave the
  // app unset.
  ProgramRecords orphans;
  orphans.apply(StatusSet{app("p/q", std::nullopt)});
  EXPECT_FALSE(build_program_status("t", orphans).records[0].app);
}

}  // namespace
}  // namespace zelto::host
