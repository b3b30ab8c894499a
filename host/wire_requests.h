#pragma once
// Everything a client asks of a terminal host: `Request`, one kind per alternative in the fixed
// index order (0 to 36), `unknown` last; kRequestKindTable says what each kind is.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "host/json_record.h"
#include "host/wire_records.h"

namespace zelto::host {

namespace req {
struct PtySpawn {
  SpawnOptions options;
  std::string window;
  std::uint64_t stream = 0;
  friend bool operator==(const PtySpawn&, const PtySpawn&) = default;
};
struct PtyAttach {
  std::string terminal_id;
  std::string window;
  std::uint64_t stream = 0;
  friend bool operator==(const PtyAttach&, const PtyAttach&) = default;
};
struct PtyWatch {
  std::string terminal_id;
  std::string window;
  std::uint64_t stream = 0;
  friend bool operator==(const PtyWatch&, const PtyWatch&) = default;
};
struct PtyUnwatch {
  std::string terminal_id;
  std::string window;
  friend bool operator==(const PtyUnwatch&, const PtyUnwatch&) = default;
};
struct PtyStopReadAlong {
  std::string terminal_id;
  std::string window;
  friend bool operator==(const PtyStopReadAlong&, const PtyStopReadAlong&) = default;
};
struct PtyFollow {
  std::string terminal_id;
  std::string window;
  friend bool operator==(const PtyFollow&, const PtyFollow&) = default;
};
struct OfferProfiles {
  std::vector<OfferedProfile> profiles;
  std::optional<std::string> default_profile;
  friend bool operator==(const OfferProfiles&, const OfferProfiles&) = default;
};
struct StartShell {
  std::optional<std::string> profile;
  std::optional<std::string> working_dir;
  friend bool operator==(const StartShell&, const StartShell&) = default;
};
struct PtyPlace {
  std::string terminal_id;
  std::string window;
  SessionPlacement placement;
  friend bool operator==(const PtyPlace&, const PtyPlace&) = default;
};
struct PtyWrite {
  std::string terminal_id;
  std::string data;
  friend bool operator==(const PtyWrite&, const PtyWrite&) = default;
};
struct PtyLineEditorAction {
  std::string terminal_id;
  std::string action;
  std::optional<std::string> payload_json;
  friend bool operator==(const PtyLineEditorAction&, const PtyLineEditorAction&) = default;
};
struct PtyResize {
  std::string terminal_id;
  TerminalSize size;
  friend bool operator==(const PtyResize&, const PtyResize&) = default;
};
struct PtyKill {
  std::string terminal_id;
  friend bool operator==(const PtyKill&, const PtyKill&) = default;
};
struct PtyAck {
  std::string terminal_id;
  std::uint64_t stream = 0;
  std::uint32_t seq = 0;
  friend bool operator==(const PtyAck&, const PtyAck&) = default;
};
struct PtyReplayed {
  std::string terminal_id;
  std::uint64_t stream = 0;
  std::optional<TerminalSize> size;
  friend bool operator==(const PtyReplayed&, const PtyReplayed&) = default;
};
struct WindowClosed {
  std::string window;
  friend bool operator==(const WindowClosed&, const WindowClosed&) = default;
};
struct PaneClosed {
  std::string terminal_id;
  std::string window;
  friend bool operator==(const PaneClosed&, const PaneClosed&) = default;
};
struct ListSessions {
  friend bool operator==(const ListSessions&, const ListSessions&) = default;
};
struct GetSession {
  std::string terminal_id;
  friend bool operator==(const GetSession&, const GetSession&) = default;
};
struct ProcessTree {
  std::string terminal_id;
  friend bool operator==(const ProcessTree&, const ProcessTree&) = default;
};
struct TerminateProcess {
  std::string terminal_id;
  std::uint32_t process_id = 0;
  friend bool operator==(const TerminateProcess&, const TerminateProcess&) = default;
};
struct TerminateForegroundJob {
  std::string terminal_id;
  friend bool operator==(const TerminateForegroundJob&, const TerminateForegroundJob&) = default;
};
struct ListShells {
  friend bool operator==(const ListShells&, const ListShells&) = default;
};
struct InstallShellIntegration {
  std::string version;
  std::vector<IntegrationFile> files;
  friend bool operator==(const InstallShellIntegration&, const InstallShellIntegration&) = default;
};
struct FollowStatus {
  friend bool operator==(const FollowStatus&, const FollowStatus&) = default;
};
struct Statuses {
  friend bool operator==(const Statuses&, const Statuses&) = default;
};
struct ShareStatus {
  bool on = false;
  friend bool operator==(const ShareStatus&, const ShareStatus&) = default;
};
struct Ask {
  Addressee to;
  std::string question;
  friend bool operator==(const Ask&, const Ask&) = default;
};
struct Answer {
  std::uint64_t relay = 0;
  std::string answer;
  friend bool operator==(const Answer&, const Answer&) = default;
};
struct OwnPrompts {
  std::string session;
  friend bool operator==(const OwnPrompts&, const OwnPrompts&) = default;
};
struct DisownPrompts {
  std::string session;
  friend bool operator==(const DisownPrompts&, const DisownPrompts&) = default;
};
struct Run {
  std::string terminal_id;
  RunSpec run;
  friend bool operator==(const Run&, const Run&) = default;
};
struct ReadTextFile {
  std::string terminal_id;
  std::string path;
  std::optional<std::uint64_t> max_bytes;
  friend bool operator==(const ReadTextFile&, const ReadTextFile&) = default;
};
struct ListDir {
  std::string terminal_id;
  std::string path;
  std::string query;
  std::optional<PathKind> kind;
  friend bool operator==(const ListDir&, const ListDir&) = default;
};
struct WatchPath {
  std::string terminal_id;
  std::string path;
  std::uint64_t watch = 0;
  friend bool operator==(const WatchPath&, const WatchPath&) = default;
};
struct UnwatchPath {
  std::uint64_t watch = 0;
  friend bool operator==(const UnwatchPath&, const UnwatchPath&) = default;
};
}  // namespace req

using Request =
    std::variant<req::PtySpawn, req::PtyAttach, req::PtyWatch, req::PtyUnwatch,
                 req::PtyStopReadAlong, req::PtyFollow, req::OfferProfiles, req::StartShell,
                 req::PtyPlace, req::PtyWrite, req::PtyLineEditorAction, req::PtyResize,
                 req::PtyKill, req::PtyAck, req::PtyReplayed, req::WindowClosed, req::PaneClosed,
                 req::ListSessions, req::GetSession, req::ProcessTree, req::TerminateProcess,
                 req::TerminateForegroundJob, req::ListShells, req::InstallShellIntegration,
                 req::FollowStatus, req::Statuses, req::ShareStatus, req::Ask, req::Answer,
                 req::OwnPrompts, req::DisownPrompts, req::Run, req::ReadTextFile, req::ListDir,
                 req::WatchPath, req::UnwatchPath, json::Unknown>;

inline constexpr std::size_t kRequestKinds = std::variant_size_v<Request>;
inline constexpr std::size_t kUnknownRequest = kRequestKinds - 1;

// The part of the host that answers a kind.
enum class RequestGroup { sessions, processes, files, shells, status, questions, none };
// Where the host runs a kind: on the client's reading thread, or on a worker of its own (work that
// may block, so the client's next requests are read meanwhile).
enum class RunsOn { reader, worker };
// Whether a paired machine may ask it, or only a client of this machine.
enum class FromPaired { allowed, refused };

// What a kind of request is.
struct RequestKind {
  std::string_view tag;   // on the wire
  std::string_view name;  // in messages
  RequestGroup group;
  RunsOn runs_on;
  FromPaired from_paired;
};

// One entry per kind, in the order of `Request`.
inline constexpr std::array<RequestKind, kRequestKinds> kRequestKindTable = [] {
  using G = RequestGroup;
  constexpr auto R = RunsOn::reader, W = RunsOn::worker;
  constexpr auto A = FromPaired::allowed, X = FromPaired::refused;
  return std::array<RequestKind, kRequestKinds>{{
      {"ptySpawn", "PtySpawn", G::sessions, W, X},
      {"ptyAttach", "PtyAttach", G::sessions, W, A},
      {"ptyWatch", "PtyWatch", G::sessions, W, A},
      {"ptyUnwatch", "PtyUnwatch", G::sessions, R, A},
      {"ptyStopReadAlong", "PtyStopReadAlong", G::sessions, R, A},
      {"ptyFollow", "PtyFollow", G::sessions, R, A},
      {"offerProfiles", "OfferProfiles", G::shells, R, X},
      {"startShell", "StartShell", G::shells, W, A},
      {"ptyPlace", "PtyPlace", G::sessions, R, A},
      {"ptyWrite", "PtyWrite", G::sessions, R, A},
      {"ptyLineEditorAction", "PtyLineEditorAction", G::sessions, W, A},
      {"ptyResize", "PtyResize", G::sessions, R, A},
      {"ptyKill", "PtyKill", G::sessions, W, A},
      {"ptyAck", "PtyAck", G::sessions, R, A},
      {"ptyReplayed", "PtyReplayed", G::sessions, R, A},
      {"windowClosed", "WindowClosed", G::sessions, R, A},
      {"paneClosed", "PaneClosed", G::sessions, W, A},
      {"listSessions", "ListSessions", G::sessions, R, A},
      {"getSession", "GetSession", G::sessions, R, A},
      {"processTree", "ProcessTree", G::processes, W, A},
      {"terminateProcess", "TerminateProcess", G::processes, W, A},
      {"terminateForegroundJob", "TerminateForegroundJob", G::processes, W, A},
      {"listShells", "ListShells", G::shells, W, X},
      {"installShellIntegration", "InstallShellIntegration", G::shells, W, X},
      {"followStatus", "FollowStatus", G::status, R, A},
      {"statuses", "Statuses", G::status, R, A},
      {"shareStatus", "ShareStatus", G::status, R, X},
      {"ask", "Ask", G::questions, R, X},
      {"answer", "Answer", G::questions, R, A},
      {"ownPrompts", "OwnPrompts", G::questions, R, X},
      {"disownPrompts", "DisownPrompts", G::questions, R, X},
      {"run", "Run", G::questions, R, A},
      {"readTextFile", "ReadTextFile", G::files, W, A},
      {"listDir", "ListDir", G::files, W, A},
      {"watchPath", "WatchPath", G::files, W, A},
      {"unwatchPath", "UnwatchPath", G::files, W, A},
      {"unknown", "Unknown", G::none, R, A},
  }};
}();

inline const RequestKind& request_kind(const Request& r) {
  return kRequestKindTable[r.index()];
}

template <class R, std::size_t... I>
constexpr std::size_t request_index_of(std::index_sequence<I...>) {
  std::size_t found = kRequestKinds;
  ((found = std::is_same_v<R, std::variant_alternative_t<I, Request>> ? I : found), ...);
  return found;
}

// The entry of the alternative R of `Request`.
template <class R>
constexpr const RequestKind& request_kind_of() {
  constexpr std::size_t index = request_index_of<R>(std::make_index_sequence<kRequestKinds>{});
  static_assert(index < kRequestKinds, "not a kind of Request");
  return kRequestKindTable[index];
}

// The kind's index, 0 to 36.
inline std::size_t request_index(const Request& r) {
  return r.index();
}
// The kind's upper-camel name ("PtySpawn", ..., "Unknown"), used in messages.
inline std::string_view request_kind_name(const Request& r) {
  return request_kind(r).name;
}

// Reads a Request from a JSON text; the error is the reader's text.
std::expected<Request, std::string> read_request(std::string_view json);
std::string write_request(const Request& r);

}  // namespace zelto::host

