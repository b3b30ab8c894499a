#include "host/kept_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zelto::host {
namespace {

constexpr std::size_t limit = KeptOutput::limit;

std::string replay_bytes(const KeptOutput& kept) {
  std::string all;
  for (const auto& s : kept.build_replay()) all += s.bytes;
  return all;
}

TEST(KeptOutputTest, AlternateScreenIsNotKept) {
  KeptOutput kept({80, 24});
  kept.feed("a\x1b[?1049hfull screen app\x1b[?1049lb");
  EXPECT_EQ(kept.contents(), "ab");
  EXPECT_EQ(kept.appended(), 2u);
  const auto replay = kept.build_replay();
  ASSERT_EQ(replay.size(), 1u);
  EXPECT_EQ(replay[0], (ReplaySegment{"ab", {80, 24}}));
}

TEST(KeptOutputTest, ReplayEndsByRestoringModes) {
  const struct {
    const char* name;
    std::string output;
    std::string replay;
  } cases[] = {
      {"hidden cursor and bracketed paste", "$ \x1b[?25l\x1b[?2004h",
       "$ \x1b[?25l\x1b[?2004h\x1b[?25l\x1b[?2004h"},
      {"alternate screen on, then modes", "$ vim\r\n\x1b[?1049h\x1b[?1000h~",
       "$ vim\r\n\x1b[?1049h\x1b[?1000h"},
      {"full reset on the alternate screen is kept",
       "x\x1b[?1049h\x1b[?25l\x1b"
       "c",
       "x\x1b"
       "c"},
  };
  for (const auto& c : cases) {
    KeptOutput kept({80, 24});
    kept.feed(c.output);
    EXPECT_EQ(replay_bytes(kept), c.replay) << c.name;
  }
}

// The cut keeps at most the limit and prefers to start the ring at a line start.
TEST(KeptOutputTest, CutAtLineFeed) {
  const struct {
    const char* name;
    std::size_t total;             // bytes appended in one piece
    std::vector<std::size_t> lfs;  // line feed positions
    std::uint64_t dropped;
  } cases[] = {
      {"at the limit nothing is cut", limit, {10}, 0},
      {"line feed at index 10", limit + 1, {10}, 11},
      {"no line feed", limit + 1, {}, 1},
      {"line feed at the end of the search window", limit + 1, {4095}, 4096},
      {"line feed just past the search window", limit + 1, {4096}, 1},
      {"line feed before the excess is not used", limit + 100, {50}, 100},
      {"the search starts one before the excess", limit + 100, {99, 500}, 100},
      {"and not two before", limit + 100, {98, 500}, 501},
      {"the first line feed of the window wins", limit + 100, {200, 300}, 201},
  };
  for (const auto& c : cases) {
    std::string bytes(c.total, 'x');
    for (auto at : c.lfs) bytes[at] = '\n';
    KeptOutput kept({80, 24});
    kept.keep_output(bytes);
    EXPECT_EQ(kept.dropped(), c.dropped) << c.name;
    EXPECT_EQ(kept.appended(), c.total) << c.name;
    EXPECT_EQ(kept.contents(), bytes.substr(c.dropped)) << c.name;
  }
}

// Reference: the cut rule spelled out over a plain string, to check the ring and its memory of
// line-feed-free stretches against.
struct NaiveKept {
  std::string data;
  std::size_t start = 0;  // the ring is data from here on
  std::uint64_t dropped = 0;
  std::string_view ring() const { return std::string_view(data).substr(start); }
  void keep(std::string_view bytes) {
    data += bytes;
    if (ring().size() <= limit) return;
    const std::size_t excess = ring().size() - limit;
    const std::size_t found = ring().substr(excess - 1, KeptOutput::line_search).find('\n');
    const std::size_t cut = found == std::string::npos ? excess : excess - 1 + found + 1;
    start += cut;
    dropped += cut;
    if (start > 4 * limit) {
      data.erase(0, start);
      start = 0;
    }
  }
};

TEST(KeptOutputTest, RingMatchesTheCutRuleOverLongStreams) {
  std::mt19937 rng(7);
  // (line feed odds, largest piece): small pieces into a full ring are what a colourful program
  // writes.
  for (const auto& [line_feed_odds, largest] :
       {std::pair{0, 900}, {20000, 900}, {300, 900}, {5, 900}, {3000, 8}}) {
    KeptOutput kept({80, 24});
    NaiveKept naive;
    std::string piece;
    for (int i = 0; i < (largest < 100 ? 300000 : 4000); ++i) {
      // Now and then a whole read, and a first piece that fills the ring.
      const std::size_t big =
          i == 0 ? limit + 70000 : (largest >= 100 && i % 50 == 0 ? 70000 : largest);
      const std::size_t n = std::uniform_int_distribution<std::size_t>(0, big)(rng);
      piece.assign(n, 'y');
      if (line_feed_odds != 0) {
        for (auto& ch : piece) {
          if (rng() % static_cast<unsigned>(line_feed_odds) == 0) ch = '\n';
        }
      }
      kept.keep_output(piece);
      naive.keep(piece);
      ASSERT_EQ(kept.dropped(), naive.dropped) << line_feed_odds << " at piece " << i;
    }
    EXPECT_EQ(kept.contents(), naive.ring()) << line_feed_odds;
    EXPECT_EQ(kept.appended() - kept.dropped(), kept.size());
  }
}

TEST(KeptOutputTest, SizeMarks) {
  KeptOutput kept({80, 24});
  kept.add_size_mark({80, 24});
  EXPECT_EQ(kept.size_marks().size(), 1u) << "a resize to the same size adds no mark";

  kept.add_size_mark({100, 30});
  kept.add_size_mark({120, 40});
  ASSERT_EQ(kept.size_marks().size(), 1u) << "with no output between, the newest mark is replaced";
  EXPECT_EQ(kept.size_marks().front(), (SizeMark{0, 120, 40}));

  kept.feed("one");
  kept.add_size_mark({90, 20});
  kept.feed("two");
  const auto replay = kept.build_replay();
  ASSERT_EQ(replay.size(), 2u);
  EXPECT_EQ(replay[0], (ReplaySegment{"one", {120, 40}}));
  EXPECT_EQ(replay[1], (ReplaySegment{"two", {90, 20}}));

  // A mark whose output has been cut away entirely goes; the one that covers the ring's start
  // stays.
  kept.add_size_mark({70, 10});
  kept.keep_output(std::string(limit, 'z'));
  ASSERT_EQ(kept.size_marks().size(), 1u);
  EXPECT_EQ(kept.size_marks().front(), (SizeMark{6, 70, 10}));
}

TEST(KeptOutputTest, SegmentsOfAMarkPartlyCutStartAtTheRing) {
  KeptOutput kept({80, 24});
  kept.keep_output(std::string(100, 'a'));
  kept.add_size_mark({100, 30});
  kept.keep_output(std::string(limit, 'b'));
  kept.add_size_mark({120, 40});
  const auto replay = kept.build_replay();
  ASSERT_EQ(replay.size(), 2u);
  EXPECT_EQ(replay[0].bytes, std::string(limit, 'b'));
  EXPECT_EQ(replay[0].size, (TerminalSize{100, 30}));
  EXPECT_EQ(replay[1], (ReplaySegment{"", {120, 40}}));
}

TEST(KeptOutputTest, ReplayPutsInFrontWhatFellOut) {
  const std::string caps = "\x1b]733;ZELTO:CAPS;v=1\x07";
  const std::string region = "\x1b[1;20r";
  {
    KeptOutput kept({80, 24});
    kept.feed(caps + region + "text");
    EXPECT_EQ(replay_bytes(kept), caps + region + "text")
        << "both still in the ring: nothing added";
    kept.keep_output(std::string(limit, 'x'));
    EXPECT_EQ(replay_bytes(kept), caps + region + std::string(limit, 'x'))
        << "both fell out: capabilities first";
  }
  {
    KeptOutput kept({80, 24});
    kept.feed("\x1b[?1049h" + caps + "\x1b[?1049l$ ");
    EXPECT_EQ(kept.contents(), "$ ");
    EXPECT_EQ(replay_bytes(kept), caps + "$ ")
        << "capabilities from the alternate screen always go in front";
  }
  {
    KeptOutput kept({80, 24});
    kept.feed(region);
    kept.add_size_mark({100, 30});
    kept.keep_output(std::string(limit, 'x'));
    EXPECT_FALSE(kept.scroll_region_record());
    EXPECT_EQ(replay_bytes(kept), std::string(limit, 'x')) << "a resize forgets the region";
  }
  {
    KeptOutput kept({80, 24});
    kept.feed(region + "\x1b[r");
    EXPECT_FALSE(kept.scroll_region_record()) << "an empty region resets it";
    kept.feed(region + "\x1b[!p");
    EXPECT_FALSE(kept.scroll_region_record()) << "a soft reset resets it";
    kept.feed(region +
              "\x1b"
              "c");
    EXPECT_FALSE(kept.scroll_region_record()) << "a full reset resets it";
  }
}

TEST(KeptOutputTest, StatusMessagesAreCollectedInOrder) {
  KeptOutput kept({80, 24});
  kept.feed(
      "\x1b]7501;state=idle\x07"
      "a\x1b"
      "c"
      "\x1b]7501;?\x1b\\");
  kept.feed("\x1b]7501;id=x:st");
  EXPECT_EQ(kept.take_status_messages(),
            (std::vector<PendingStatusMessage>{{PendingStatusMessage::Kind::payload, "state=idle"},
                                               {PendingStatusMessage::Kind::reset, ""},
                                               {PendingStatusMessage::Kind::payload, "?"}}));
  kept.feed("ate=done\x07");
  EXPECT_EQ(kept.take_status_messages(),
            (std::vector<PendingStatusMessage>{
                {PendingStatusMessage::Kind::payload, "id=x:state=done"}}));
  EXPECT_TRUE(kept.take_status_messages().empty());
}

}  // namespace
}  // namespace zelto::host
