#pragma once
// What programs running in a terminal report about themselves (OSC 7501), as the host keeps and
// sends it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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

// What one OSC 7501 payload (or a full terminal reset) asks of a session's records.
struct StatusQuery {
  friend bool operator==(const StatusQuery&, const StatusQuery&) = default;
};
struct StatusSet {
  ProgramRecord record;
  friend bool operator==(const StatusSet&, const StatusSet&) = default;
};
struct StatusClear {
  std::string id;  // empty: every record
  friend bool operator==(const StatusClear&, const StatusClear&) = default;
};
struct StatusReset {
  friend bool operator==(const StatusReset&, const StatusReset&) = default;
};
using StatusUpdate = std::variant<StatusQuery, StatusSet, StatusClear, StatusReset>;

// What the output reader hands over after each read: a full terminal reset, or the payload of one
// OSC 7501 message.
struct PendingStatusMessage {
  enum class Kind : std::uint8_t { reset, payload };
  Kind kind = Kind::payload;
  std::string payload;

  friend bool operator==(const PendingStatusMessage&, const PendingStatusMessage&) = default;
};

// Bounds on what a program may report, so a status stays small whatever is written to the terminal.
namespace status_limits {
inline constexpr std::size_t key_bytes = 16;
inline constexpr std::size_t id_bytes = 128;
inline constexpr std::size_t id_parts = 8;
inline constexpr std::size_t id_part_bytes = 32;
inline constexpr std::size_t app_bytes = 32;
inline constexpr unsigned progress = 100;
inline constexpr std::size_t title_base64 = 256;
inline constexpr std::size_t title_bytes = 192;
inline constexpr std::size_t msg_base64 = 2732;
inline constexpr std::size_t msg_bytes = 2048;
inline constexpr std::size_t records = 256;
}  // namespace status_limits

// Reads the text of an OSC 7501 message after "7501;". No value: the payload is rejected (silently:
// programs get no error channel back).
std::optional<StatusUpdate> parse_status_payload(std::string_view payload);

// The updates of one read, in order; rejected payloads are left out.
std::vector<StatusUpdate> status_updates(std::span<const PendingStatusMessage> messages);

// One session's program records, ordered by id.
class ProgramRecords {
 public:
  // Applies one update; true when the status a client sees changed. A query changes nothing.
  bool apply(const StatusUpdate& update);
  // Nothing runs in the terminal any more: clears the running flag and forgets the records of
  // programs that were still busy (finished and failed ones stay).
  void programs_ended();

  bool running() const { return running_; }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const ProgramRecord* find(std::string_view id) const;

 private:
  friend ProgramStatus build_program_status(std::string_view terminal_id,
                                            const ProgramRecords& records);

  struct Entry {
    ProgramRecord record;
    std::uint64_t update = 0;
  };

  std::map<std::string, Entry, std::less<>> records_;
  std::uint64_t update_counter_ = 0;
  bool running_ = false;
};

// The status of one terminal: records in id order, each without an app taking its nearest
// ancestor's (the id with its last "/"-part removed, repeatedly, and finally the empty id).
ProgramStatus build_program_status(std::string_view terminal_id, const ProgramRecords& records);

}  // namespace zelto::host
