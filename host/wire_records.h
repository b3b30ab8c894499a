#pragma once
// Records that requests carry (and that the host hands back inside responses and events): sizes,
// shell profiles, spawn options, placements, offered profiles, integration files, run
// specifications, addressees, path kinds. Plain values; each is described for JSON once, below.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/json_record.h"
#include "host/shell_profile.h"

namespace zelto::host {

struct TerminalSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

struct SpawnOptions {
  std::string terminal_id;
  TerminalSize size;
  ShellProfile profile;
  std::string integration_version;
  friend bool operator==(const SpawnOptions&, const SpawnOptions&) = default;
};

struct PlacedWorkspace {
  std::string id;
  std::string name;
  std::uint32_t position = 0;
  std::optional<std::string> color;
  friend bool operator==(const PlacedWorkspace&, const PlacedWorkspace&) = default;
};

struct PlacedTab {
  std::string id;
  std::string title;
  std::uint32_t position = 0;
  friend bool operator==(const PlacedTab&, const PlacedTab&) = default;
};

// Open: a newer front end's direction reads as `unknown` and is written back as "unknown".
enum class SplitDirection : std::uint8_t { horizontal, vertical, unknown };

struct PlacedSplit {
  SplitDirection direction = SplitDirection::horizontal;
  double ratio = 0.5;  // written as null when not finite, which a reader refuses
  bool second = false;
  friend bool operator==(const PlacedSplit&, const PlacedSplit&) = default;
};

struct SessionPlacement {
  std::optional<PlacedWorkspace> workspace;
  std::optional<PlacedTab> tab;
  std::vector<PlacedSplit> splits;  // missing reads as empty; null is refused
  std::optional<std::string> title;
  std::optional<std::string> directory;
  friend bool operator==(const SessionPlacement&, const SessionPlacement&) = default;
};

struct OfferedProfile {
  std::string name;
  ShellProfile profile;
  std::string integration_version;
  friend bool operator==(const OfferedProfile&, const OfferedProfile&) = default;
};

struct IntegrationFile {
  std::string relative_path;
  std::string content;
  friend bool operator==(const IntegrationFile&, const IntegrationFile&) = default;
};

struct RunSpec {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::string> stdin_text;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::uint64_t> max_output_bytes;
  std::string prompt_session;
  std::string prompt_token;
  friend bool operator==(const RunSpec&, const RunSpec&) = default;
};

// To whom a question goes. Open: any other tag reads as `Unknown`.
namespace to {
struct Terminal {
  std::string terminal_id;
  friend bool operator==(const Terminal&, const Terminal&) = default;
};
struct TerminalOwner {
  std::string terminal_id;
  friend bool operator==(const TerminalOwner&, const TerminalOwner&) = default;
};
struct PromptSession {
  std::string session;
  friend bool operator==(const PromptSession&, const PromptSession&) = default;
};
struct ThisMachine {
  friend bool operator==(const ThisMachine&, const ThisMachine&) = default;
};
}  // namespace to
using Addressee = std::variant<to::Terminal, to::TerminalOwner, to::PromptSession, to::ThisMachine,
                               json::Unknown>;

// Closed: which entries a folder listing keeps.
enum class PathKind : std::uint8_t { directory, file };

}  // namespace zelto::host

namespace zelto::json {

template <>
struct Describe<host::TerminalSize> {
  using T = host::TerminalSize;
  static constexpr std::string_view name = "TerminalSize";
  static constexpr auto fields = std::tuple{field("cols", &T::cols), field("rows", &T::rows)};
};

template <>
struct Describe<host::ShellType> {
  static constexpr std::string_view name = "ShellType";
  static constexpr std::array<std::string_view, 3> names = {"PowerShell", "ZSH", "Bash"};
  static constexpr bool object_form = true;
};

template <>
struct Describe<host::ShellProfile> {
  using T = host::ShellProfile;
  static constexpr std::string_view name = "ShellProfile";
  static constexpr bool seq_form = true;
  static constexpr auto fields = std::tuple{
      field("shell_type", &T::shell_type),
      field("path", &T::path),
      field("args", &T::args),
      field("env", &T::env),
      field("working_dir", &T::working_dir),
      field("enable_shell_integration", &T::enable_shell_integration),
      field("inject_zelto_cli", &T::inject_zelto_cli).also("inject_path"),
      field("load_user_rc", &T::load_user_rc),
  };
};

template <>
struct Describe<host::SpawnOptions> {
  using T = host::SpawnOptions;
  static constexpr std::string_view name = "SpawnOptions";
  static constexpr auto fields = std::tuple{
      field("terminal_id", &T::terminal_id),
      field("size", &T::size),
      field("profile", &T::profile),
      field("integration_version", &T::integration_version),
  };
};

template <>
struct Describe<host::PlacedWorkspace> {
  using T = host::PlacedWorkspace;
  static constexpr std::string_view name = "PlacedWorkspace";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("position", &T::position),
                 field("color", &T::color)};
};

