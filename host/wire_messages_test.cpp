// Every request, record, response, error and event: the exact bytes written (golden files), round
// trips, and the reading rules at their edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/wire.h"

namespace {

using namespace zelto::host;
using zelto::json::read;
using zelto::json::to_json;
using zelto::json::Unknown;

// ---------------------------------------------------------------------------------------------------
// Representative values

ShellProfile full_profile() {
  // Sets every optional, so the golden lines show present values as well as the nulls that
  // bare_profile gives.
  ShellProfile p;
  p.shell_type = ShellType::PowerShell;
  p.path = "C:/pwsh.exe";
  // The embedded quotes make the writer escape inside an array element.
  p.args = std::vector<std::string>{"-NoLogo", "-c \"x\""};
  // std::map iterates in key order, so the bytes written for env do not depend on insertion order.
  p.env = std::map<std::string, std::string>{{"A", "1"}, {"B", "two"}};
  p.working_dir = "/home/u";
  p.enable_shell_integration = true;
  p.inject_zelto_cli = false;
  p.load_user_rc = true;
  return p;
}

ShellProfile bare_profile() {
  // Only the required field is set. The seven optionals are written as explicit nulls, not left
  // out.
  ShellProfile p;
  p.shell_type = ShellType::ZSH;
  return p;
}

SessionPlacement full_placement() {
  // 4294967295 is the largest position a u32 holds; the reading tables refuse the next integer.
  // The ratios are exact in binary, so they compare equal after a round trip, and 1.0 shows that a
  // whole number keeps its decimal point. SplitDirection::unknown is included because it can be
  // written and read back like the named directions.
  return SessionPlacement{PlacedWorkspace{"ws1", "Work", 4294967295u, "#ff0000"},
                          PlacedTab{"tab1", "Logs", 2},
                          {PlacedSplit{SplitDirection::horizontal, 0.25, false},
                           PlacedSplit{SplitDirection::vertical, 1.0, true},
                           PlacedSplit{SplitDirection::unknown, 0.5, true}},
                          "pane title",
                          "/tmp"};
}

RunSpec full_run() {
  // Filled by position: program, args, cwd, stdin, timeoutMs, maxOutputBytes, promptSession,
  // promptToken. Neighbours of the same type can be swapped without a compile error, but the
  // golden bytes would then differ.
  return RunSpec{"git", {"status", "--short"}, "/repo", "in\n", 5000, 1048576, "ps1", "tok"};
}

std::vector<Request> all_requests() {
  // One value per alternative, in the order of the Request variant, with Unknown last.
  // WireGolden.Requests compares positions with variant indexes, and
  // EveryKindRoundTripsAndHasItsName pairs them with its own name list. A new request therefore
  // needs an entry at its variant position here, a name there, a new count and a new golden line.
  // The values also reach for edges: the largest u64 and u32, control characters, quotes and a
  // backslash in typed data, and absent optionals.
  return {
      req::PtySpawn{SpawnOptions{"t1", {80, 24}, full_profile(), "7"}, "main",
                    18446744073709551615u},
      req::PtyAttach{"t1", "win-1700000000000", 2},
      req::PtyWatch{"t1", "main", 3},
      req::PtyUnwatch{"t1", "main"},
      req::PtyStopReadAlong{"t1", "main"},
      req::PtyFollow{"t1", "main"},
      req::OfferProfiles{{OfferedProfile{"bash", bare_profile(), "7"}}, std::nullopt},
      req::StartShell{std::nullopt, "/home"},
      req::PtyPlace{"t1", "main", full_placement()},
      req::PtyWrite{"t1", "ls -la\r\x1b[A\"\\"},
      req::PtyLineEditorAction{"t1", "accept", R"({"x":1})"},
      req::PtyResize{"t1", {65535, 1}},
      req::PtyKill{"t1"},
      req::PtyAck{"t1", 9, 4294967295u},
      req::PtyReplayed{"t1", 9, std::nullopt},
      req::WindowClosed{"main"},
      req::PaneClosed{"t1", "main"},
      req::ListSessions{},
      req::GetSession{"t1"},
      req::ProcessTree{"t1"},
      req::TerminateProcess{"t1", 4242},
      req::TerminateForegroundJob{"t1"},
      req::ListShells{},
      req::InstallShellIntegration{"7", {IntegrationFile{"bash/init.sh", "echo hi\n"}}},
      req::FollowStatus{},
      req::Statuses{},
      req::ShareStatus{true},
      req::Ask{to::PromptSession{"ps1"}, "Password for git:"},
      req::Answer{12, "secret answer"},
      req::OwnPrompts{"ps1"},
      req::DisownPrompts{"ps1"},
      req::Run{"t1", full_run()},
      req::ReadTextFile{"t1", "README.md", std::nullopt},
      req::ListDir{"t1", "src", "ma", PathKind::directory},
      req::WatchPath{"t1", ".git/HEAD", 5},
      req::UnwatchPath{5},
      Unknown{},
  };
}

SessionInfo session_info() {
  // Used inside both the attached and the sessions reply, so a change here alters two golden
  // lines. The attached client has a name but no machine, which puts a null next to a present
  // value in the same record.
  return SessionInfo{"t1",
                     SessionPlacement{},
                     bare_profile(),
                     {120, 40},
                     attached::OtherClient{OtherZelto{"laptop", std::nullopt}, true},
                     OpenedBy{"ab12", false},
                     1700000000000000};
}

SessionView session_view() {
  // The base that all_events varies and the following reply uses as it is. It covers a negative
  // exit code, a fully described reader and a reader with neither name nor machine.
  return SessionView{"t1",
                     "main",
                     77,
                     shown::You{},
                     {OtherZelto{"desk", "ab12"}, OtherZelto{}},
                     false,
                     exit_reason::Exited{-1}};
}

ProgramStatus program_status() {
  // The first record fills every field, with progress at 255, the top of its 8-bit range. The
  // second has just the required id and state, so its other five fields come out as null.
  return ProgramStatus{"t1",
                       {ProgramRecord{"agent", RecordState::blocked, BlockedOn::permission, 255,
                                      "claude", "Edit", "May I?"},
                        ProgramRecord{"b", RecordState::idle, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt}},
                       true};
}

std::vector<Reply> all_replies() {
  // The shell has no parent recorded, and the child points back to it through process id 100.
  // Between them the two cover a present and an absent parent and working directory.
  ProcessDetails shell{100, std::nullopt, "bash", "/home/u", ProcessStatus::Sleeping, 3, 4096};
  ProcessDetails child{101, 100, "vim", std::nullopt, ProcessStatus::Other, 0, 0};
  // A Reply is either a response, written under "Ok", or a HostError held as std::unexpected,
  // written under "Err"; the last two entries are errors. RunResult and TextFile are alternatives
  // themselves, so their fields sit directly beside "type" rather than in a nested object.
  // -2147483648 is the lowest exit code an i32 can hold. No index check applies here, because
  // spawned appears twice to show its process id both absent and present.
  return {
      resp::Done{},
      resp::Spawned{std::nullopt},
      resp::Spawned{4294967295u},
      resp::ShellAlreadyRuns{},
      resp::Started{"9b2f"},
      resp::Attached{session_info()},
      resp::Sessions{{session_info(), SessionInfo{"t2",
                                                  full_placement(),
                                                  full_profile(),
                                                  {1, 1},
                                                  attached::Nowhere{},
                                                  std::nullopt,
                                                  0}}},
      resp::Session{
          SessionInfo{"t3", {}, bare_profile(), {2, 3}, attached::ThisClient{}, std::nullopt, 5}},
      resp::ProcessTree{ProcessTreeSnapshot{100, shell, {child}}},
      resp::Shells{{ShellInfo{"Bash", "/bin/bash", ShellType::Bash}}},
      resp::Answered{"yes"},
      resp::Statuses{{program_status()}},
      resp::Following{session_view()},
      RunResult{"out\n", "", -2147483648, true},
      TextFile{"# Title\n", false},
      resp::Dir{{DirEntry{"src", true, false}, DirEntry{"a.txt", false, true}}},
      Unknown{},
      std::unexpected(HostError{HostErrorCode::sessionNotFound, "No session runs under t9"}),
      std::unexpected(HostError{HostErrorCode::unknown, "The host's answer could not be read: x"}),
  };
}

std::vector<Event> all_events() {
  // Two variations on session_view. Together they cover the Other and Nobody forms of shown, an
  // empty reader list, a stopped session, an absent exit reason and an Unknown one; the You form
  // reaches the golden files through the following reply.
  SessionView ended = session_view();
  ended.shown = shown::Other{OtherZelto{std::nullopt, "ab12"}, false};
  ended.readers.clear();
  ended.stopped = true;
  ended.ended = std::nullopt;
  SessionView nobody = session_view();
  nobody.shown = shown::Nobody{true};
  nobody.readers.clear();
  nobody.ended = Unknown{};
  // Kinds whose fields change shape appear more than once: session state with two views, offered
  // profiles with and without a default, and asked with four addressees. The remaining addressee,
  // PromptSession, is covered by the Ask request. Because of the repeats, a position in this list
  // is not a variant index.
  return {
      ev::PtyStreamEnded{18446744073709551615u},
      ev::PtyWatchedResized{4, {100, 30}},
      ev::PtySessionState{ended},
      ev::PtySessionState{nobody},
      ev::SessionsChanged{},
      ev::ProgramStatusChanged{program_status(), true},
      ev::StatusShared{false},
      ev::ProfilesOffered{{"bash", "zsh"}, "zsh"},
      ev::ProfilesOffered{{}, std::nullopt},
      ev::Asked{3, to::Terminal{"t1"}, "Which?"},
      ev::Asked{4, to::TerminalOwner{"t2"}, ""},
      ev::Asked{5, to::ThisMachine{}, "q"},
      ev::Asked{6, Unknown{}, "q"},
      ev::PathChanged{5},
      Unknown{},
  };
}

std::vector<ClientJson> all_client_messages() {
  // The two hellos differ in every field: name absent and present, zelto false and true, and
  // version ranges 3 to 3 and 2 to 5, both of which contain protocol 3. The same inner request
  // type serves both envelopes: with an id it is a RequestMessage, without one a PostMessage.
  return {
      ClientHello{3, 3, std::nullopt, false},
      ClientHello{5, 2, "desk", true},
      RequestMessage{7, req::ListSessions{}},
      PostMessage{req::PtyAck{"t1", 1, 2}},
      Unknown{},
  };
}

std::vector<HostJson> all_host_messages() {
  // The hello comes from this_host_hello rather than from literals, so changing the protocol
  // version or the system name changes the golden line too. The two replies cover an empty success
  // and an error.
  return {
      this_host_hello(),
      ReplyMessage{7, resp::Sessions{}},
      ReplyMessage{
          8, std::unexpected(HostError{HostErrorCode::invalidRequest,
                                       "The request could not be read: missing field `type`"})},
      EventMessage{ev::SessionsChanged{}},
      Unknown{},
  };
}

// ---------------------------------------------------------------------------------------------------
// Golden files: one message per line. ZELTO_UPDATE_GOLDEN=1 rewrites them from the writer, for
// review.

template <class T>
void check_golden(const std::string& name, const std::vector<T>& values) {
  // ZELTO_SOURCE_DIR has to be a string literal supplied by the build, so the fixtures are found
  // whatever directory the test runs in.
  const std::string path = std::string(ZELTO_SOURCE_DIR) + "/tests/fixtures/wire/" + name;
  std::string written;
  // One line per value holds because JSON escapes line breaks inside strings: the stdin text
  // "in\n" is written as a backslash and an n, not as a real newline.
  for (const auto& v : values) written += to_json(v) + "\n";
  // Any value of the variable turns this on, even "0", since getenv is tested for presence alone.
  // The file is rewritten before it is read below, so in this mode the byte comparison must agree
  // and just the reading back still tests something.
  if (std::getenv("ZELTO_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of this statement, which puts the bytes on disk
    // before the ifstream opens the same path. Binary mode keeps newlines from being translated.
    std::ofstream(path, std::ios::binary) << written;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion returns from this helper and not from the test that called it. That is
  // enough here, since the calling tests do nothing after check_golden.
  ASSERT_TRUE(in) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  const std::string expected = golden.str();
  // Line by line first, so a difference names the message.
  std::istringstream want(expected), got(written);
  std::string w, g;
  std::size_t line = 0;
  // Ends with the shorter of the two texts. Surplus lines on either side go unreported here and
  // are caught by the comparison of the whole strings.
  while (std::getline(want, w) && std::getline(got, g)) {
    EXPECT_EQ(g, w) << name << " line " << line + 1;
    ++line;
  }
  // Also catches what getline hides, such as a missing newline at the end of the file.
  EXPECT_EQ(written, expected) << name;

  // Every golden line reads back as the value that was written.
  std::istringstream lines(expected);
  // Declared outside the loop so that the count of lines read can be compared with the number of
  // values afterwards.
  std::size_t i = 0;
  for (std::string text; std::getline(lines, text); ++i) {
    // Guards values[i] below: a golden file with more lines than values stops here instead of
    // indexing past the end.
    ASSERT_LT(i, values.size());
    auto back = read<T>(text);
    // The message is evaluated only when the assertion fails, so error() is not called on a result
    // that holds a value.
    ASSERT_TRUE(back) << name << " line " << i + 1 << ": " << back.error();
    // Needs values that equal themselves after reading. A NaN ratio could not be listed, because
    // it is written as null and PlacedSplit refuses null there.
    EXPECT_TRUE(*back == values[i]) << name << " line " << i + 1;
  }
  // The opposite case to the check inside the loop: fewer golden lines than values.
  EXPECT_EQ(i, values.size());
}

// Pins the variant order as well as the bytes. The order is part of the protocol, since a
// request's type may also arrive as its index.
TEST(WireGolden, Requests) {
  auto requests = all_requests();
  // 36 kinds of request plus Unknown. An assertion rather than an expectation, so a wrong count
  // ends the test before misleading index failures follow.
  ASSERT_EQ(requests.size(), 37u);
  // A kind missing from the middle of the list shifts the later entries, so the first index
  // reported is where the gap lies.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].index(), i);
  check_golden("requests.jsonl", requests);
}
TEST(WireGolden, Replies) {
  check_golden("replies.jsonl", all_replies());
}
TEST(WireGolden, Events) {
  check_golden("events.jsonl", all_events());
}
TEST(WireGolden, ClientMessages) {
  check_golden("client_messages.jsonl", all_client_messages());
}
// Covers HostJson values written through to_json. The frame header and the direct reply and event
// writers are not involved.
TEST(WireGolden, HostMessages) {
  check_golden("host_messages.jsonl", all_host_messages());
}

// ---------------------------------------------------------------------------------------------------
// Reading rules, as tables. `expect` is "ok" (reads), "=TEXT" (reads, and is written back as TEXT)
// or the reader's error text.

struct Case {
  // Both members are views, so a Case must refer to text that outlives it. The tables meet this by
  // using string literals.
  std::string_view json;
  std::string_view expect;
};

// Reads each text as T and compares with the expected outcome. The fatal assertions leave the
// function, so one of those failures hides the later rows of the same table, but tables started
// afterwards in the same test still run.
template <class T>
void run_cases(std::string_view type, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto v = read<T>(c.json);
    if (c.expect == "ok") {
      EXPECT_TRUE(v) << type << " " << c.json << ": " << (v ? "" : v.error());
    } else if (c.expect.starts_with("=")) {
      // Strips the leading "=" and compares with the canonical output: fields in declared order,
      // unknown keys dropped, absent optionals shown as null. Writing the value back reveals what
      // was understood, which a bare success would not.
      ASSERT_TRUE(v) << type << " " << c.json << ": " << v.error();
      EXPECT_EQ(to_json(*v), c.expect.substr(1)) << type << " " << c.json;
    } else {
      // Has to be fatal, because calling error() on a result that holds a value is undefined.
      ASSERT_FALSE(v) << type << " " << c.json << " read, expected: " << c.expect;
      EXPECT_EQ(v.error(), c.expect) << type << " " << c.json;
    }
  }
}

// The tag may stand anywhere in the object and may be a name or an index. Index 12 is ptyKill and
// 35 is unwatchPath, the last kind; 36 and 99 read as Unknown, as does a name in the wrong case. A
// tag that is neither a string nor a non-negative integer is an error, even 12.0. Unknown keys are
// ignored, but a repeated known key is refused.
TEST(WireRequests, ReadingRules) {
  // With several fields missing, the first in declared order is reported: a bare ptyAttach
  // complains of terminal_id, not window. An integer past u64, 18446744073709551616, is parsed as
  // floating point, so its error speaks of the type rather than the range. In the array form the
  // count leaves out the tag: ["ptyKill"] has length 0 where 1 is expected. The ptySpawn row shows
  // the length error winning over the empty options object, which would be invalid by itself.
  run_cases<Request>(
      "Request",
      {
          {R"({"type":"listSessions","terminal_id":"t","x":[[1],{"a":null}]})",
           R"(={"type":"listSessions"})"},
          {R"({"terminal_id":"t","type":"ptyKill"})", R"(={"type":"ptyKill","terminal_id":"t"})"},
          {R"({"type":"PtyKill","terminal_id":"t"})", R"(={"type":"unknown"})"},
          {R"({"type":12,"terminal_id":"t"})", R"(={"type":"ptyKill","terminal_id":"t"})"},
          {R"({"type":35,"watch":1})", R"(={"type":"unwatchPath","watch":1})"},
          {R"({"type":36,"watch":1})", R"(={"type":"unknown"})"},
          {R"({"type":99})", R"(={"type":"unknown"})"},
          {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
          {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
          {R"({"type":12.0,"terminal_id":"t"})",
           "invalid type: floating point `12.0`, expected variant identifier"},
          {R"({"type":null})", "invalid type: null, expected variant identifier"},
          {R"({"terminal_id":"t"})", "missing field `type`"},
          {R"({"type":"ptyKill","type":"ptyKill","terminal_id":"t"})", "duplicate field `type`"},
          {R"({"type":"ptyAttach","window":"w","stream":1})", "missing field `terminal_id`"},
          {R"({"type":"ptyAttach"})", "missing field `terminal_id`"},
          {R"({"type":"ptyAttach","terminal_id":"t","stream":1})", "missing field `window`"},
          {R"({"type":"ptyKill","terminal_id":"a","terminal_id":"b"})",
           "duplicate field `terminal_id`"},
          {R"({"type":"ptyKill","Terminal_id":"a"})", "missing field `terminal_id`"},
          {R"({"type":"ptyAck","terminal_id":"t","stream":1,"seq":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"ptyAck","terminal_id":"t","stream":1,"seq":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"type":"ptyAck","terminal_id":"t","stream":1,"seq":1.0})",
           "invalid type: floating point `1.0`, expected u32"},
          {R"({"type":"ptyAck","terminal_id":"t","stream":18446744073709551615,"seq":0})",
           R"(={"type":"ptyAck","terminal_id":"t","stream":18446744073709551615,"seq":0})"},
          {R"({"type":"ptyAck","terminal_id":"t","stream":18446744073709551616,"seq":0})",
           "invalid type: floating point `18446744073709551616.0`, expected u64"},
          {R"({"type":"startShell"})",
           R"(={"type":"startShell","profile":null,"working_dir":null})"},
          {R"({"type":"startShell","profile":null,"working_dir":null})",
           R"(={"type":"startShell","profile":null,"working_dir":null})"},
          {R"({"type":"startShell","profile":{"shell_type":"Bash"}})",
           "invalid type: map, expected a string"},
          {R"({"type":"ptyReplayed","terminal_id":"t","stream":2})",
           R"(={"type":"ptyReplayed","terminal_id":"t","stream":2,"size":null})"},
          {R"({"type":"readTextFile","terminal_id":"t","path":"p","max_bytes":null})",
           R"(={"type":"readTextFile","terminal_id":"t","path":"p","max_bytes":null})"},
          {R"({"type":"shareStatus","on":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"type":"ptyWrite","terminal_id":"t","data":null})",
           "invalid type: null, expected a string"},
          {R"({"type":"listDir","terminal_id":"t","path":"p","query":"","kind":"dir"})",
           "unknown variant `dir`, expected `directory` or `file`"},
          {R"({"type":"listDir","terminal_id":"t","path":"p","query":""})",
           R"(={"type":"listDir","terminal_id":"t","path":"p","query":"","kind":null})"},
          {R"({"type":"ask","to":{"type":"terminal"},"question":"q"})",
           "missing field `terminal_id`"},
          {R"({"type":"ptySpawn","window":"w","stream":1,"options":{"terminal_id":"t","size":{"cols":1,"rows":1},"profile":{"shell_type":"Bash"}}})",
           "missing field `integration_version`"},
          // The array form: tag, then every field in order.
          {R"(["ptyKill","t1"])", R"(={"type":"ptyKill","terminal_id":"t1"})"},
          {R"([12,"t1"])", R"(={"type":"ptyKill","terminal_id":"t1"})"},
          {R"(["listSessions"])", R"(={"type":"listSessions"})"},
          {R"(["ptyReplayed","t",1,null])",
           R"(={"type":"ptyReplayed","terminal_id":"t","stream":1,"size":null})"},
          {R"([])", "missing field `type`"},
          {R"(["ptyKill"])",
           "invalid length 0, expected struct variant Request::PtyKill with 1 element"},
          {R"(["ptyKill","a","b"])",
           "invalid length 2, expected struct variant Request::PtyKill with 1 element"},
          {R"(["ptySpawn",{},"w"])",
           "invalid length 2, expected struct variant Request::PtySpawn with 3 elements"},
          {R"("ptyKill")",
           "invalid type: string \"ptyKill\", expected internally tagged enum Request"},
          {R"(null)", "invalid type: null, expected internally tagged enum Request"},
      });
}

// Checks request_kind_name and the two ways of naming a kind in JSON, through read_request and
// write_request instead of the templates beneath them.
TEST(WireRequests, EveryKindRoundTripsAndHasItsName) {
  const auto requests = all_requests();
  // Parallel to all_requests by position. The loop indexes this array with the size of the other
  // list, so the two must stay the same length.
  const char* names[] = {"PtySpawn",
                         "PtyAttach",
                         "PtyWatch",
                         "PtyUnwatch",
                         "PtyStopReadAlong",
                         "PtyFollow",
                         "OfferProfiles",
                         "StartShell",
                         "PtyPlace",
                         "PtyWrite",
                         "PtyLineEditorAction",
                         "PtyResize",
                         "PtyKill",
                         "PtyAck",
                         "PtyReplayed",
                         "WindowClosed",
                         "PaneClosed",
                         "ListSessions",
                         "GetSession",
                         "ProcessTree",
                         "TerminateProcess",
                         "TerminateForegroundJob",
                         "ListShells",
                         "InstallShellIntegration",
                         "FollowStatus",
                         "Statuses",
                         "ShareStatus",
                         "Ask",
                         "Answer",
                         "OwnPrompts",
                         "DisownPrompts",
                         "Run",
                         "ReadTextFile",
                         "ListDir",
                         "WatchPath",
                         "UnwatchPath",
                         "Unknown"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // These are the C++ spellings with a leading capital, not the wire tags: PtyKill here,
    // "ptyKill" in JSON.
    EXPECT_EQ(request_kind_name(requests[i]), names[i]);
    auto back = read_request(write_request(requests[i]));
    // Fatal because the next line dereferences the result.
    ASSERT_TRUE(back) << names[i] << ": " << back.error();
    EXPECT_TRUE(*back == requests[i]) << names[i];
    // The kind's index reads as the same kind.
    if (i < kUnknownRequest) {
      std::string by_index = write_request(requests[i]);
      // Relies on the writer putting the tag first and on tag names holding no comma, so the first
      // comma marks the end of the tag.
      const auto tag_end = by_index.find(',');
      // Swaps the name for its index and keeps the rest of the text.
      // {"type":"ptyKill","terminal_id":"t1"} becomes {"type":12,"terminal_id":"t1"}. A kind
      // without fields has no comma, so the object is closed by hand: {"type":"listSessions"}
      // becomes {"type":17}.
      by_index = "{\"type\":" + std::to_string(i) +
                 (tag_end == std::string::npos ? "}" : by_index.substr(tag_end));
      auto indexed = read_request(by_index);
      ASSERT_TRUE(indexed) << by_index;
      EXPECT_TRUE(*indexed == requests[i]) << by_index;
    }
  }
}

TEST(WireRecords, ReadingRules) {
  // "inject_path" is accepted as a second name for inject_zelto_cli and is written back under the
  // latter. Both names fill one field, so giving both is a duplicate, reported under the main
  // name. Keys inside env are data and follow another rule: the last "A" wins. shell_type is a
  // closed, case-sensitive list, and a null inside args or env is refused even though either field
  // as a whole may be null.
  run_cases<ShellProfile>(
      "ShellProfile",
      {
          {R"({"shell_type":"Bash"})",
           R"(={"shell_type":"Bash","path":null,"args":null,"env":null,"working_dir":null,"enable_shell_integration":null,"inject_zelto_cli":null,"load_user_rc":null})"},
          {R"({"shell_type":"bash"})",
           "unknown variant `bash`, expected one of `PowerShell`, `ZSH`, `Bash`"},
          {R"({"shell_type":null})", "invalid type: null, expected enum ShellType"},
          {R"({"path":"/bin/sh"})", "missing field `shell_type`"},
          {R"({"shell_type":"ZSH","inject_path":false})",
           R"(={"shell_type":"ZSH","path":null,"args":null,"env":null,"working_dir":null,"enable_shell_integration":null,"inject_zelto_cli":false,"load_user_rc":null})"},
          {R"({"shell_type":"ZSH","inject_path":false,"inject_zelto_cli":true})",
           "duplicate field `inject_zelto_cli`"},
          {R"({"shell_type":"ZSH","env":{"A":"1","A":"2"}})",
           R"(={"shell_type":"ZSH","path":null,"args":null,"env":{"A":"2"},"working_dir":null,"enable_shell_integration":null,"inject_zelto_cli":null,"load_user_rc":null})"},
          {R"({"shell_type":"ZSH","env":{"A":1}})", "invalid type: integer `1`, expected a string"},
          {R"({"shell_type":"ZSH","env":{"A":null}})", "invalid type: null, expected a string"},
          {R"({"shell_type":"ZSH","args":["a",null]})", "invalid type: null, expected a string"},
          {R"({"shell_type":"ZSH","x":{"y":[1,2,{"z":null}]},"load_user_rc":false})", "ok"},
      });
  // The unsigned 16-bit limits are checked on reading: 65535 passes and 65536 fails. Zero rows are
  // accepted, so code that divides by a size cannot count on the reader to exclude it. A floating
  // point number is refused even when whole.
  run_cases<TerminalSize>(
      "TerminalSize",
      {
          {R"({"cols":65535,"rows":0})", R"(={"cols":65535,"rows":0})"},
          {R"({"cols":65536,"rows":1})", "invalid value: integer `65536`, expected u16"},
          {R"({"cols":-1,"rows":1})", "invalid value: integer `-1`, expected u16"},
          {R"({"cols":80.0,"rows":1})", "invalid type: floating point `80.0`, expected u16"},
          {R"({"cols":80})", "missing field `rows`"},
      });
  // color may be left out and is written as null, while position keeps the full u32 range.
  run_cases<PlacedWorkspace>("PlacedWorkspace",
                             {
                                 {R"({"id":"a","name":"b","position":4294967295})",
                                  R"(={"id":"a","name":"b","position":4294967295,"color":null})"},
                                 {R"({"id":"a","name":"b","position":4294967296})",
                                  "invalid value: integer `4294967296`, expected u32"},
                             });
  // An integer is accepted for ratio and comes back as 1.0, the reverse of the integer fields,
  // which refuse 1.0. An unrecognised direction string falls back to "unknown", but a number or
  // null is still an error: the fallback is for new names, not for other JSON types.
  run_cases<PlacedSplit>("PlacedSplit",
                         {
                             {R"({"direction":"vertical","ratio":1,"second":false})",
                              R"(={"direction":"vertical","ratio":1.0,"second":false})"},
                             {R"({"direction":"vertical","ratio":"0.5","second":false})",
                              "invalid type: string \"0.5\", expected f64"},
                             {R"({"direction":"diagonal","ratio":0.5,"second":true})",
                              R"(={"direction":"unknown","ratio":0.5,"second":true})"},
                             {R"({"direction":"Vertical","ratio":0.5,"second":true})",
                              R"(={"direction":"unknown","ratio":0.5,"second":true})"},
                             {R"({"direction":0,"ratio":0.5,"second":true})",
                              "invalid type: integer `0`, expected enum SplitDirection"},
                             {R"({"direction":null,"ratio":0.5,"second":true})",
                              "invalid type: null, expected enum SplitDirection"},
                             {R"({"direction":"vertical","ratio":null,"second":true})",
                              "invalid type: null, expected f64"},
                         });
  // An empty object is a valid placement. splits is a list with a default, not an optional, so
  // leaving it out gives [] while an explicit null is refused. A tab that is present must be
  // complete.
  run_cases<SessionPlacement>(
      "SessionPlacement",
      {
          {R"({})", R"(={"workspace":null,"tab":null,"splits":[],"title":null,"directory":null})"},
          {R"({"splits":null})", "invalid type: null, expected a sequence"},
          {R"({"tab":{"id":"t","title":"x"}})", "missing field `position`"},
      });
  // An open union, so "Terminal" with a capital reads as Unknown instead of failing and its
  // terminal_id is discarded. The type key must still be there, and must appear once.
  run_cases<Addressee>(
      "Addressee",
      {
          {R"({"type":"thisMachine","terminal_id":"x"})", R"(={"type":"thisMachine"})"},
          {R"({"terminal_id":"x","type":"terminal"})", R"(={"type":"terminal","terminal_id":"x"})"},
          {R"({"type":"Terminal","terminal_id":"x"})", R"(={"type":"unknown"})"},
          {R"({"type":"terminal"})", "missing field `terminal_id`"},
          {R"({"terminal_id":"x"})", "missing field `type`"},
          {R"({"type":"promptSession","session":"s","type":"x"})", "duplicate field `type`"},
      });
  // stdin, timeoutMs and maxOutputBytes may be left out. Both prompt fields are required, so a
  // session without its token does not read.
  run_cases<RunSpec>(
      "RunSpec",
      {
          {R"({"program":"p","args":[],"cwd":"/","promptSession":"s","promptToken":"k"})",
           R"(={"program":"p","args":[],"cwd":"/","stdin":null,"timeoutMs":null,"maxOutputBytes":null,"promptSession":"s","promptToken":"k"})"},
          {R"({"program":"p","args":[],"cwd":"/","promptSession":"s"})",
           "missing field `promptToken`"},
          {R"({"program":"p","cwd":"/","promptSession":"s","promptToken":"k"})",
           "missing field `args`"},
      });
  // This record wants integrationVersion, whereas the options of ptySpawn want
  // integration_version. The wrong spelling counts as an unknown key and is ignored, so the error
  // reports the expected key as missing.
  run_cases<OfferedProfile>(
      "OfferedProfile",
      {
          {R"({"name":"n","profile":{"shell_type":"Bash"},"integration_version":"7"})",
           "missing field `integrationVersion`"},
      });
  // As with OfferedProfile, a snake_case key is passed over and the camelCase one is then found
  // missing.
  run_cases<IntegrationFile>("IntegrationFile", {
                                                    {R"({"relative_path":"a","content":""})",
                                                     "missing field `relativePath`"},
                                                });

  // A ratio that is not finite is written as null, which no reader takes.
  std::string nan_split = to_json(PlacedSplit{SplitDirection::vertical, std::nan(""), false});
  // JSON has no NaN, so the writer puts null in its place and the text stays valid JSON.
  EXPECT_EQ(nan_split, R"({"direction":"vertical","ratio":null,"second":false})");
  EXPECT_FALSE(read<PlacedSplit>(nan_split));
}

TEST(WireResponses, ReadingRules) {
  // The outer object must have exactly one key, spelled "Ok" or "Err"; none, both or "ok" are
  // errors. Inside, an unfamiliar response type or error code string becomes unknown, which lets a
  // reply from a newer host still be read. An error code that is a number is refused. exitCode is
  // a signed 32-bit value, so 2147483648 is one too many. A closed enum deep inside, such as
  // shell_type, still fails the whole reply.
  run_cases<Reply>(
      "Reply",
      {
          {R"({"Ok":{"type":"done","extra":[1,2]}})", R"(={"Ok":{"type":"done"}})"},
          {R"({"Ok":{"type":"fresh","session":5}})", R"(={"Ok":{"type":"unknown"}})"},
          {R"({"Ok":{"type":"Done"}})", R"(={"Ok":{"type":"unknown"}})"},
          {R"({"Ok":{"type":"spawned"}})", R"(={"Ok":{"type":"spawned","shell_process_id":null}})"},
          {R"({"Ok":{"type":"spawned","shell_process_id":null}})",
           R"(={"Ok":{"type":"spawned","shell_process_id":null}})"},
          {R"({"Ok":{"type":"started"}})", "missing field `terminal_id`"},
          {R"({"Ok":{"type":"attached"}})", "missing field `session`"},
          {R"({"Ok":{"type":"following"}})", "missing field `view`"},
          {R"({"Ok":{"type":"ran","stdout":"","stderr":"","exitCode":-1,"truncated":false}})",
           R"(={"Ok":{"type":"ran","stdout":"","stderr":"","exitCode":-1,"truncated":false}})"},
          {R"({"Ok":{"type":"ran","stdout":"","stderr":"","exitCode":-1}})",
           "missing field `truncated`"},
          {R"({"Ok":{"type":"ran","stdout":"","stderr":"","exitCode":2147483648,"truncated":false}})",
           "invalid value: integer `2147483648`, expected i32"},
          {R"({"Ok":{"type":"textFile","truncated":true}})", "missing field `content`"},
          {R"({"Err":{"code":"brandNew","message":"m"}})",
           R"(={"Err":{"code":"unknown","message":"m"}})"},
          {R"({"Err":{"code":"io"}})", "missing field `message`"},
          {R"({"Err":{"message":"","code":"io"}})", R"(={"Err":{"code":"io","message":""}})"},
          {R"({"Err":{"code":5,"message":""}})",
           "invalid type: integer `5`, expected enum HostErrorCode"},
          {R"({"Ok":{"type":"done"},"Err":{"code":"io","message":""}})",
           "invalid type: map, expected a map with a single key"},
          {R"({})", "invalid value: map, expected a map with the single key `Ok` or `Err`"},
          {R"({"ok":{"type":"done"}})", "unknown variant `ok`, expected `Ok` or `Err`"},
          {R"({"Ok":{"type":"shells","shells":[{"name":"b","path":"/bin/bash","shell_type":"bash"}]}})",
           "unknown variant `bash`, expected one of `PowerShell`, `ZSH`, `Bash`"},
          {R"({"Ok":{"type":"dir","entries":[{"name":"a","isDirectory":true}]}})",
           "missing field `isFile`"},
      });
  // owner may be left out here and reads as false. Fields are checked against the chosen
  // alternative alone: "elsewhere" becomes Unknown without looking at the ill-typed "by", and
  // "nowhere" ignores an owner it does not have.
  run_cases<Attached>(
      "Attached", {
                      {R"({"to":"otherClient","by":{}})",
                       R"(={"to":"otherClient","by":{"name":null,"machine":null},"owner":false})"},
                      {R"({"to":"otherClient"})", "missing field `by`"},
                      {R"({"to":"elsewhere","by":5})", R"(={"to":"unknown"})"},
                      {R"({"to":"nowhere","owner":"x"})", R"(={"to":"nowhere"})"},
                  });
  // Shows that defaults apply at every depth: the empty placement and the one-field profile are
  // written back in full. openedBy may be absent, but version may not.
  run_cases<SessionInfo>(
      "SessionInfo",
      {
          {R"({"terminalId":"t","placement":{},"profile":{"shell_type":"Bash"},"size":{"cols":1,"rows":2},"attached":{"to":"thisClient"},"version":3})",
           R"(={"terminalId":"t","placement":{"workspace":null,"tab":null,"splits":[],"title":null,"directory":null},"profile":{"shell_type":"Bash","path":null,"args":null,"env":null,"working_dir":null,"enable_shell_integration":null,"inject_zelto_cli":null,"load_user_rc":null},"size":{"cols":1,"rows":2},"attached":{"to":"thisClient"},"openedBy":null,"version":3})"},
          {R"({"terminalId":"t","placement":{},"profile":{"shell_type":"Bash"},"size":{"cols":1,"rows":2},"attached":{"to":"thisClient"}})",
           "missing field `version`"},
      });
  // An unfamiliar status falls back to "Other" here, not to "unknown". The match is
  // case-sensitive, so "running" is treated as unfamiliar too.
  run_cases<ProcessDetails>(
      "ProcessDetails",
      {
          {R"({"processId":1,"name":"x","status":"Running","runTimeSeconds":0,"memoryBytes":0})",
           R"(={"processId":1,"parentProcessId":null,"name":"x","currentWorkingDirectory":null,"status":"Running","runTimeSeconds":0,"memoryBytes":0})"},
          {R"({"processId":1,"name":"x","status":"Waking","runTimeSeconds":0,"memoryBytes":0})",
           R"(={"processId":1,"parentProcessId":null,"name":"x","currentWorkingDirectory":null,"status":"Other","runTimeSeconds":0,"memoryBytes":0})"},
          {R"({"processId":1,"name":"x","status":"running","runTimeSeconds":0,"memoryBytes":0})",
           R"(={"processId":1,"parentProcessId":null,"name":"x","currentWorkingDirectory":null,"status":"Other","runTimeSeconds":0,"memoryBytes":0})"},
          {R"({"processId":1,"name":"x","status":"Running","runTimeSeconds":0})",
           "missing field `memoryBytes`"},
      });

  // Ties the order of the name table to the enum: a name inserted out of step would shift this
  // lookup.
  EXPECT_EQ(host_error_code_name(HostErrorCode::lineEditorUnavailable), "lineEditorUnavailable");
  // unknown is the last name in the table, which is also what host_error_code_name returns for
  // values outside it.
  EXPECT_EQ(host_error_code_name(HostErrorCode::unknown), "unknown");
}

TEST(WireEvents, ReadingRules) {
  // Sets the open parts against the closed ones. An unfamiliar event type or exit reason becomes
  // unknown and the rest survives, but an unfamiliar record state, blocked_on value or shown kind
  // fails the whole event. In the view with one reader, {} expands to a reader with two nulls, and
  // the missing "ended" is written as null.
  run_cases<Event>(
      "Event",
      {
          {R"({"type":"sessionsChanged","extra":1})", R"(={"type":"sessionsChanged"})"},
          {R"({"type":"comet","x":{"y":[]}})", R"(={"type":"unknown"})"},
          {R"({"type":"profilesOffered","names":[]})",
           R"(={"type":"profilesOffered","names":[],"default":null})"},
          {R"({"type":"profilesOffered","default":"a"})", "missing field `names`"},
          {R"({"type":"programStatus","status":{"terminal_id":"t","records":[],"running":false}})",
           "missing field `replayed`"},
          {R"({"type":"programStatus","status":{"terminal_id":"t","records":[{"id":"a","state":"sleeping"}],"running":true},"replayed":false})",
           "unknown variant `sleeping`, expected one of `idle`, `working`, `done`, `blocked`, "
           "`error`"},
          {R"({"type":"programStatus","status":{"terminal_id":"t","records":[{"id":"a","state":"blocked","blocked_on":"money"}],"running":true},"replayed":false})",
           "unknown variant `money`, expected one of `permission`, `question`, `auth`"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"everyone"},"readers":[],"stopped":false}})",
           "unknown variant `everyone`, expected one of `you`, `other`, `nobody`"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"other"},"readers":[],"stopped":false}})",
           "missing field `by`"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"nobody"},"readers":[],"stopped":false}})",
           "missing field `yours`"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[{}],"stopped":false}})",
           R"(={"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[{"name":null,"machine":null}],"stopped":false,"ended":null}})"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":{"kind":"exited","code":-9}}})",
           R"(={"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":{"kind":"exited","code":-9}}})"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":{"kind":"vanished","code":1}}})",
           R"(={"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":{"kind":"unknown"}}})"},
          {R"({"type":"ptySessionState","view":{"terminalId":"t","window":"w","version":1,"shown":{"kind":"you"},"readers":[],"stopped":false,"ended":{"kind":"exited"}}})",
           "missing field `code`"},
          {R"({"type":"ptyWatchedResized","stream":1})", "missing field `size`"},
          {R"({"type":"asked","relay":1,"to":{"type":"thisMachine"}})", "missing field `question`"},
      });
  // progress is checked against the 8-bit range 0 to 255 and nothing narrower, so a reader that
  // wants a percentage must limit it itself. Negative and fractional numbers are refused, each
  // with its own kind of error.
  run_cases<ProgramRecord>(
      "ProgramRecord",
      {
          {R"({"id":"a","state":"done","progress":255})",
           R"(={"id":"a","state":"done","blocked_on":null,"progress":255,"app":null,"title":null,"msg":null})"},
          {R"({"id":"a","state":"done","progress":256})",
           "invalid value: integer `256`, expected u8"},
          {R"({"id":"a","state":"done","progress":-1})",
           "invalid value: integer `-1`, expected u8"},
          {R"({"id":"a","state":"done","progress":1.5})",
           "invalid type: floating point `1.5`, expected u8"},
          {R"({"state":"done"})", "missing field `id`"},
          {R"({"id":"a"})", "missing field `state`"},
      });
  run_cases<OtherZelto>("OtherZelto", {{R"({})", R"(={"name":null,"machine":null})"}});

  // Absent and null `default` read the same.
  EXPECT_EQ(read<Event>(R"({"type":"profilesOffered","names":[]})").value(),
            read<Event>(R"({"type":"profilesOffered","names":[],"default":null})").value());
}

// Pins the log text, whose spelling differs from the wire tags: "PtyFailed" here, "ptyFailed" in
// JSON. Each argument converts implicitly from one alternative to an ExitReason.
TEST(WireEvents, ExitReasonDebugForm) {
  EXPECT_EQ(debug_form(exit_reason::Exited{0}), "Exited { code: 0 }");
  // The sign is kept, so negative codes stay recognisable in the log.
  EXPECT_EQ(debug_form(exit_reason::Exited{-15}), "Exited { code: -15 }");
  EXPECT_EQ(debug_form(exit_reason::KilledByAnotherClient{}), "KilledByAnotherClient");
  EXPECT_EQ(debug_form(exit_reason::PtyFailed{}), "PtyFailed");
  EXPECT_EQ(debug_form(Unknown{}), "Unknown");
}

}  // namespace
