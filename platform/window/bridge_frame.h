#pragma once
// The window bridge's binary frames: one channel message [u32 channel][u32 index][payload], or,
// when several were waiting, kBatchMark followed by each message as [u32 length][message]. A call
// answered with raw bytes travels as the message [u32 kReplyMark][u64 call id][bytes].
// Little-endian.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelto::window {

// Never a channel id: pages number their channels from 1.
inline constexpr std::uint32_t kBatchMark = 0xffffffff;
inline constexpr std::uint32_t kReplyMark = 0xfffffffe;

inline std::uint32_t frame_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Calls `take` with each channel message of a binary frame, in order; a cut-off message ends it.
template <class Take>
void for_each_channel_message(std::string_view frame, Take&& take) {
  if (frame.size() < 4 || frame_u32(frame, 0) != kBatchMark) {
    take(frame);
    return;
  }
  for (std::size_t at = 4; at + 4 <= frame.size();) {
    const std::size_t length = frame_u32(frame, at);
    if (length > frame.size() - at - 4) return;
    take(frame.substr(at + 4, length));
    at += 4 + length;
  }
}

}  // namespace zelto::window
