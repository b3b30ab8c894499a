/*
 * Tests the tool server at three levels: byte streams through serve_mcp, single requests through
 * dispatch_mcp_request and single tool calls through call_mcp_tool. A scripted reader hands in the
 * input, a string stream gathers the replies, and a fake McpAsk answers the questions, so no app
 * has to run. The server calls the fakes from several threads, so they guard their state with a
 * mutex, and tests read that state without it only after the served call has returned. Many
 * replies are compared as exact text, which holds wording and key order fixed.
 */
#include "src/cli/mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelto::cli {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace answer = relayed::answer;
using relayed::ActionStatus;
using relayed::Answer;
using relayed::Question;

// Answers every question with one scripted outcome and keeps what it was asked.
struct RecordingAsk {
  std::expected<Answer, std::string> outcome = Answer{answer::ActionRun{ActionStatus::dispatched}};
  std::mutex lock;
  std::vector<std::pair<std::optional<std::string>, Question>> asked;

  // The returned function points at this object, so the object must outlive each call that uses
  // it. Questions are stored in the order in which the calls get the lock.
  McpAsk fn() {
    return [this](const std::optional<std::string>& own, const Question& q) {
      std::lock_guard hold(lock);
      asked.emplace_back(own, q);
      return outcome;
    };
  }
};