namespace zelto::json {

template <>
struct Describe<host::req::PtySpawn> {
  using T = host::req::PtySpawn;
  static constexpr auto fields = std::tuple{
      field("options", &T::options), field("window", &T::window), field("stream", &T::stream)};
};
template <>
struct Describe<host::req::PtyAttach> {
  using T = host::req::PtyAttach;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window),
                 field("stream", &T::stream)};
};
template <>
struct Describe<host::req::PtyWatch> {
  using T = host::req::PtyWatch;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window),
                 field("stream", &T::stream)};
};
template <>
struct Describe<host::req::PtyUnwatch> {
  using T = host::req::PtyUnwatch;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window)};
};
template <>
struct Describe<host::req::PtyStopReadAlong> {
  using T = host::req::PtyStopReadAlong;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window)};
};
template <>
struct Describe<host::req::PtyFollow> {
  using T = host::req::PtyFollow;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window)};
};
template <>
struct Describe<host::req::OfferProfiles> {
  using T = host::req::OfferProfiles;
  static constexpr auto fields =
      std::tuple{field("profiles", &T::profiles), field("default", &T::default_profile)};
};
template <>
struct Describe<host::req::StartShell> {
  using T = host::req::StartShell;
  static constexpr auto fields =
      std::tuple{field("profile", &T::profile), field("working_dir", &T::working_dir)};
};
template <>
struct Describe<host::req::PtyPlace> {
  using T = host::req::PtyPlace;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window),
                 field("placement", &T::placement)};
};
template <>
struct Describe<host::req::PtyWrite> {
  using T = host::req::PtyWrite;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("data", &T::data)};
};
template <>
struct Describe<host::req::PtyLineEditorAction> {
  using T = host::req::PtyLineEditorAction;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("action", &T::action),
                 field("payload_json", &T::payload_json)};
};
template <>
struct Describe<host::req::PtyResize> {
  using T = host::req::PtyResize;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("size", &T::size)};
};
template <>
struct Describe<host::req::PtyKill> {
  using T = host::req::PtyKill;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id)};
};
template <>
struct Describe<host::req::PtyAck> {
  using T = host::req::PtyAck;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id),
                                            field("stream", &T::stream), field("seq", &T::seq)};
};
template <>
struct Describe<host::req::PtyReplayed> {
  using T = host::req::PtyReplayed;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id),
                                            field("stream", &T::stream), field("size", &T::size)};
};
template <>
struct Describe<host::req::WindowClosed> {
  using T = host::req::WindowClosed;
  static constexpr auto fields = std::tuple{field("window", &T::window)};
};
template <>
struct Describe<host::req::PaneClosed> {
  using T = host::req::PaneClosed;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("window", &T::window)};
};
template <>
struct Describe<host::req::GetSession> {
  using T = host::req::GetSession;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id)};
};
template <>
struct Describe<host::req::ProcessTree> {
  using T = host::req::ProcessTree;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id)};
};
template <>
struct Describe<host::req::TerminateProcess> {
  using T = host::req::TerminateProcess;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("process_id", &T::process_id)};
};
template <>
struct Describe<host::req::TerminateForegroundJob> {
  using T = host::req::TerminateForegroundJob;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id)};
};
template <>
struct Describe<host::req::InstallShellIntegration> {
  using T = host::req::InstallShellIntegration;
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("files", &T::files)};
};
template <>
struct Describe<host::req::ShareStatus> {
  using T = host::req::ShareStatus;
  static constexpr auto fields = std::tuple{field("on", &T::on)};
};
template <>
struct Describe<host::req::Ask> {
  using T = host::req::Ask;
  static constexpr auto fields = std::tuple{field("to", &T::to), field("question", &T::question)};
};
template <>
struct Describe<host::req::Answer> {
  using T = host::req::Answer;
  static constexpr auto fields = std::tuple{field("relay", &T::relay), field("answer", &T::answer)};
};
template <>
struct Describe<host::req::OwnPrompts> {
  using T = host::req::OwnPrompts;
  static constexpr auto fields = std::tuple{field("session", &T::session)};
};
template <>
struct Describe<host::req::DisownPrompts> {
  using T = host::req::DisownPrompts;
  static constexpr auto fields = std::tuple{field("session", &T::session)};
};
template <>
struct Describe<host::req::Run> {
  using T = host::req::Run;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("run", &T::run)};
};
template <>
struct Describe<host::req::ReadTextFile> {
  using T = host::req::ReadTextFile;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("path", &T::path),
                 field("max_bytes", &T::max_bytes)};
};
template <>
struct Describe<host::req::ListDir> {
  using T = host::req::ListDir;
  static constexpr auto fields =
      std::tuple{field("terminal_id", &T::terminal_id), field("path", &T::path),
                 field("query", &T::query), field("kind", &T::kind)};
};
template <>
struct Describe<host::req::WatchPath> {
  using T = host::req::WatchPath;
  static constexpr auto fields = std::tuple{field("terminal_id", &T::terminal_id),
                                            field("path", &T::path), field("watch", &T::watch)};
};
template <>
struct Describe<host::req::UnwatchPath> {
  using T = host::req::UnwatchPath;
  static constexpr auto fields = std::tuple{field("watch", &T::watch)};
};

template <>
struct Describe<host::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr std::string_view tag_key = "type";
  static constexpr auto tags = [] {
    std::array<std::string_view, host::kRequestKinds> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = host::kRequestKindTable[i].tag;
    return out;
  }();
  static constexpr auto kind_names = [] {
    std::array<std::string_view, host::kRequestKinds> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = host::kRequestKindTable[i].name;
    return out;
  }();
  static constexpr bool open = true;
  // A tag may also be the kind's index, and a Request may come as ["tag", field values...].
  static constexpr bool index_tags = true;
  static constexpr bool array_form = true;
};

}  // namespace zelto::json
