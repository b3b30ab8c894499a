/*
 * Checks how relayed host output becomes numbered channel messages. Each test registers a stream
 * on a recording channel, feeds it frames or resizes, then decodes the recorded bytes or takes a
 * snapshot of the stream. Pieces and resize messages draw on one counter per stream, while the ack
 * ring pairs a frame's last message number with the frame's own sequence number. An acknowledged
 * message number is turned back into a host sequence number through that ring.
 */
#include <gtest/gtest.h>

#include "src/host_client/host_client_test_support.h"
#include "src/host_client/output_relay.h"

namespace zelto::hosts {
namespace {

using testing::RecordingChannel;

struct Decoded {
  std::uint32_t number = 0;
  std::uint8_t kind = 0;
  std::uint16_t cols = 0, rows = 0;
  std::size_t bytes = 0;
};

// Reads a little-endian header: four bytes of number, one of kind and, for a nonzero kind, two
// each for columns and rows. Bytes 100, 0 therefore give 100 columns. The lengths are not checked,
// so a message needs at least 5 bytes, or 9 with a size. The top byte is widened before the shift
// to keep it out of the sign bit of an int.
Decoded decode(const std::vector<std::uint8_t>& m) {
  Decoded d;
  d.number = m[0] | (m[1] << 8) | (m[2] << 16) | (std::uint32_t(m[3]) << 24);
  d.kind = m[4];
  std::size_t head = 5;
  if (d.kind != 0) {
    d.cols = m[5] | (m[6] << 8);
    d.rows = m[7] | (m[8] << 8);
    head = 9;
  }
  d.bytes = m.size() - head;
  return d;
}

host::OutputChunk live(std::uint64_t stream, std::uint32_t seq, std::size_t n) {
  return host::OutputChunk{std::string(n, 'x'), stream, seq, {}, std::nullopt};
}
// Unlike a live chunk, a replay carries a terminal size and a flag, which is why its pieces are
// expected to have the longer header.
host::OutputChunk replay(std::uint64_t stream, std::uint32_t seq, std::size_t n, bool last) {
  return host::OutputChunk{std::string(n, 'r'), stream, seq, {120, 40}, last};
}

TEST(HostsOutputRelay, CutsFramesIntoNumberedPiecesOfAtMost900Bytes) {
  struct Case {
    const char* name;
    host::OutputChunk chunk;
    std::vector<std::size_t> sizes;
    std::vector<std::uint8_t> kinds;
  };
  // An empty frame still yields one message. With the last flag set, only the final piece changes
  // to kind 2: 2000 bytes give 900, 900, 200 with kinds 1, 1, 2.
  const std::vector<Case> cases = {
      {"live 1800", live(0, 7, 1800), {900, 900}, {0, 0}},
      {"live 901", live(0, 7, 901), {900, 1}, {0, 0}},
      {"live empty", live(0, 7, 0), {0}, {0}},
      {"replay last 2000", replay(0, 7, 2000, true), {900, 900, 200}, {1, 1, 2}},
      {"replay 2000", replay(0, 7, 2000, false), {900, 900, 200}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputStreams streams;
    auto channel = std::make_shared<RecordingChannel>(3);
    auto id = streams.register_output_stream(std::nullopt, channel);
    auto chunk = c.chunk;
    // The id exists only after registration, so it replaces the 0 used in the table.
    chunk.stream = id;
    streams.relay_host_output(std::nullopt, chunk);
    auto messages = channel->messages();
    ASSERT_EQ(messages.size(), c.sizes.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      auto d = decode(messages[i]);
      EXPECT_EQ(d.number, i);
      EXPECT_EQ(d.kind, c.kinds[i]);
      EXPECT_EQ(d.bytes, c.sizes[i]);
      if (d.kind != 0) {
        EXPECT_EQ(d.cols, 120);
        EXPECT_EQ(d.rows, 40);
      }
    }
    auto snap = streams.snapshot(id);
    ASSERT_TRUE(snap);
    // One entry stands for the whole frame, however many pieces it took: three pieces numbered 0
    // to 2 leave {2, 7}.
    ASSERT_EQ(snap->ack_ring.size(), 1u);
    EXPECT_EQ(snap->ack_ring.front(),
              (std::pair<std::uint32_t, std::uint32_t>{std::uint32_t(c.sizes.size() - 1), 7}));
  }
}

TEST(HostsOutputRelay, PiecesKeepTheBytesInOrder) {
  OutputStreams streams;
  auto channel = std::make_shared<RecordingChannel>(1);
  auto id = streams.register_output_stream(std::nullopt, channel);
  std::string bytes;
  // 900 is not a multiple of 251, so the second piece starts at value 147 rather than 0, and
  // swapped or repeated pieces would show.
  for (int i = 0; i < 2000; ++i) bytes.push_back(static_cast<char>(i % 251));
  streams.relay_host_output(std::nullopt, host::OutputChunk{bytes, id, 1, {}, std::nullopt});
  std::string joined;
  for (const auto& m : channel->messages()) joined.append(m.begin() + 5, m.end());
  EXPECT_EQ(joined, bytes);
}

TEST(HostsOutputRelay, DropsFramesOfUnknownForgottenOrForeignStreams) {
  OutputStreams streams;
  auto channel = std::make_shared<RecordingChannel>(1);
  auto local = streams.register_output_stream(std::nullopt, channel);
  auto paired = streams.register_output_stream(std::string("m1"), channel);
  EXPECT_EQ(paired, local + 1);
  streams.relay_host_output(std::string("m1"), live(local, 1, 10));  // another host's sink
  streams.relay_host_output(std::nullopt, live(paired, 1, 10));
  streams.relay_host_output(std::nullopt, live(99, 1, 10));
  EXPECT_TRUE(channel->messages().empty());

  streams.forget_output_stream(local);
  auto again = streams.register_output_stream(std::nullopt, channel);
  EXPECT_NE(again, local);
  streams.relay_host_output(std::nullopt, live(local, 2, 10));
  EXPECT_TRUE(channel->messages().empty());
  streams.relay_host_output(std::nullopt, live(again, 2, 10));
  ASSERT_EQ(channel->messages().size(), 1u);
  EXPECT_EQ(decode(channel->messages()[0]).number, 0u);  // a new stream counts from 0
}

TEST(HostsOutputRelay, AFailedSendDropsTheRestOfTheFrameOnly) {
  OutputStreams streams;
  // Only one send is accepted, so of the three pieces of a 2000-byte frame just the first is
  // recorded.
  auto channel = std::make_shared<RecordingChannel>(1, /*accept=*/1);
  auto id = streams.register_output_stream(std::nullopt, channel);
  streams.relay_host_output(std::nullopt, live(id, 1, 2000));
  EXPECT_EQ(channel->messages().size(), 1u);
  EXPECT_TRUE(streams.contains(id));
  // The numbers of the dropped pieces are spent.
  EXPECT_EQ(streams.snapshot(id)->next_message, 3u);
}

TEST(HostsOutputRelay, AcknowledgesWholeFramesOnlyAcrossTheWrap) {
  OutputStreams streams;
  auto channel = std::make_shared<RecordingChannel>(5);
  auto id = streams.register_output_stream(std::nullopt, channel);
  // This is two below the 32-bit wrap, so the three frames end at 4294967295, 0 and 1.
  streams.set_next_message_for_test(id, 4294967294u);
  streams.relay_host_output(std::nullopt, live(id, 10, 1800));  // pieces ...294, ...295
  streams.relay_host_output(std::nullopt, live(id, 11, 900));   // piece 0 after the wrap
  streams.relay_host_output(std::nullopt, live(id, 12, 900));   // piece 1

  EXPECT_EQ(streams.acknowledge(id, 5, 4294967294u), std::nullopt);  // half of the first frame
  EXPECT_EQ(streams.acknowledge(id, 4, 1), std::nullopt);            // an old channel
  EXPECT_EQ(streams.snapshot(id)->ack_ring.size(), 3u);
  // Message 0 covers both {4294967295, 10} and {0, 11}, so the newer sequence number comes back
  // and {1, 12} stays. A plain numeric comparison would miss the first entry.
  EXPECT_EQ(streams.acknowledge(id, 5, 0), std::optional<std::uint32_t>(11));
  EXPECT_EQ(streams.snapshot(id)->ack_ring.size(), 1u);
  EXPECT_EQ(streams.acknowledge(id, 5, 0), std::nullopt);  // nothing new
  EXPECT_EQ(streams.acknowledge(id, 5, 1), std::optional<std::uint32_t>(12));
}

TEST(HostsOutputRelay, ResizeMessagesTakeANumberButNoRingEntry) {
  OutputStreams streams;
  auto channel = std::make_shared<RecordingChannel>(1);
  auto id = streams.register_output_stream(std::nullopt, channel);
  streams.send_resize(std::nullopt, id, {100, 30});
  streams.send_resize(std::string("m"), id, {1, 1});  // another host's: ignored
  streams.relay_host_output(std::nullopt, live(id, 1, 3));
  auto messages = channel->messages();
  ASSERT_EQ(messages.size(), 2u);
  auto d = decode(messages[0]);
  EXPECT_EQ(d.kind, 3);
  EXPECT_EQ(d.cols, 100);
  EXPECT_EQ(d.rows, 30);
  EXPECT_EQ(d.bytes, 0u);
  // The resize used number 0, so the output that follows gets 1, and the single ring entry belongs
  // to that output.
  EXPECT_EQ(decode(messages[1]).number, 1u);
  EXPECT_EQ(streams.snapshot(id)->ack_ring.size(), 1u);
}

}  // namespace
}  // namespace zelto::hosts
