// Shell output of any shape: the tracker stays bounded, gives the same result however the output is
// split into reads, and the kept output keeps its books straight.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/kept_output.h"
#include "host/terminal_modes.h"

namespace {

using zelto::host::KeptOutput;
using zelto::host::TerminalModes;

struct Recorder : zelto::host::TrackerSink {
  std::string log;
  void keep(std::string_view bytes) override { log += bytes; }
  void full_reset() override { log += "\n<reset>"; }
  void soft_reset() override { log += "\n<soft>"; }
  void scroll_region(std::string_view s) override { (log += "\n<region>") += s; }
  void capabilities(std::string_view m) override { (log += "\n<caps>") += m; }
  void status_message(std::string_view p) override { (log += "\n<status>") += p; }
};

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read sizes, so the same output is also seen split at odd places.
  const std::size_t step = 1 + data[0] % 17;
  const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);

  TerminalModes whole_modes;
  Recorder whole;
  whole_modes.feed(output, whole);

  TerminalModes piece_modes;
  Recorder pieces;
  KeptOutput kept({80, 24});
  std::size_t largest = 0;
  for (std::size_t at = 0, n = 0; at < output.size(); at += step, ++n) {
    const std::string_view piece = output.substr(at, step);
    piece_modes.feed(piece, pieces);
    require(piece_modes.pending_size() <= TerminalModes::osc_limit + 1);
    kept.feed(piece);
    largest = std::max(largest, piece.size());
    if (n % 5 == 4) kept.add_size_mark({static_cast<std::uint16_t>(80 + n % 3), 24});
    require(kept.appended() - kept.dropped() == kept.size());
    // One keep is at most a read or a held-back sequence.
    require(kept.size() <= KeptOutput::limit + std::max(largest, TerminalModes::osc_limit + 1));
  }
  require(pieces.log == whole.log);
  std::string a, b;
  whole_modes.append_restore(a);
  piece_modes.append_restore(b);
  require(a == b);
  require(whole_modes.state() == piece_modes.state() &&
          whole_modes.pending_size() == piece_modes.pending_size());

  const auto& marks = kept.size_marks();
  require(!marks.empty());
  for (std::size_t i = 1; i < marks.size(); ++i) require(marks[i - 1].offset <= marks[i].offset);
  const auto replay = kept.build_replay();
  require(replay.size() == marks.size());
  (void)kept.take_status_messages();
  return 0;
}