// Gives `input` in pieces of at most `piece` bytes.
McpReadSome source_of(const std::string& input, std::size_t piece = SIZE_MAX) {
  // The position lives on the heap because a lambda's call operator is const and could not advance
  // a captured copy. The input is only referenced, so it must outlive the reader.
  auto pos = std::make_shared<std::size_t>(0);
  return [&input, piece, pos](std::span<char> buffer) -> std::ptrdiff_t {
    // The smallest bound wins: with a piece of 4093, a larger buffer and 10 bytes left, n is 10,
    // and the next call gives 0, which ends the input.
    const std::size_t n = std::min({piece, buffer.size(), input.size() - *pos});
    std::memcpy(buffer.data(), input.data() + *pos, n);
    *pos += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

// getline also yields a last line that has no line feed, so a missing one cannot be seen in the
// result; serve checks for it on the raw text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> serve(const std::string& input, const McpAsk& ask,
                               std::size_t piece = SIZE_MAX,
                               std::optional<std::string> own = std::nullopt) {
  std::ostringstream out;
  McpWriter writer{out, {}};
  serve_mcp(source_of(input, piece), writer, own, ask);
  EXPECT_TRUE(out.str().empty() || out.str().ends_with('\n'));
  return lines_of(out.str());
}

// The id is JSON text: null without quotes gives a null id, while a string id has to bring its own
// quotes.
std::string error_line(const char* id, int code, const std::string& message) {
  return mcp_error_reply(Json::parse(id), code, message).dump();
}

// A ping request padded with blanks inside the object to exactly `size` bytes.
std::string ping_of_size(std::size_t size) {
  // The head is 23 bytes and the closing brace one more, so the size must be at least 24, or the
  // unsigned subtraction wraps round. A size of 30 gives 6 blanks: 23 + 6 + 1.
  const std::string head = R"({"id":1,"method":"ping")";
  return head + std::string(size - head.size() - 1, ' ') + "}";
}

// The keys are in alphabetical order because Json keeps its objects sorted, whatever order they
// were set in.
constexpr const char* kPingReply = R"({"id":1,"jsonrpc":"2.0","result":{}})";

// The limit covers a line together with its line end, 1,048,577 bytes in all. A message of
// 1,048,576 bytes therefore passes with a line feed, and one of 1,048,577 passes only as a last
// line without one. A line over the limit gives a single error, however long it is.
TEST(McpLines, TheLimitCountsEveryByteAndALongLineIsDroppedWhole) {
  RecordingAsk ask;
  const std::string too_long = error_line("null", -32600, "The message is too long");
  struct Case {
    std::string input;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      // 1,048,576 bytes and the line feed are taken; one byte more is not, and the next line is.
      {ping_of_size(0x100000) + "\n" + ping_of_size(0x100001) + "\n" + ping_of_size(30) + "\n",
       {kPingReply, too_long, kPingReply}},
      // Without a last line feed the line may hold the whole limit.
      {ping_of_size(0x100001), {kPingReply}},
      {ping_of_size(0x100002), {too_long}},
      // A carriage return counts too, before it is stripped.
      {ping_of_size(0x100000) + "\r\n", {too_long}},
      // Input that ends inside a dropped line still tells of it.
      {ping_of_size(30) + "\n" + std::string(3 * 0x100000, 'x'), {kPingReply, too_long}},
  };
  for (const auto& c : cases) {
    // The second round cuts the input at odd places, so a line end or the limit can fall inside a
    // piece. The replies must not depend on that.
    for (std::size_t piece : {SIZE_MAX, std::size_t{4093}}) {
      EXPECT_EQ(serve(c.input, ask.fn(), piece), c.replies)
          << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(McpLines, LineEndsBlankLinesAndWhatIsNoJson) {
  RecordingAsk ask;
  const std::string not_json = error_line("null", -32700, "Not JSON");
  const std::string not_utf8 = error_line("null", -32700, "Not UTF-8");
  // Sixteen lines give twelve replies, as the four blank ones are passed over. Nesting is accepted
  // up to 128 levels: the object with 127 arrays in its id passes, and 129 bare arrays do not.
  // Brackets inside a string do not count, as the last line shows, which also does without a line
  // feed.
  const std::string input =
      "{\"id\":1,\"method\":\"ping\"}\r\n"        // CR LF
      "{\"id\":1,\"method\":\"ping\"}\r\r\n\r\n"  // any run of CR and LF
      "\n"
      " \t\r\n"
      "\xC2\xA0\xE3\x80\x80\n"                    // Unicode white space only: skipped
      "\xC2\xA0{\"id\":1,\"method\":\"ping\"}\n"  // ...but not white space JSON allows
      "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}\n"
      "{\"id\":1,\"method\":\"ping\"} {}\n"
      "{\"id\":1,\"method\":\"ping\"} \n"
      "{\"id\":1,\"method\":\"ping\",}\n"
      "\xFF{}\n"
      "{\"id\":\"\xED\xA0\x80\"}\n"  // a surrogate
      + std::string(129, '[') + std::string(129, ']') + "\n" + "{\"id\":" + std::string(127, '[') +
      std::string(127, ']') + ",\"method\":\"ping\"}\n" + "{\"id\":\"[[[[\",\"method\":\"ping\"}";
  EXPECT_THAT(serve(input, ask.fn()),
              ElementsAre(kPingReply, kPingReply, not_json, not_json, not_json, kPingReply,
                          not_json, not_utf8, not_utf8, not_json,
                          "{\"id\":" + std::string(127, '[') + std::string(127, ']') +
                              ",\"jsonrpc\":\"2.0\",\"result\":{}}",
                          R"({"id":"[[[[","jsonrpc":"2.0","result":{}})"));
  EXPECT_THAT(ask.asked, IsEmpty());
}

TEST(McpRequests, IdsMethodsAndBatches) {
  RecordingAsk ask;
  const std::string input =
      R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
      "\n"
      R"({"id":"x"})"
      "\n"
      R"({"id":[1,{"b":2,"a":1}],"method":5})"
      "\n"
      R"({"id":2.5,"method":"resources/list"})"
      "\n"
      R"({"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_actions"}})"
      "\n"
      "7\n"
      "[]\n"
      R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])"
      "\n"
      R"([{"method":"notifications/initialized"},{"method":"tools/call"}])"
      "\n"
      R"([7,{"id":3,"method":"ping"},"x"])"
      "\n";
  // Eleven lines give eight replies: a message without an id gets none, and neither does a batch
  // made up of such messages. An id of null still counts as an id. A method that is not a string
  // is reported with an empty name, and in a batch each bad element gets its own error in its
  // place.
  EXPECT_THAT(
      serve(input, ask.fn()),
      ElementsAre(R"({"id":null,"jsonrpc":"2.0","result":{}})",
                  error_line(R"("x")", -32601, "Unknown method "),
                  error_line(R"([1,{"a":1,"b":2}])", -32601, "Unknown method "),
                  error_line("2.5", -32601, "Unknown method resources/list"),
                  error_line("null", -32600, "Not a request"),
                  error_line("null", -32600, "An empty batch"),
                  R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])",
                  "[" + error_line("null", -32600, "Not a request") +
                      R"(,{"id":3,"jsonrpc":"2.0","result":{}},)" +
                      error_line("null", -32600, "Not a request") + "]"));
  // The tools/call without an id would show up here if it had been run.
  EXPECT_THAT(ask.asked, IsEmpty());
}

TEST(McpRequests, InitializeEchoesAKnownProtocolVersionOnly) {
  RecordingAsk ask;
  // The third version is also the fallback, so its row cannot tell an echo from the default; the
  // first two can. A number, a missing member and params that are no object are treated like an
  // unknown version, not as errors.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
      {R"({"protocolVersion":20250326})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"([])", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    const Json request = Json::parse(R"({"id":7,"method":"initialize","params":)" + params + "}");
    const auto reply = dispatch_mcp_request(request, std::nullopt, ask.fn());
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 7);
    EXPECT_EQ((*reply)["result"]["protocolVersion"], version) << params;
    EXPECT_EQ((*reply)["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
    EXPECT_EQ((*reply)["result"]["serverInfo"],
              Json::parse(R"({"name":"zelto","version":"0.5.1"})"));
    EXPECT_EQ((*reply)["result"]["instructions"],
              "Works the Zelto terminal app on this machine: run its actions, see which "
              "workspaces, tabs and panes are open, read and change its settings. It acts in the "
              "window that shows your terminal or, when that is not known, in the one last used.");
  }
  // Initialize is not required first: a bare tools/list is served.
  const auto list = dispatch_mcp_request(Json::parse(R"({"id":1,"method":"tools/list"})"),
                                         std::nullopt, ask.fn());
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["result"]["tools"], mcp_tool_list());
}

// Holds each tool call until as many as `expected` are waiting at once.
struct GatheringAsk {
  std::mutex lock;
  std::condition_variable changed;
  // Counts arrivals and is never lowered, so it equals the number of calls held at once only until
  // the release.
  int waiting = 0;
  bool released = false;

  McpAsk fn() {
    return [this](const std::optional<std::string>&,
                  const Question&) -> std::expected<Answer, std::string> {
      std::unique_lock hold(lock);
      ++waiting;
      changed.notify_all();
      // Waiting gives up the lock, which lets the next call in to count itself. The condition
      // covers a wake-up without cause and a release that came before the wait.
      changed.wait(hold, [&] { return released; });
      return Answer{answer::ActionRun{ActionStatus::dispatched}};
    };
  }
  bool all_waiting(int expected) {
    std::unique_lock hold(lock);
    // The time limit turns a server that runs calls one after another into a failed check instead
    // of a hang, since there the second call never arrives while the first is held.
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return waiting == expected; });
  }
  void release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
};

TEST(McpServer, ToolCallsRunAtOnceAndAPingIsNotHeldUpByThem) {
  GatheringAsk ask;
  const std::string lines =
      R"({"id":1,"method":"tools/call","params":{"name":"run_action","arguments":{"name":"a"}}})"
      "\n"
      R"({"id":2,"method":"tools/call","params":{"name":"list_actions"}})"
      "\n"
      R"({"id":3,"method":"ping"})"
      "\n";
  // The reading thread comes back for more only after it wrote the ping's reply; the calls are
  // let go once both of them are waiting together.
  bool gave = false;
  bool both_waited = false;
  McpReadSome read = [&](std::span<char> buffer) -> std::ptrdiff_t {
    if (!gave) {
      gave = true;
      // All three lines go out in one read, so the server has the ping in hand while both calls
      // are held. The buffer must have room for them all.
      std::memcpy(buffer.data(), lines.data(), lines.size());
      return static_cast<std::ptrdiff_t>(lines.size());
    }
    // The release follows whether or not both calls arrived; without it the held calls would stay
    // blocked and the test could not end.
    both_waited = ask.all_waiting(2);
    ask.release();
    // Ends the input while calls may still be at work. Their replies are checked below, so
    // serve_mcp has to wait for them before it returns.
    return 0;
  };
  std::ostringstream out;
  McpWriter writer{out, {}};
  serve_mcp(read, writer, std::nullopt, ask.fn());
  EXPECT_TRUE(both_waited);

  const auto replies = lines_of(out.str());
  ASSERT_EQ(replies.size(), 3u);
  // The ping was sent last but is answered first, since neither call can finish before the
  // release.
  EXPECT_EQ(replies[0], R"({"id":3,"jsonrpc":"2.0","result":{}})");
  std::vector<Json> ids = {Json::parse(replies[1])["id"], Json::parse(replies[2])["id"]};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<Json>{1, 2}));
}

