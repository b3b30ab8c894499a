#pragma once
// What programs running in a terminal report about themselves (OSC 7501), as the host keeps and sends it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelto::host {

// Closed: a value outside this list makes a message unreadable.
enum class RecordState : std::uint8_t { idle, working, done, blocked, error };

// Closed: what a blocked program waits for.
enum class BlockedOn : std::uint8_t { permission, question, auth };

// One program's reported state.
struct ProgramRecord {
  std::string id;
  RecordState state = RecordState::idle;
  std::optional<BlockedOn> blocked_on;
  std::optional<std::uint8_t> progress;  // percent as reported; the wire allows 0 to 255
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> msg;

  friend bool operator==(const ProgramRecord&, const ProgramRecord&) = default;
};

// What runs in one terminal.
struct ProgramStatus {
  std::string terminal_id;
  std::vector<ProgramRecord> records;  // in id order
  bool running = false;

  friend bool operator==(const ProgramStatus&, const ProgramStatus&) = default;
};

}  // namespace zelto::host
