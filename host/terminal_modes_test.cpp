/*
 * Feeds literal escape sequences to TerminalModes and compares what comes out: the bytes handed to
 * keep, the other sink calls as text lines, and the suffix that append_restore writes. Each table
 * case gets a new tracker and a new Recorder, so no mode or half-read sequence passes from one
 * case to the next. Tables hold the short cases, while separate tests go to the exact edge of the
 * two length limits, cut one long input into pieces, and look at a sequence that is still
 * unfinished.
 */
#include "host/terminal_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::host {
namespace {

// Records everything the tracker reports, in order, as readable lines.
struct Recorder : TrackerSink {
  // Kept bytes and events are stored apart, so a test can compare either one alone; how the two
  // interleave cannot be read from them.
  std::string kept;
  std::vector<std::string> events;

  void keep(std::string_view bytes) override { kept += bytes; }
  void full_reset() override { events.push_back("full_reset"); }
  void soft_reset() override { events.push_back("soft_reset"); }
  // The view is copied into a string because a string_view owns nothing and the event has to
  // outlive the call.
  void scroll_region(std::string_view s) override { events.push_back("region:" + std::string(s)); }
  void capabilities(std::string_view m) override { events.push_back("caps:" + std::string(m)); }
  void status_message(std::string_view p) override { events.push_back("status:" + std::string(p)); }
};

// append_restore adds to its argument, so starting from an empty string yields the suffix alone.
std::string restore_of(const TerminalModes& modes) {
  std::string out;
  modes.append_restore(out);
  return out;
}

// An empty restore string means that the tracker ended in its defaults: modes 7 and 25 set, the
// other tracked modes, the keypad and the alternate screen off.
struct ModeCase {
  const char* name;
  std::string input;
  std::string restore;  // what a replay must end with afterwards
};

// The suffix follows the order of tracked_modes, not that of the input. Setting 2004 and then
// hiding the cursor gives ?25l first, because 25 is at index 2 of the table and 2004 at index 11.
TEST(TerminalModesTest, ModeSequencesLeaveTheRestoreSuffix) {
  // 65561 is 65536 + 25, so a parser that cut numbers to 16 bits would take it for mode 25 and
  // hide the cursor. Literals are split before a "c" because a hex escape takes in every hex digit
  // after it, and c is one.
  const std::vector<ModeCase> cases = {
      {"nothing", "plain text\r\n", ""},
      {"hidden cursor then bracketed paste, in table order", "\x1b[?2004h\x1b[?25l",
       "\x1b[?25l\x1b[?2004h"},
      {"hidden and shown again", "\x1b[?25l\x1b[?25h", ""},
      {"several modes in one sequence", "\x1b[?1;25;+7l", "\x1b[?7l\x1b[?25l"},
      {"leading zeros", "\x1b[?0025l", "\x1b[?25l"},
      {"pieces that are no numbers are skipped", "\x1b[?-25;+;;25 ;1:;65561;1000h", "\x1b[?1000h"},
      {"no question mark is no private mode", "\x1b[25l\x1b[2004h", ""},
      {"alternate screen comes first, keypad last", "\x1b=\x1b[?1006h\x1b[?1049h",
       "\x1b[?1049h\x1b[?1006h\x1b="},
      {"keypad back to normal", "\x1b=\x1b>", ""},
      {"every alternate-screen mode switches the one flag", "\x1b[?47h\x1b[?1047l\x1b[?1049h",
       "\x1b[?1049h"},
      {"soft reset restores 1 and 25 and the keypad only",
       "\x1b[?1h\x1b[?25l\x1b[?7l\x1b[?2004h\x1b=\x1b[!p", "\x1b[?7l\x1b[?2004h"},
      {"full reset restores everything",
       "\x1b[?1049h\x1b[?7l\x1b[?1000h\x1b=\x1b"
       "c",
       ""},
      {"ESC ESC starts over", "\x1b\x1b[?25l", "\x1b[?25l"},
      {"CAN aborts a sequence", "\x1b[?25\x18l", ""},
      {"SUB aborts a sequence", "\x1b[?25\x1al", ""},
      {"a byte above 0x7e aborts a sequence", "\x1b[?25\x80l", ""},
      {"control bytes inside a sequence do not end it", "\x1b[?2\r5\nl", "\x1b[?25l"},
  };
  for (const auto& c : cases) {
    TerminalModes modes;
    Recorder sink;
    modes.feed(c.input, sink);
    EXPECT_EQ(restore_of(modes), c.restore) << c.name;
    // The inputs all end in plain text or in a sequence that is complete or aborted, so nothing
    // may still be held back.
    EXPECT_EQ(modes.state(), TerminalModes::State::Ground) << c.name;
  }
}

// A newline inside a CSI sequence is passed on at once while the sequence is still being held,
// which is why ESC [ 3 newline 1 m comes out as the newline and then ESC [ 3 1 m.
TEST(TerminalModesTest, WhatIsKeptAndInWhatOrder) {
  const struct {
    const char* name;
    std::string input;
    std::string kept;
  } cases[] = {
      {"text and colours pass unchanged", "a\x1b[31mred\x1b[0m\r\n", "a\x1b[31mred\x1b[0m\r\n"},
      {"the alternate-screen switches are not kept", "a\x1b[?1049hxyz\x1b[?1049lb", "axyzb"},
      {"a switch together with another mode is not kept either", "\x1b[?1049;2004hx", "x"},
      {"other mode sequences are kept", "\x1b[?2004h", "\x1b[?2004h"},
      {"a control inside CSI goes ahead of it", "\x1b[3\n1m", "\n\x1b[31m"},
      {"an aborted sequence is kept with its abort byte", "\x1b[1\x18z", "\x1b[1\x18z"},
      {"an ESC inside an OSC ends it unread and starts a new sequence", "\x1b]0;title\x1b[31mX",
       "\x1b]0;title\x1b[31mX"},
      {"ESC ESC keeps both", "\x1b\x1bM", "\x1b\x1bM"},
      {"the full reset is kept",
       "\x1b"
       "c",
       "\x1b"
       "c"},
  };
  for (const auto& c : cases) {
    TerminalModes modes;
    Recorder sink;
    modes.feed(c.input, sink);
    EXPECT_EQ(sink.kept, c.kept) << c.name;
  }
}

TEST(TerminalModesTest, CsiIsGivenUpAtItsLimit) {
  // ESC [ ? then zeros then 25: the buffer reaches 64 bytes before the final byte at 59 zeros, 65
  // at 60.
  for (const std::size_t zeros : {59u, 60u}) {
    const std::string input = "\x1b[?" + std::string(zeros, '0') + "25l";
    TerminalModes modes;
    Recorder sink;
    modes.feed(input, sink);
    // Giving up a sequence loses no bytes: the kept output equals the input on both sides of the
    // limit.
    EXPECT_EQ(sink.kept, input);
    // Mode 25 starts set, so true means that the sequence was given up before its final l, and
    // false that the l was still read as its end.
    EXPECT_EQ(modes.mode_set(25), zeros == 60) << zeros;
    EXPECT_EQ(modes.state(), TerminalModes::State::Ground);
  }
}

// The number has to match whole and at the front: 75010 only begins with the right digits, and in
// 0;7501 the number comes too late. Likewise only a single ! before p counts as a soft reset, so
// three similar sequences yield one event.
TEST(TerminalModesTest, OscMessages) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> events;
  } cases[] = {
      {"status terminated by BEL", "\x1b]7501;state=idle\x07", {"status:state=idle"}},
      {"status terminated by ESC \\", "\x1b]7501;state=idle\x1b\\", {"status:state=idle"}},
      {"empty status payload", "\x1b]7501;\x07", {"status:"}},
      {"other OSC numbers are not status", "\x1b]75010;x\x07\x1b]0;7501;x\x07", {}},
      {"an ESC that is no terminator drops the message", "\x1b]7501;state=idle\x1b[0m", {}},
      {"capabilities", "\x1b]733;ZELTO:CAPS;a=1\x07", {"caps:\x1b]733;ZELTO:CAPS;a=1\x07"}},
      {"capabilities by ESC \\", "\x1b]733;ZELTO:CAPS;\x1b\\", {"caps:\x1b]733;ZELTO:CAPS;\x1b\\"}},
      {"scrolling region", "\x1b[5;20r", {"region:\x1b[5;20r"}},
      {"empty scrolling region resets it", "\x1b[r", {"region:"}},
      {"private r is no region", "\x1b[?5r", {}},
      {"no region while the alternate screen is on", "\x1b[?1049h\x1b[2;3r", {}},
      {"soft reset", "\x1b[!p\x1b[p\x1b[!!p", {"soft_reset"}},
      {"full reset",
       "\x1b"
       "c",
       {"full_reset"}},
  };
  for (const auto& c : cases) {
    TerminalModes modes;
    Recorder sink;
    modes.feed(c.input, sink);
    EXPECT_EQ(sink.events, c.events) << c.name;
  }
}