TEST(McpServer, AFloodOfToolCallsRunsOnAFewThreadsAndEveryOneIsAnswered) {
  // Each call waits a moment; the most running at once is counted.
  std::mutex lock;
  int running = 0, most = 0, asked = 0;
  McpAsk ask = [&](const std::optional<std::string>&,
                   const Question&) -> std::expected<Answer, std::string> {
    {
      std::lock_guard hold(lock);
      most = std::max(most, ++running);
      ++asked;
    }
    // The pause is taken without the lock. Holding it would run the calls one by one, and most
    // would stay at 1 however many threads there were.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard hold(lock);
    --running;
    return Answer{answer::ActionRun{ActionStatus::dispatched}};
  };
  constexpr int kCalls = 2000;
  std::string input;
  for (int i = 1; i <= kCalls; ++i) {
    input += R"({"id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"list_actions"}})"
             "\n";
  }
  const auto replies = serve(input, ask);
  EXPECT_EQ(asked, kCalls);
  EXPECT_LE(most, static_cast<int>(kToolThreads));
  std::vector<int> ids;
  for (const auto& r : replies) ids.push_back(Json::parse(r)["id"].get<int>());
  std::sort(ids.begin(), ids.end());
  // Together these checks prove that no reply is missing: 2000 whole numbers, sorted, from 1 to
  // 2000 and with no neighbours alike, can only be 1, 2, 3 and so on up to 2000.
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), kCalls);
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());  // each answered once
}

