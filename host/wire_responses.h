#pragma once
// What the host answers a request with: a `Response` on success or a `HostError` on failure,
// carried as the reply value {"Ok":...} or {"Err":...}, and the records responses carry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/json_record.h"
#include "host/program_status.h"
#include "host/wire_events.h"
#include "host/wire_records.h"

namespace zelto::host {

// Open: a code a newer host sends reads as `unknown`, kept with its message.
enum class HostErrorCode : std::uint8_t {
  sessionNotFound,
  attachedElsewhere,
  sessionClosing,
  windowClosed,
  spawnFailed,
  newShellsOff,
  invalidRequest,
  unknownRequest,
  lineEditorUnavailable,
  processNotFound,
  notInTerminalTree,
  noForegroundJob,
  processesSurvived,
  io,
  noAddressee,
  noAnswer,
  readAlongStopped,
  borrowed,
  unknown,
};

struct HostError {
  HostErrorCode code = HostErrorCode::unknown;
  std::string message;
  friend bool operator==(const HostError&, const HostError&) = default;
};

// The code as written on the wire ("sessionNotFound").
std::string_view host_error_code_name(HostErrorCode code);

// Who holds a session, from the asking client's point of view. Open, tagged by "to".
namespace attached {
struct Nowhere {
  friend bool operator==(const Nowhere&, const Nowhere&) = default;
};
struct ThisClient {
  friend bool operator==(const ThisClient&, const ThisClient&) = default;
};
struct OtherClient {
  OtherZelto by;
  bool owner = false;  // missing reads as false
  friend bool operator==(const OtherClient&, const OtherClient&) = default;
};
}  // namespace attached
using Attached =
    std::variant<attached::Nowhere, attached::ThisClient, attached::OtherClient, json::Unknown>;

// The paired machine that started a session.
struct OpenedBy {
  std::string machine;
  bool by_you = false;
  friend bool operator==(const OpenedBy&, const OpenedBy&) = default;
};

struct SessionInfo {
  std::string terminal_id;
  SessionPlacement placement;
  ShellProfile profile;
  TerminalSize size;
  Attached attached;
  std::optional<OpenedBy> opened_by;
  std::uint64_t version = 0;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Open: any state outside the first six reads, and is written, as Other.
enum class ProcessStatus : std::uint8_t { Running, Sleeping, Idle, Stopped, Zombie, Dead, Other };

struct ProcessDetails {
  std::uint32_t process_id = 0;
  std::optional<std::uint32_t> parent_process_id;
  std::string name;
  std::optional<std::string> current_working_directory;
  ProcessStatus status = ProcessStatus::Other;
  std::uint64_t run_time_seconds = 0;
  std::uint64_t memory_bytes = 0;
  friend bool operator==(const ProcessDetails&, const ProcessDetails&) = default;
};

struct ProcessTreeSnapshot {
  std::uint32_t root_process_id = 0;
  ProcessDetails root_process;
  std::vector<ProcessDetails> descendants;
  friend bool operator==(const ProcessTreeSnapshot&, const ProcessTreeSnapshot&) = default;
};

struct ShellInfo {
  std::string name;
  std::string path;
  ShellType shell_type = ShellType::Bash;
  friend bool operator==(const ShellInfo&, const ShellInfo&) = default;
};

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The body of "ran"; its fields stand beside the tag.
struct RunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = 0;
  bool truncated = false;
  friend bool operator==(const RunResult&, const RunResult&) = default;
};

// The body of "textFile"; its fields stand beside the tag.
struct TextFile {
  std::string content;
  bool truncated = false;
  friend bool operator==(const TextFile&, const TextFile&) = default;
};

namespace resp {
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
struct Spawned {
  std::optional<std::uint32_t> shell_process_id;
  friend bool operator==(const Spawned&, const Spawned&) = default;
};
struct ShellAlreadyRuns {
  friend bool operator==(const ShellAlreadyRuns&, const ShellAlreadyRuns&) = default;
};
struct Started {
  std::string terminal_id;
  friend bool operator==(const Started&, const Started&) = default;
};
struct Attached {
  SessionInfo session;
  friend bool operator==(const Attached&, const Attached&) = default;
};
struct Sessions {
  std::vector<SessionInfo> sessions;
  friend bool operator==(const Sessions&, const Sessions&) = default;
};
struct Session {
  SessionInfo session;
  friend bool operator==(const Session&, const Session&) = default;
};
struct ProcessTree {
  ProcessTreeSnapshot snapshot;
  friend bool operator==(const ProcessTree&, const ProcessTree&) = default;
};
struct Shells {
  std::vector<ShellInfo> shells;
  friend bool operator==(const Shells&, const Shells&) = default;
};
struct Answered {
  std::string answer;
  friend bool operator==(const Answered&, const Answered&) = default;
};
struct Statuses {
  std::vector<ProgramStatus> statuses;
  friend bool operator==(const Statuses&, const Statuses&) = default;
};
struct Following {
  SessionView view;
  friend bool operator==(const Following&, const Following&) = default;
};
struct Dir {
  std::vector<DirEntry> entries;
  friend bool operator==(const Dir&, const Dir&) = default;
};
}  // namespace resp

// Open: a newer host's variant reads as `Unknown`, which no request accepts as its answer.
using Response =
    std::variant<resp::Done, resp::Spawned, resp::ShellAlreadyRuns, resp::Started, resp::Attached,
                 resp::Sessions, resp::Session, resp::ProcessTree, resp::Shells, resp::Answered,
                 resp::Statuses, resp::Following, RunResult, TextFile, resp::Dir, json::Unknown>;

// The reply value: {"Ok": Response} or {"Err": HostError}.
using Reply = std::expected<Response, HostError>;

}  // namespace zelto::host

