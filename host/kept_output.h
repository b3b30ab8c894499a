#pragma once
// The most recent output of a session's normal screen (at most 1 MiB), kept so that a window that
// attaches later can be shown the terminal as it is, and the replay made from it.
//
// Not thread-safe: the session state's mutex guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/program_status.h"
#include "host/terminal_modes.h"
#include "host/wire_records.h"

namespace zelto::host {

// From `offset` on, the output was produced at this size.
struct SizeMark {
  std::uint64_t offset = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const SizeMark&, const SizeMark&) = default;
};

// One piece of a replay, sent as one replayed output chunk at its size.
struct ReplaySegment {
  std::string bytes;
  TerminalSize size;

  friend bool operator==(const ReplaySegment&, const ReplaySegment&) = default;
};

// The last shell-integration capabilities message.
struct CapsRecord {
  bool arrived_on_normal_screen = true;
  std::uint64_t offset = 0;
  std::string text;
};

// The last set-scrolling-region sequence seen on the normal screen.
struct ScrollRegionRecord {
  std::string text;
  std::uint64_t offset = 0;
};

// A growable circular byte buffer: appends and front cuts without moving the kept bytes.
class ByteRing {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t size() const { return size_; }
  void append(std::string_view bytes);
  void drop_front(std::size_t count);
  // The index of the first `byte` among the `count` bytes from index `from`, or npos.
  std::size_t find(char byte, std::size_t from, std::size_t count) const;
  // Appends `count` bytes from index `from` to `out`.
  void copy_out(std::size_t from, std::size_t count, std::string& out) const;

 private:
  void grow(std::size_t needed);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class KeptOutput : private TrackerSink {
 public:
  static constexpr std::size_t limit = 0x100000;
  // How far past the excess the cut looks for a line start.
  static constexpr std::size_t line_search = 4096;

  // The spawn size is the first size mark.
  explicit KeptOutput(TerminalSize spawn_size);

  // One read of the shell's output: through the escape tracker into the ring, collecting status
  // messages for `take_status_messages`.
  void feed(std::string_view bytes);

  // Appends to the ring (nothing while the alternate screen is on) and cuts the front past the
  // limit, at a line start when one is near.
  void keep_output(std::string_view bytes);

  // The owner resized the terminal: output from here on is at the new size.
  void add_size_mark(TerminalSize size);

  // One segment per size mark (never empty); the first starts with what has fallen out of the ring
  // and is still needed, the last ends by restoring the terminal's modes.
  std::vector<ReplaySegment> build_replay() const;

  // The status messages collected since the last call, oldest first.
  std::vector<PendingStatusMessage> take_status_messages();

  std::uint64_t appended() const { return appended_; }
  std::uint64_t dropped() const { return dropped_; }
  std::size_t size() const { return ring_.size(); }
  // The kept bytes, oldest first.
  std::string contents() const;
  const std::deque<SizeMark>& size_marks() const { return marks_; }
  const TerminalModes& modes() const { return modes_; }
  const std::optional<CapsRecord>& caps_record() const { return caps_; }
  const std::optional<ScrollRegionRecord>& scroll_region_record() const { return scroll_region_; }

 private:
  void keep(std::string_view bytes) override { keep_output(bytes); }
  void full_reset() override;
  void soft_reset() override { scroll_region_.reset(); }
  void scroll_region(std::string_view sequence) override;
  void capabilities(std::string_view message) override;
  void status_message(std::string_view payload) override;
  void cut_front();

  ByteRing ring_;
  std::uint64_t appended_ = 0;
  std::uint64_t dropped_ = 0;
  // The absolute range [lf_free_from_, lf_free_to_) is known to hold no line feed, so a cut after a
  // long line without one does not search the same bytes again.
  std::uint64_t lf_free_from_ = 0;
  std::uint64_t lf_free_to_ = 0;
  std::deque<SizeMark> marks_;
  std::optional<CapsRecord> caps_;
  std::optional<ScrollRegionRecord> scroll_region_;
  TerminalModes modes_;
  std::vector<PendingStatusMessage> pending_;
};

}  // namespace zelto::host