TEST(McpServer, AFailedReplyEndsTheReadingButAFailedLineErrorDoesNot) {
  RecordingAsk ask;
  // A stream with nowhere to write: every write fails.
  std::ostream nowhere(nullptr);
  McpWriter writer{nowhere, {}};
  // The order of the lines matters. The error for the first cannot be written, yet the second is
  // still read and run. The ping's reply fails next and stops the reading. Had the batch been
  // reached, its get_state would have added a second question.
  const std::string input =
      "not json\n"
      R"({"id":1,"method":"tools/call","params":{"name":"list_actions"}})"
      "\n"
      R"({"id":2,"method":"ping"})"
      "\n"
      R"([{"id":3,"method":"tools/call","params":{"name":"get_state"}}])"
      "\n";
  serve_mcp(source_of(input), writer, std::nullopt, ask.fn());
  // The call on its own thread was carried out; the batch after the failed ping reply was not.
  ASSERT_EQ(ask.asked.size(), 1u);
  EXPECT_EQ(ask.asked[0].second, Question{relayed::question::ListActions{}});
}

// ---- Tools

std::expected<Json, std::string> call(const std::string& params, RecordingAsk& ask,
                                      std::optional<std::string> own = std::nullopt) {
  // Goes past the server and the request layer, so an error here is the bare refusal text, not yet
  // wrapped in an error reply.
  return call_mcp_tool(Json::parse(params), own, ask.fn());
}

TEST(McpTools, TheListNamesFiveToolsWithTheirSchemas) {
  const Json& tools = mcp_tool_list();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_THAT(names, ElementsAre("list_actions", "run_action", "get_state", "read_settings",
                                 "change_setting"));
  EXPECT_EQ(tools[0]["description"],
            "Lists Zelto's actions: name, what it does, and whether it runs now (`dispatched`) or "
            "belongs to a feature that is off (`inactive`). Arguments an action takes are named in "
            "its description.");
  EXPECT_EQ(
      tools[4]["description"],
      "Changes one setting, written to the user's settings file as an edit by hand would be. "
      "The value is spelled as in that file: `true`, `14`, `paper`, a list as `a, b`. Without "
      "a value the setting goes back to its default.");
  // Schemas are compared as values, so key order and spacing in the expected text make no
  // difference, unlike in the tests that compare dumped lines.
  const Json empty = Json::parse(R"({"type":"object","properties":{}})");
  EXPECT_EQ(tools[0]["inputSchema"], empty);
  EXPECT_EQ(tools[2]["inputSchema"], empty);
  EXPECT_EQ(tools[1]["inputSchema"], Json::parse(R"({"type":"object","properties":{
      "name":{"type":"string","description":"The action's name."},
      "args":{"type":"array","items":{"type":"string"},
              "description":"Arguments, for actions that take some."}},"required":["name"]})"));
  EXPECT_EQ(tools[3]["inputSchema"], Json::parse(R"({"type":"object","properties":{
      "query":{"type":"string","description":
      "Words a setting's key or description must contain, for example `font` or `theme`."}}})"));
  EXPECT_EQ(tools[4]["inputSchema"], Json::parse(R"({"type":"object","properties":{
      "key":{"type":"string","description":"The setting's key, e.g. `font.size`."},
      "value":{"type":"string","description":"The new value; leave out to reset."}},
      "required":["key"]})"));
}