namespace zelto::json {

template <>
struct Describe<host::HostErrorCode> {
  static constexpr std::string_view name = "HostErrorCode";
  static constexpr std::array<std::string_view, 19> names = {"sessionNotFound",
                                                             "attachedElsewhere",
                                                             "sessionClosing",
                                                             "windowClosed",
                                                             "spawnFailed",
                                                             "newShellsOff",
                                                             "invalidRequest",
                                                             "unknownRequest",
                                                             "lineEditorUnavailable",
                                                             "processNotFound",
                                                             "notInTerminalTree",
                                                             "noForegroundJob",
                                                             "processesSurvived",
                                                             "io",
                                                             "noAddressee",
                                                             "noAnswer",
                                                             "readAlongStopped",
                                                             "borrowed",
                                                             "unknown"};
  static constexpr host::HostErrorCode fallback = host::HostErrorCode::unknown;
};
template <>
struct Describe<host::HostError> {
  using T = host::HostError;
  static constexpr std::string_view name = "HostError";
  static constexpr auto fields = std::tuple{field("code", &T::code), field("message", &T::message)};
};

template <>
struct Describe<host::attached::OtherClient> {
  using T = host::attached::OtherClient;
  static constexpr auto fields =
      std::tuple{field("by", &T::by), field("owner", &T::owner).or_default()};
};
template <>
struct Describe<host::Attached> {
  static constexpr std::string_view name = "Attached";
  static constexpr std::string_view tag_key = "to";
  static constexpr std::array<std::string_view, 4> tags = {"nowhere", "thisClient", "otherClient",
                                                           "unknown"};
  static constexpr bool open = true;
};

template <>
struct Describe<host::OpenedBy> {
  using T = host::OpenedBy;
  static constexpr std::string_view name = "OpenedBy";
  static constexpr auto fields =
      std::tuple{field("machine", &T::machine), field("byYou", &T::by_you)};
};

template <>
struct Describe<host::SessionInfo> {
  using T = host::SessionInfo;
  static constexpr std::string_view name = "SessionInfo";
  static constexpr auto fields =
      std::tuple{field("terminalId", &T::terminal_id), field("placement", &T::placement),
                 field("profile", &T::profile),        field("size", &T::size),
                 field("attached", &T::attached),      field("openedBy", &T::opened_by),
                 field("version", &T::version)};
};

template <>
struct Describe<host::ProcessStatus> {
  static constexpr std::string_view name = "ProcessStatus";
  static constexpr std::array<std::string_view, 7> names = {
      "Running", "Sleeping", "Idle", "Stopped", "Zombie", "Dead", "Other"};
  static constexpr host::ProcessStatus fallback = host::ProcessStatus::Other;
};

template <>
struct Describe<host::ProcessDetails> {
  using T = host::ProcessDetails;
  static constexpr std::string_view name = "ProcessDetails";
  static constexpr auto fields =
      std::tuple{field("processId", &T::process_id),
                 field("parentProcessId", &T::parent_process_id),
                 field("name", &T::name),
                 field("currentWorkingDirectory", &T::current_working_directory),
                 field("status", &T::status),
                 field("runTimeSeconds", &T::run_time_seconds),
                 field("memoryBytes", &T::memory_bytes)};
};

template <>
struct Describe<host::ProcessTreeSnapshot> {
  using T = host::ProcessTreeSnapshot;
  static constexpr std::string_view name = "ProcessTreeSnapshot";
  static constexpr auto fields =
      std::tuple{field("rootProcessId", &T::root_process_id),
                 field("rootProcess", &T::root_process), field("descendants", &T::descendants)};
};

template <>
struct Describe<host::ShellInfo> {
  using T = host::ShellInfo;
  static constexpr std::string_view name = "ShellInfo";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("path", &T::path),
                                            field("shell_type", &T::shell_type)};
};

