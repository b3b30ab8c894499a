/*
 * Declares the events the host sends and how they map to JSON. A structure here holds the value in
 * memory, and its Describe specialization lists the keys or tags under which json::read and
 * json::to_json move it in and out of text. An alternative is tied to its tag by position, so the
 * order of a variant and the order of its tags array have to change together. Event and ExitReason
 * end in json::Unknown and accept tags they do not know, while Shown, RecordState and BlockedOn
 * refuse them, and that refusal fails the whole enclosing event.
 */
#pragma once
// News the host pushes to its clients: `Event`, and the records events carry (`SessionView` with
// `Shown` and `OtherZelto`, `ExitReason`, the program status records).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/json_record.h"
#include "host/program_status.h"
#include "host/wire_records.h"

namespace zelto::host {

// Another application instance, as the host knows it from its hello.
struct OtherZelto {
  std::optional<std::string> name;
  std::optional<std::string> machine;  // the paired machine's id; none for a client of this machine
  friend bool operator==(const OtherZelto&, const OtherZelto&) = default;
};

// Who shows a session, from one window's point of view. Closed, tagged by "kind".
namespace shown {
// Has no fields and no Describe specialization; on the wire it is just {"kind":"you"}.
struct You {
  friend bool operator==(const You&, const You&) = default;
};
struct Other {
  OtherZelto by;
  bool owner = false;
  friend bool operator==(const Other&, const Other&) = default;
};
// The initial value of yours serves code that builds the struct. It does not make the key
// optional: {"kind":"nobody"} fails with "missing field `yours`".
struct Nobody {
  bool yours = false;
  friend bool operator==(const Nobody&, const Nobody&) = default;
};
}  // namespace shown
using Shown = std::variant<shown::You, shown::Other, shown::Nobody>;

// Why a session ended. Open, tagged by "kind".
namespace exit_reason {
// Signed 32 bits on the wire, so negative codes such as -9 survive a round trip.
struct Exited {
  std::int32_t code = 0;
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct KilledByAnotherClient {
  friend bool operator==(const KilledByAnotherClient&, const KilledByAnotherClient&) = default;
};
struct PtyFailed {
  friend bool operator==(const PtyFailed&, const PtyFailed&) = default;
};
}  // namespace exit_reason
using ExitReason = std::variant<exit_reason::Exited, exit_reason::KilledByAnotherClient,
                                exit_reason::PtyFailed, json::Unknown>;

// The debug form used in log lines: "Exited { code: 0 }", "KilledByAnotherClient", "PtyFailed",
// "Unknown".
std::string debug_form(const ExitReason& reason);

// One session as one following window sees it.
struct SessionView {
  // Travels as "terminalId". ProgramStatus spells the same idea "terminal_id", so the two records
  // cannot share a key name.
  std::string terminal_id;
  std::string window;
  std::uint64_t version = 0;
  Shown shown;
  std::vector<OtherZelto> readers;
  bool stopped = false;
  // Two different absences: nullopt is written as null and means no reason was given, while
  // json::Unknown inside the optional means a reason was given whose kind this build does not
  // know.
  std::optional<ExitReason> ended;
  friend bool operator==(const SessionView&, const SessionView&) = default;
};

namespace ev {
struct PtyStreamEnded {
  std::uint64_t stream = 0;
  friend bool operator==(const PtyStreamEnded&, const PtyStreamEnded&) = default;
};
struct PtyWatchedResized {
  std::uint64_t stream = 0;
  TerminalSize size;
  friend bool operator==(const PtyWatchedResized&, const PtyWatchedResized&) = default;
};
struct PtySessionState {
  SessionView view;
  friend bool operator==(const PtySessionState&, const PtySessionState&) = default;
};
// Carries no data beyond its tag, so a receiver learns that something changed but not what.
struct SessionsChanged {
  friend bool operator==(const SessionsChanged&, const SessionsChanged&) = default;
};
// Tag "programStatus".
struct ProgramStatusChanged {
  ProgramStatus status;
  bool replayed = false;
  friend bool operator==(const ProgramStatusChanged&, const ProgramStatusChanged&) = default;
};
struct StatusShared {
  bool shared = false;
  friend bool operator==(const StatusShared&, const StatusShared&) = default;
};
struct ProfilesOffered {
  std::vector<std::string> names;
  // Travels as "default", which is a C++ keyword and so cannot name the member. An absent key and
  // a null both read as nullopt.
  std::optional<std::string> default_profile;
  friend bool operator==(const ProfilesOffered&, const ProfilesOffered&) = default;
};
struct Asked {
  std::uint64_t relay = 0;
  Addressee to;
  std::string question;
  friend bool operator==(const Asked&, const Asked&) = default;
};
struct PathChanged {
  std::uint64_t watch = 0;
  friend bool operator==(const PathChanged&, const PathChanged&) = default;
};
}  // namespace ev

// Open: a newer host's event reads as `Unknown`.
using Event = std::variant<ev::PtyStreamEnded, ev::PtyWatchedResized, ev::PtySessionState,
                           ev::SessionsChanged, ev::ProgramStatusChanged, ev::StatusShared,
                           ev::ProfilesOffered, ev::Asked, ev::PathChanged, json::Unknown>;

}  // namespace zelto::host

namespace zelto::json {

// Both fields are optional, so {} is a valid value. Writing it back spells the absences out as
// {"name":null,"machine":null}.
template <>
struct Describe<host::OtherZelto> {
  using T = host::OtherZelto;
  static constexpr std::string_view name = "OtherZelto";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("machine", &T::machine)};
};

template <>
struct Describe<host::shown::Other> {
  using T = host::shown::Other;
  static constexpr auto fields = std::tuple{field("by", &T::by), field("owner", &T::owner)};
};
template <>
struct Describe<host::shown::Nobody> {
  static constexpr auto fields = std::tuple{field("yours", &host::shown::Nobody::yours)};
};
// There is no open flag here, so a kind outside the list, such as "everyone", is an error rather
// than a fallback. Adding a kind therefore makes older readers fail on the whole session view that
// contains it.
template <>
struct Describe<host::Shown> {
  static constexpr std::string_view name = "Shown";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 3> tags = {"you", "other", "nobody"};
};

template <>
struct Describe<host::exit_reason::Exited> {
  static constexpr auto fields = std::tuple{field("code", &host::exit_reason::Exited::code)};
};
// The fourth tag stands for json::Unknown. A reason such as {"kind":"vanished","code":1} reads as
// Unknown, its other keys are dropped, and it is written back as {"kind":"unknown"}.
template <>
struct Describe<host::ExitReason> {
  static constexpr std::string_view name = "ExitReason";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 4> tags = {"exited", "killedByAnotherClient",
                                                           "ptyFailed", "unknown"};
  static constexpr bool open = true;
};

template <>
struct Describe<host::SessionView> {
  using T = host::SessionView;
  static constexpr std::string_view name = "SessionView";
  // Of these keys, "ended" belongs to an optional member and may be left out. The default values
  // of version and stopped in the struct do not excuse a sender from writing them.
  static constexpr auto fields = std::tuple{field("terminalId", &T::terminal_id),
                                            field("window", &T::window),
                                            field("version", &T::version),
                                            field("shown", &T::shown),
                                            field("readers", &T::readers),
                                            field("stopped", &T::stopped),
                                            field("ended", &T::ended)};
};

template <>
struct Describe<host::RecordState> {
  static constexpr std::string_view name = "RecordState";
  // A closed list: a state such as "sleeping" fails the whole programStatus event with an error
  // that names the five accepted spellings.
  static constexpr std::array<std::string_view, 5> names = {"idle", "working", "done", "blocked",
                                                            "error"};
};
template <>
struct Describe<host::BlockedOn> {
  static constexpr std::string_view name = "BlockedOn";
  static constexpr std::array<std::string_view, 3> names = {"permission", "question", "auth"};
};
template <>
struct Describe<host::ProgramRecord> {
  using T = host::ProgramRecord;
  static constexpr std::string_view name = "ProgramRecord";
  // Here "blocked_on" keeps its underscore, unlike the camelCase keys of SessionView. Only id and
  // state are required. progress is an unsigned 8-bit number, so 255 reads and 256 is refused.
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("state", &T::state),
                                            field("blocked_on", &T::blocked_on),
                                            field("progress", &T::progress),
                                            field("app", &T::app),
                                            field("title", &T::title),
                                            field("msg", &T::msg)};
};
template <>
struct Describe<host::ProgramStatus> {
  using T = host::ProgramStatus;
  static constexpr std::string_view name = "ProgramStatus";
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("records", &T::records),
                 field("running", &T::running)};
};

