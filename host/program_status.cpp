/*
 * Turns the payload text of status messages into typed updates and keeps the resulting records of
 * one session. A payload is first split into raw key values and only then interpreted, so keys may
 * come in any order. Bad input has two outcomes: a wrong id, state or text rejects the whole
 * payload, while a wrong kind, progress or app only leaves that field unset. The updates must
 * reach the store in the order they were read, since clears and resets act on what came before.
 * Snapshots are built from copies, so filling in an inherited app never alters the store.
 */
#include "host/program_status.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace zelto::host {
namespace {

namespace limits = status_limits;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "=" has to be allowed for base64 fill, and "/" for both ids and base64. The field parsers narrow
// this set further.
bool is_value_char(char c) {
  return is_alnum(c) || c == '_' || c == '.' || c == ',' || c == '+' || c == '/' || c == '=' ||
         c == '-';
}

bool is_name_char(char c) {
  return is_alnum(c) || c == '_' || c == '.' || c == '+' || c == '-';
}

bool is_name(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes &&
         std::all_of(text.begin(), text.end(), is_name_char);
}

// Checks one "/"-separated part per round. An empty id, "a//b" and "a/" all fail because is_name
// refuses an empty part. The total length needs its own limit: eight parts of 32 bytes would come
// to 263 with their slashes.
bool valid_id(std::string_view id) {
  if (id.size() > limits::id_bytes) return false;
  std::size_t parts = 0;
  while (true) {
    const std::size_t slash = id.find('/');
    if (++parts > limits::id_parts || !is_name(id.substr(0, slash), limits::id_part_bytes))
      return false;
    if (slash == std::string_view::npos) return true;
    id.remove_prefix(slash + 1);
  }
}

std::optional<std::uint8_t> parse_progress(std::string_view value) {
  if (value.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    // Testing inside the loop keeps the number from overflowing on long input: it is at most 100
    // before each multiplication. Leading zeros are fine, so "0100" reads as 100.
    if (number > limits::progress) return std::nullopt;
  }
  return static_cast<std::uint8_t>(number);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet; the "=" fill may be left out but, when present, never goes past the block; the
// unused low bits of the last character must be zero so each text has exactly one spelling.
bool decode_base64(std::string_view in, std::string& out) {
  std::size_t fill = 0;
  // At most two "=" are taken off; a third stays in the text and fails in base64_value.
  while (!in.empty() && in.back() == '=' && fill < 2) {
    in.remove_suffix(1);
    ++fill;
  }
  const std::size_t tail = in.size() % 4;
  // A single leftover character carries 6 bits, too few for a byte. Fill is only valid after an
  // incomplete block: "aQ=" has tail 2 and room for two, but "aGk==" has tail 3 and room for one,
  // so it fails.
  if (tail == 1 || (fill != 0 && (tail == 0 || fill > 4 - tail))) return false;
  out.clear();
  out.reserve(in.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = base64_value(c);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>((bits >> 8) & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    // Two characters give 12 bits, 8 of them data. "aQ" is 26 and 16, so bits is 1680; its low
    // four bits are zero and 1680 >> 4 is 105, the letter "i".
    if ((bits & 0x0f) != 0) return false;
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    // Three characters give 18 bits, 16 of them data. "aGl" ends in 37, whose low two bits are 01,
    // so it is refused.
    if ((bits & 0x03) != 0) return false;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>((bits >> 2) & 0xff);
  }
  return true;
}

bool is_bidi_control(char32_t cp) {
  return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// With none the field stays unset and the record survives; with reject the caller drops the whole
// payload.
enum class TextResult { none, text, reject };

// A base64 text field: too long, malformed or holding a control character rejects the payload; the
// bidirectional controls are removed, since they could make a title read differently from what it
// is.
TextResult decode_text(std::string_view value, std::size_t max_base64, std::size_t max_bytes,
                       std::optional<std::string>& out) {
  if (value.empty()) return TextResult::none;
  if (value.size() > max_base64) return TextResult::reject;
  std::string decoded;
  // The encoded limit bounds the decoding work but is not exact: 2732 characters can hold 2049
  // bytes, one more than a msg may have, so the decoded size is checked too.
  if (!decode_base64(value, decoded) || decoded.size() > max_bytes) return TextResult::reject;
  std::string text;
  text.reserve(decoded.size());
  std::size_t at = 0;
  while (at < decoded.size()) {
    const std::size_t start = at;
    char32_t cp = 0;
    const std::size_t length = utf8::sequence_at(decoded, at, cp);
    // The UTF-8 check on the payload saw only the base64 characters, so the decoded bytes need
    // their own.
    if (length == 0) return TextResult::reject;
    at += length;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return TextResult::reject;
    if (is_bidi_control(cp)) continue;
    text.append(decoded, start, at - start);
  }
  // Text made up only of removed controls counts as absent, not as an empty title or msg.
  if (text.empty()) return TextResult::none;
  out = std::move(text);
  return TextResult::text;
}

// Unscoped so that the names index arrays directly. The order must match key_names, and key_count
// must stay last because it sizes both arrays.
enum Key : std::size_t {
  key_id,
  key_state,
  key_kind,
  key_progress,
  key_app,
  key_title,
  key_msg,
  key_count
};

constexpr std::array<std::string_view, key_count> key_names = {"id",  "state", "kind", "progress",
                                                               "app", "title", "msg"};

// "clear" is not a record state; parse_status_payload handles it before calling this.
std::optional<RecordState> parse_state(std::string_view value) {
  if (value == "idle") return RecordState::idle;
  if (value == "working") return RecordState::working;
  if (value == "done") return RecordState::done;
  if (value == "blocked") return RecordState::blocked;
  if (value == "error") return RecordState::error;
  return std::nullopt;
}

std::optional<BlockedOn> parse_blocked_on(std::string_view value) {
  if (value == "permission") return BlockedOn::permission;
  if (value == "question") return BlockedOn::question;
  if (value == "auth") return BlockedOn::auth;
  return std::nullopt;
}

}  // namespace

std::optional<StatusUpdate> parse_status_payload(std::string_view payload) {
  if (!utf8::is_valid(payload)) return std::nullopt;
  if (utf8::trim_white_space(payload) == "?") return StatusQuery{};

  // These views point into the caller's payload, so whatever goes into the result is copied to a
  // std::string.
  std::array<std::optional<std::string_view>, key_count> values;
  while (true) {
    const std::size_t colon = payload.find(':');
    const std::string_view pair = payload.substr(0, colon);
    // Splitting at the first "=" keeps the fill in the value: "title=aGk=" gives "aGk=".
    if (const std::size_t eq = pair.find('='); eq != std::string_view::npos) {
      const std::string_view key = utf8::trim_white_space(pair.substr(0, eq));
      const std::string_view value = utf8::trim_white_space(pair.substr(eq + 1));
      // Tested before the letters of the key, so an over-long key rejects the payload even where a
      // shorter one with the same characters would be skipped.
      if (key.size() > limits::key_bytes) return std::nullopt;
      const bool key_ok = !key.empty() && std::all_of(key.begin(), key.end(),
                                                      [](char c) { return c >= 'a' && c <= 'z'; });
      // An empty value passes and is stored as present, which is why "id=" is later rejected
      // although a missing id is fine. A pair skipped here leaves an earlier value of the same key
      // in place.
      if (key_ok && std::all_of(value.begin(), value.end(), is_value_char)) {
        for (std::size_t k = 0; k < key_count; ++k) {
          if (key == key_names[k]) values[k] = value;
        }
      }
    }
    if (colon == std::string_view::npos) break;
    payload.remove_prefix(colon + 1);
  }

  const std::string_view id = values[key_id].value_or(std::string_view{});
  if (values[key_id] && !valid_id(id)) return std::nullopt;
  if (!values[key_state]) return std::nullopt;
  // Comes after the id check and before the other keys, so a clear needs a valid id but ignores a
  // broken title.
  if (*values[key_state] == "clear") return StatusClear{std::string(id)};
  const std::optional<RecordState> state = parse_state(*values[key_state]);
  if (!state) return std::nullopt;

  ProgramRecord record;
  record.id = std::string(id);
  record.state = *state;
  if (*state == RecordState::blocked && values[key_kind])
    record.blocked_on = parse_blocked_on(*values[key_kind]);
  if ((*state == RecordState::working || *state == RecordState::blocked) && values[key_progress]) {
    record.progress = parse_progress(*values[key_progress]);
  }
  if (values[key_app] && is_name(*values[key_app], limits::app_bytes))
    record.app = std::string(*values[key_app]);
  if (values[key_title] && decode_text(*values[key_title], limits::title_base64,
                                       limits::title_bytes, record.title) == TextResult::reject) {
    return std::nullopt;
  }
  if (values[key_msg] && decode_text(*values[key_msg], limits::msg_base64, limits::msg_bytes,
                                     record.msg) == TextResult::reject) {
    return std::nullopt;
  }
  return StatusSet{std::move(record)};
}

std::vector<StatusUpdate> status_updates(std::span<const PendingStatusMessage> messages) {
  std::vector<StatusUpdate> updates;
  updates.reserve(messages.size());
  for (const PendingStatusMessage& message : messages) {
    if (message.kind == PendingStatusMessage::Kind::reset) {
      updates.emplace_back(StatusReset{});
    } else if (auto update = parse_status_payload(message.payload)) {
      updates.push_back(std::move(*update));
    }
  }
  return updates;
}

bool ProgramRecords::apply(const StatusUpdate& update) {
  if (const auto* set = std::get_if<StatusSet>(&update)) {
    running_ = true;
    // Counts every set, even one that repeats the stored record, so a program that keeps reporting
    // is not evicted as stale.
    const std::uint64_t number = ++update_counter_;
    auto it = records_.find(set->record.id);
    if (it != records_.end()) {
      const bool changed = !(it->second.record == set->record);
      it->second = Entry{set->record, number};
      return changed;
    }
    records_.emplace(set->record.id, Entry{set->record, number});
    // The new record has the highest number, so it is never the one evicted.
    if (records_.size() > limits::records) {
      // The one updated longest ago gives way.
      auto oldest = std::min_element(
          records_.begin(), records_.end(),
          [](const auto& a, const auto& b) { return a.second.update < b.second.update; });
      records_.erase(oldest);
    }
    return true;
  }
  if (const auto* clear = std::get_if<StatusClear>(&update)) {
    const std::size_t before = records_.size();
    if (clear->id.empty()) {
      records_.clear();
    } else {
      records_.erase(clear->id);
      // A cleared program takes the records of its sub-tasks with it.
      const std::string prefix = clear->id + "/";
      // Keys with the same prefix are neighbours in the map, so the loop may stop at the first
      // mismatch. It has to start at "build/" rather than just after "build", because "build-x"
      // sorts between the two.
      auto it = records_.lower_bound(prefix);
      while (it != records_.end() && it->first.starts_with(prefix)) it = records_.erase(it);
    }
    return records_.size() != before;
  }
  // Neither a reset nor a clear touches the running flag; only programs_ended lowers it.
  if (std::holds_alternative<StatusReset>(update)) {
    const bool had_records = !records_.empty();
    records_.clear();
    return had_records;
  }
  return false;
}

// The update counter keeps its value, so later records still count as newer than the ones kept
// here.
void ProgramRecords::programs_ended() {
  running_ = false;
  std::erase_if(records_, [](const auto& entry) {
    const RecordState state = entry.second.record.state;
    return state == RecordState::idle || state == RecordState::working ||
           state == RecordState::blocked;
  });
}

// The pointer refers to the stored record: a later set of the same id changes what it shows, and
// erasing the record leaves it dangling.
const ProgramRecord* ProgramRecords::find(std::string_view id) const {
  const auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second.record;
}

ProgramStatus build_program_status(std::string_view terminal_id, const ProgramRecords& records) {
  ProgramStatus status;
  status.terminal_id = std::string(terminal_id);
  status.running = records.running_;
  status.records.reserve(records.records_.size());
  for (const auto& [id, entry] : records.records_) {
    ProgramRecord& record = status.records.emplace_back(entry.record);
    if (record.app || id.empty()) continue;
    std::string_view ancestor = id;
    while (!record.app) {
      const std::size_t slash = ancestor.rfind('/');
      ancestor = slash == std::string_view::npos ? std::string_view{} : ancestor.substr(0, slash);
      // Looks in the store, not in the snapshot being built. Ancestors without a record or without
      // an app are passed over: "a/b/c" tries "a/b", then "a", then the empty id.
      if (const ProgramRecord* found = records.find(ancestor); found && found->app)
        record.app = found->app;
      // Tested after the lookup so that the record with the empty id gets its turn before the walk
      // ends.
      if (ancestor.empty()) break;
    }
  }
  return status;
}

}  // namespace zelto::host