template <>
struct Describe<host::DirEntry> {
  using T = host::DirEntry;
  static constexpr std::string_view name = "DirEntry";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("isDirectory", &T::is_directory),
                 field("isFile", &T::is_file)};
};

template <>
struct Describe<host::RunResult> {
  using T = host::RunResult;
  static constexpr auto fields =
      std::tuple{field("stdout", &T::stdout_text), field("stderr", &T::stderr_text),
                 field("exitCode", &T::exit_code), field("truncated", &T::truncated)};
};
template <>
struct Describe<host::TextFile> {
  using T = host::TextFile;
  static constexpr auto fields =
      std::tuple{field("content", &T::content), field("truncated", &T::truncated)};
};

template <>
struct Describe<host::resp::Spawned> {
  static constexpr auto fields =
      std::tuple{field("shell_process_id", &host::resp::Spawned::shell_process_id)};
};
template <>
struct Describe<host::resp::Started> {
  static constexpr auto fields =
      std::tuple{field("terminal_id", &host::resp::Started::terminal_id)};
};
template <>
struct Describe<host::resp::Attached> {
  static constexpr auto fields = std::tuple{field("session", &host::resp::Attached::session)};
};
template <>
struct Describe<host::resp::Sessions> {
  static constexpr auto fields = std::tuple{field("sessions", &host::resp::Sessions::sessions)};
};
template <>
struct Describe<host::resp::Session> {
  static constexpr auto fields = std::tuple{field("session", &host::resp::Session::session)};
};
template <>
struct Describe<host::resp::ProcessTree> {
  static constexpr auto fields = std::tuple{field("snapshot", &host::resp::ProcessTree::snapshot)};
};
template <>
struct Describe<host::resp::Shells> {
  static constexpr auto fields = std::tuple{field("shells", &host::resp::Shells::shells)};
};
template <>
struct Describe<host::resp::Answered> {
  static constexpr auto fields = std::tuple{field("answer", &host::resp::Answered::answer)};
};
template <>
struct Describe<host::resp::Statuses> {
  static constexpr auto fields = std::tuple{field("statuses", &host::resp::Statuses::statuses)};
};
template <>
struct Describe<host::resp::Following> {
  static constexpr auto fields = std::tuple{field("view", &host::resp::Following::view)};
};
template <>
struct Describe<host::resp::Dir> {
  static constexpr auto fields = std::tuple{field("entries", &host::resp::Dir::entries)};
};
template <>
struct Describe<host::Response> {
  static constexpr std::string_view name = "Response";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 16> tags = {
      "done",        "spawned", "shellAlreadyRuns", "started",  "attached",  "sessions", "session",
      "processTree", "shells",  "answered",         "statuses", "following", "ran",      "textFile",
      "dir",         "unknown"};
  static constexpr bool open = true;
};

}  // namespace zelto::json