TEST(TerminalModesTest, OscIsGivenUpPastItsLimit) {
  // ESC ] 7501; is 7 bytes: a payload of 4,088 more bytes fills the buffer to 4,095, BEL makes
  // 4,096.
  for (const std::size_t extra : {4088u, 4089u, 4090u, 5000u}) {
    const std::string input = "\x1b]7501;" + std::string(extra, 'a') + "\x07" + "z";
    TerminalModes modes;
    Recorder sink;
    modes.feed(input, sink);
    const bool read = extra <= 4089;  // a BEL that arrives as byte 4,097 still ends the message
    // With 4,090 extra bytes the buffer holds 7 + 4,090 = 4,097 before the BEL, which is over the
    // limit, so the message is dropped and the BEL reports nothing.
    EXPECT_EQ(sink.events.size(), read ? 1u : 0u) << extra;
    // The z after the BEL shows that the tracker goes on with plain output whether the message was
    // read or given up.
    EXPECT_EQ(sink.kept, input) << extra;
    EXPECT_EQ(modes.state(), TerminalModes::State::Ground);
    EXPECT_LE(modes.pending_size(), TerminalModes::osc_limit + 1);
  }
}

TEST(TerminalModesTest, PiecesSplitAnywhereGiveTheSameResult) {
  const std::string input =
      "ab\x1b[?25l\x1b]7501;state=working\x1b\\cd\x1b[3\r1m\x1b\x1b[?1049hxx\x1b[?1049l\x1b]733;"
      "ZELTO:CAPS;q\x07"
      "\x1b[2;9r\x1b=\x1b]0;t\x1b[m\x1b[!p\x1b"
      "c\x1b[?2004h"
      "end";
  TerminalModes whole_modes;
  Recorder whole;
  whole_modes.feed(input, whole);
  // A step of 1 cuts between every two bytes, so each sequence has to survive in the tracker from
  // one feed to the next; the larger steps move the cuts to other places.
  for (std::size_t step : {1u, 2u, 3u, 7u}) {
    TerminalModes modes;
    Recorder pieces;
    for (std::size_t i = 0; i < input.size(); i += step)
      modes.feed(std::string_view(input).substr(i, step), pieces);
    EXPECT_EQ(pieces.kept, whole.kept) << step;
    EXPECT_EQ(pieces.events, whole.events) << step;
    EXPECT_EQ(restore_of(modes), restore_of(whole_modes)) << step;
  }
  // The full reset near the end wipes out the earlier mode changes, so only the 2004 set after it
  // is left to restore.
  EXPECT_EQ(restore_of(whole_modes), "\x1b[?2004h");
}

TEST(TerminalModesTest, UnfinishedSequenceIsHeldBack) {
  TerminalModes modes;
  Recorder sink;
  modes.feed("ab\x1b[?2", sink);
  EXPECT_EQ(sink.kept, "ab");
  EXPECT_EQ(modes.state(), TerminalModes::State::Csi);
  // The four bytes are ESC, [, ? and 2. They reach the sink only once the second feed brings the
  // final l.
  EXPECT_EQ(modes.pending_size(), 4u);
  modes.feed("5l", sink);
  EXPECT_EQ(sink.kept, "ab\x1b[?25l");
  EXPECT_FALSE(modes.mode_set(25));
}

}  // namespace
}  // namespace zelto::host