TEST(McpTools, EachCallAsksItsQuestionOfTheOwnTerminal) {
  using relayed::question::AskWindow;
  using relayed::question::RunAction;
  struct Case {
    std::string params;
    Question asked;
  };
  // The first row's arguments are dropped, as list_actions takes none. In the last four rows they
  // are forwarded unchecked, so change_setting without a key is still sent. Absent arguments
  // become an empty object, but an explicit null stays null. Keys are sorted at each depth, which
  // is why b and a in the last row come back as a and b.
  const std::vector<Case> cases = {
      {R"({"name":"list_actions","arguments":{"ignored":1}})", relayed::question::ListActions{}},
      {R"({"name":"run_action","arguments":{"name":"new_tab"}})", RunAction{"new_tab", {}}},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":null}})",
       RunAction{"new_tab", {}}},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":[2,true,"a b",-1.5,false]}})",
       RunAction{"new_tab", {"2", "true", "a b", "-1.5", "false"}}},
      {R"({"name":"get_state"})", AskWindow{{R"({"arguments":{},"tool":"get_state"})"}}},
      {R"({"name":"get_state","arguments":null})",
       AskWindow{{R"({"arguments":null,"tool":"get_state"})"}}},
      {R"({"name":"change_setting","arguments":{"value":"x"}})",
       AskWindow{{R"({"arguments":{"value":"x"},"tool":"change_setting"})"}}},
      {R"({"name":"read_settings","arguments":{"query":"font","z":[1,{"b":1,"a":2}]}})",
       AskWindow{
           {R"({"arguments":{"query":"font","z":[1,{"a":2,"b":1}]},"tool":"read_settings"})"}}},
  };
  for (const auto& c : cases) {
    RecordingAsk ask;
    auto result = call(c.params, ask, "t-9");
    ASSERT_TRUE(result) << c.params << ": " << result.error();
    ASSERT_EQ(ask.asked.size(), 1u) << c.params;
    EXPECT_EQ(ask.asked[0].first, "t-9");
    EXPECT_EQ(ask.asked[0].second, c.asked) << c.params;
  }
}

TEST(McpTools, WrongCallsAreRefusedBeforeAnythingIsAsked) {
  // An array given as arguments is refused like a missing name, an object given as args is not
  // taken for a list, and tool names are compared with case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(null)", "A tool call names its tool"},
      {R"({})", "A tool call names its tool"},
      {R"({"name":3})", "A tool call names its tool"},
      {R"({"name":"run_action"})", "run_action needs a name"},
      {R"({"name":"run_action","arguments":["new_tab"]})", "run_action needs a name"},
      {R"({"name":"run_action","arguments":{"name":1}})", "run_action needs a name"},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":"x"}})",
       "run_action takes args as a list of texts"},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":["a",null]}})",
       "run_action takes args as a list of texts"},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":[["a"]]}})",
       "run_action takes args as a list of texts"},
      {R"({"name":"run_action","arguments":{"name":"new_tab","args":{"0":"a"}}})",
       "run_action takes args as a list of texts"},
      {R"({"name":"List_actions"})", "Unknown tool List_actions"},
      {R"({"name":""})", "Unknown tool "},
  };
  for (const auto& [params, text] : cases) {
    RecordingAsk ask;
    auto result = call(params, ask);
    ASSERT_FALSE(result) << params;
    EXPECT_EQ(result.error(), text) << params;
    // If a question had gone out before the check, an action could run although the caller was
    // told of a refusal.
    EXPECT_THAT(ask.asked, IsEmpty()) << params;
  }
  // Through the server the refusal is a -32602 error with the request's id.
  RecordingAsk ask;
  EXPECT_EQ(*dispatch_mcp_request(Json::parse(R"({"id":"q","method":"tools/call"})"), std::nullopt,
                                  ask.fn()),
            mcp_error_reply("q", -32602, "A tool call names its tool"));
}