template <>
struct Describe<host::PlacedTab> {
  using T = host::PlacedTab;
  static constexpr std::string_view name = "PlacedTab";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("title", &T::title), field("position", &T::position)};
};

template <>
struct Describe<host::SplitDirection> {
  static constexpr std::string_view name = "SplitDirection";
  static constexpr std::array<std::string_view, 3> names = {"horizontal", "vertical", "unknown"};
  static constexpr host::SplitDirection fallback = host::SplitDirection::unknown;
};

template <>
struct Describe<host::PlacedSplit> {
  using T = host::PlacedSplit;
  static constexpr std::string_view name = "PlacedSplit";
  static constexpr auto fields = std::tuple{field("direction", &T::direction),
                                            field("ratio", &T::ratio), field("second", &T::second)};
};

template <>
struct Describe<host::SessionPlacement> {
  using T = host::SessionPlacement;
  static constexpr std::string_view name = "SessionPlacement";
  static constexpr auto fields =
      std::tuple{field("workspace", &T::workspace), field("tab", &T::tab),
                 field("splits", &T::splits).or_default(), field("title", &T::title),
                 field("directory", &T::directory)};
};

template <>
struct Describe<host::OfferedProfile> {
  using T = host::OfferedProfile;
  static constexpr std::string_view name = "OfferedProfile";
  static constexpr bool seq_form = true;
  static constexpr auto fields = std::tuple{field("name", &T::name), field("profile", &T::profile),
                                            field("integrationVersion", &T::integration_version)};
};

template <>
struct Describe<host::IntegrationFile> {
  using T = host::IntegrationFile;
  static constexpr std::string_view name = "IntegrationFile";
  static constexpr auto fields =
      std::tuple{field("relativePath", &T::relative_path), field("content", &T::content)};
};

template <>
struct Describe<host::RunSpec> {
  using T = host::RunSpec;
  static constexpr std::string_view name = "RunSpec";
  static constexpr auto fields = std::tuple{
      field("program", &T::program),
      field("args", &T::args),
      field("cwd", &T::cwd),
      field("stdin", &T::stdin_text),
      field("timeoutMs", &T::timeout_ms),
      field("maxOutputBytes", &T::max_output_bytes),
      field("promptSession", &T::prompt_session),
      field("promptToken", &T::prompt_token),
  };
};

template <>
struct Describe<host::to::Terminal> {
  static constexpr auto fields = std::tuple{field("terminal_id", &host::to::Terminal::terminal_id)};
};
template <>
struct Describe<host::to::TerminalOwner> {
  static constexpr auto fields =
      std::tuple{field("terminal_id", &host::to::TerminalOwner::terminal_id)};
};
template <>
struct Describe<host::to::PromptSession> {
  static constexpr auto fields = std::tuple{field("session", &host::to::PromptSession::session)};
};
template <>
struct Describe<host::Addressee> {
  static constexpr std::string_view name = "Addressee";
  static constexpr std::string_view tag_key = "type";
  static constexpr std::array<std::string_view, 5> tags = {
      "terminal", "terminalOwner", "promptSession", "thisMachine", "unknown"};
  static constexpr bool open = true;
};

template <>
struct Describe<host::PathKind> {
  static constexpr std::string_view name = "PathKind";
  static constexpr std::array<std::string_view, 2> names = {"directory", "file"};
};

}  // namespace zelto::json
