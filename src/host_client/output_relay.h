#pragma once
// Terminal output on its way to a window: each host output frame is cut into data-channel messages
// of at most 900 bytes, numbered per stream (32-bit, wrapping), and the message that ends each host
// frame is remembered, so that the window's acknowledgement of a message number becomes the host's
// acknowledgement of the last frame it fully covers.
//
// The table's lock guards each stream's ring, counter and channel, and is never held while sending
// on a channel.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/wire.h"
#include "src/host_client/windows.h"

namespace zelto::hosts {

inline constexpr std::size_t kMaxPieceBytes = 900;

enum class MessageKind : std::uint8_t { live = 0, replay = 1, last_replay = 2, resize = 3 };

// One data-channel message: [u32 number][u8 kind] and, for kinds 1 to 3, [u16 cols][u16 rows],
// then the bytes (little-endian).
std::vector<std::uint8_t> encode_channel_message(std::uint32_t number, MessageKind kind,
                                                 host::TerminalSize size, std::string_view bytes);

struct OutputStream {
  std::deque<std::pair<std::uint32_t, std::uint32_t>> ack_ring;  // (message number, host seq)
  std::optional<std::string> machine_id;
  std::shared_ptr<OutputChannel> channel;
  std::uint32_t next_message = 0;
};

// True when `a` is not after `b` in wrapping 32-bit order.
constexpr bool not_after(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(b - a) >= 0;
}

class OutputStreams {
 public:
  // Takes the next stream id (0, 1, 2, ... over the process's relay state).
  std::uint64_t register_output_stream(std::optional<std::string> machine_id,
                                       std::shared_ptr<OutputChannel> channel);
  void forget_output_stream(std::uint64_t stream_id);
  // Removes the stream when it belongs to that machine's host.
  bool forget_output_stream_of(std::uint64_t stream_id,
                               const std::optional<std::string>& machine_id);
  bool contains(std::uint64_t stream_id) const;

  // Sends a frame of the stream to its channel; frames of unknown streams or of another host's
  // streams are dropped.
  void relay_host_output(const std::optional<std::string>& sink_machine,
                         const host::OutputChunk& chunk);
  // A watched terminal's new size, as a kind-3 message; adds nothing to the ring.
  void send_resize(const std::optional<std::string>& sink_machine, std::uint64_t stream_id,
                   host::TerminalSize size);

  // Removes every ring entry up to `seq` when the stream's channel is `channel_id`; the host
  // sequence number of the last entry removed, if any.
  std::optional<std::uint32_t> acknowledge(std::uint64_t stream_id, std::uint32_t channel_id,
                                           std::uint32_t seq);

  // For tests and diagnostics.
  std::optional<OutputStream> snapshot(std::uint64_t stream_id) const;
  // Lets a test reach the wrap of message numbers without 2^32 frames.
  void set_next_message_for_test(std::uint64_t stream_id, std::uint32_t number);

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, OutputStream> streams_;
  std::uint64_t next_stream_ = 0;  // guarded by mutex_
};

}  // namespace zelto::hosts