template <>
struct Describe<host::ev::PtyStreamEnded> {
  static constexpr auto fields = std::tuple{field("stream", &host::ev::PtyStreamEnded::stream)};
};
template <>
struct Describe<host::ev::PtyWatchedResized> {
  using T = host::ev::PtyWatchedResized;
  static constexpr auto fields = std::tuple{field("stream", &T::stream), field("size", &T::size)};
};
template <>
struct Describe<host::ev::PtySessionState> {
  static constexpr auto fields = std::tuple{field("view", &host::ev::PtySessionState::view)};
};
template <>
struct Describe<host::ev::ProgramStatusChanged> {
  using T = host::ev::ProgramStatusChanged;
  static constexpr auto fields =
      std::tuple{field("status", &T::status), field("replayed", &T::replayed)};
};
template <>
struct Describe<host::ev::StatusShared> {
  static constexpr auto fields = std::tuple{field("shared", &host::ev::StatusShared::shared)};
};
template <>
struct Describe<host::ev::ProfilesOffered> {
  using T = host::ev::ProfilesOffered;
  // The key differs from the member name; renaming either one leaves the other as it is, but
  // changing the key changes the protocol.
  static constexpr auto fields =
      std::tuple{field("names", &T::names), field("default", &T::default_profile)};
};
template <>
struct Describe<host::ev::Asked> {
  using T = host::ev::Asked;
  static constexpr auto fields =
      std::tuple{field("relay", &T::relay), field("to", &T::to), field("question", &T::question)};
};
template <>
struct Describe<host::ev::PathChanged> {
  static constexpr auto fields = std::tuple{field("watch", &host::ev::PathChanged::watch)};
};
template <>
struct Describe<host::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr std::string_view tag_key = "type";
  // Matched to the Event variant by position: ProgramStatusChanged is alternative 4, and tags[4]
  // is "programStatus". A new event needs its tag at the same index, with "unknown" kept last
  // beside json::Unknown.
  static constexpr std::array<std::string_view, 10> tags = {
      "ptyStreamEnded", "ptyWatchedResized", "ptySessionState", "sessionsChanged", "programStatus",
      "statusShared",   "profilesOffered",   "asked",           "pathChanged",     "unknown"};
  // Lets a type such as "comet" read as Unknown whatever else the object holds. It covers the type
  // alone: a known type with a bad field still fails.
  static constexpr bool open = true;
};

}  // namespace zelto::json