TEST(McpTools, AnswersBecomeResults) {
  using relayed::ListedAction;
  // Repeats the sentence that mcp_tools.cpp adds after a timeout, so a change to one needs the
  // same change to the other.
  const std::string later =
      "What was asked may still happen. Check with get_state or read_settings before trying again.";
  struct Case {
    std::string tool;
    std::expected<Answer, std::string> outcome;
    bool is_error;
    std::string text;
  };
  // Each row expects a value, even where ask itself failed, because a failure after asking is a
  // result marked as an error. The kind of answer picks the text, not the tool: list_actions given
  // an ActionRun still says that the action ran. A window's reply is an error only if it is an
  // object whose error member is a string; a 3 there, or an error inside a list, passes through as
  // plain text.
  const std::vector<Case> cases = {
      {"run_action", std::unexpected("Zelto is not running."), true, "Zelto is not running."},
      {"run_action", Answer{answer::ActionRun{ActionStatus::dispatched}}, false, "The action ran."},
      {"run_action", Answer{answer::ActionRun{ActionStatus::inactive}}, true,
       "The action belongs to a feature that is off."},
      {"run_action", Answer{answer::ActionRun{ActionStatus::not_found}}, true,
       "There is no such action. See list_actions."},
      {"run_action", Answer{answer::ActionRun{ActionStatus::unknown}}, true,
       "Zelto answered in words this one does not know."},
      {"list_actions", Answer{answer::ActionRun{ActionStatus::dispatched}}, false,
       "The action ran."},
      {"list_actions",
       Answer{answer::Actions{{ListedAction{"copy", "Copy \"it\"", ActionStatus::dispatched},
                               ListedAction{"x", "", ActionStatus::not_found},
                               ListedAction{"y", "d", ActionStatus::unknown}}}},
       false,
       R"([{"name":"copy","description":"Copy \"it\"","status":"dispatched"},)"
       R"({"name":"x","description":"","status":"notFound"},)"
       R"({"name":"y","description":"d","status":"unknown"}])"},
      {"list_actions", Answer{answer::Actions{}}, false, "[]"},
      {"get_state", Answer{answer::Window{std::nullopt}}, true,
       "Zelto's window did not answer in time. " + later},
      {"get_state", Answer{answer::Window{json::RawValue{R"({"error":"no"})"}}}, true, "no"},
      {"get_state", Answer{answer::Window{json::RawValue{R"({"error":3,"x":1})"}}}, false,
       R"({"error":3,"x":1})"},
      {"get_state", Answer{answer::Window{json::RawValue{R"("s")"}}}, false, R"("s")"},
      {"read_settings", Answer{answer::Window{json::RawValue{R"([{"error":"x"}])"}}}, false,
       R"([{"error":"x"}])"},
      {"change_setting", Answer{answer::NoWindow{}}, true,
       "Zelto has no window open. Nothing was done."},
      {"list_actions", Answer{answer::Refused{}}, true,
       "Refused: this terminal is shown on another machine, and it does not act for this one."},
      {"get_state", Answer{answer::Prompt{"x"}}, true, "This Zelto does not know get_state yet."},
      {"run_action", Answer{answer::Credential{relayed::reply::Nothing{}}}, true,
       "This Zelto does not know run_action yet."},
      {"list_actions", Answer{json::Unknown{}}, true, "This Zelto does not know list_actions yet."},
  };
  for (const auto& c : cases) {
    RecordingAsk ask;
    ask.outcome = c.outcome;
    // The name argument is there for run_action, which would refuse the call without it before
    // asking anything.
    auto result = call(R"({"name":")" + c.tool + R"(","arguments":{"name":"a"}})", ask);
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(*result, mcp_tool_result(c.text, c.is_error)) << c.text;
  }
  // The rows above build what they expect with this same function, so they would not notice a
  // change in the layout of a result; this check does.
  EXPECT_EQ(mcp_tool_result("t", true).dump(),
            R"({"content":[{"text":"t","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace zelto::cli
