#pragma once
// Line-editor actions of a terminal's owner, handed to the shell's integration: PowerShell serves
// a pipe (on this system the Unix socket .NET uses for a named pipe), bash reads a per-session
// file when a private key sequence arrives on its input.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/clients.h"
#include "host/host_shared.h"
#include "host/wire_responses.h"

namespace zelto::host {

// The socket a .NET named pipe of this name listens on: $TMPDIR (else /tmp) / "CoreFxPipe_" name.
std::filesystem::path line_editor_pipe_path(std::string_view pipe_name);

// The key sequence that makes the bash integration read the line-editor file.
inline constexpr std::string_view kLineEditorKeys = "\x1b[5005~";

// What file mode reads of the payload.
struct FilePayload {
  std::string text;
  std::int64_t cursor_index = -1;
  bool auto_execute = false;
  friend bool operator==(const FilePayload&, const FilePayload&) = default;
};

// Absent or invalid JSON, and anything but an object, gives the defaults.
FilePayload read_file_payload(const std::optional<std::string>& payload_json);
// "action;cursor;0|1;text\n" with backslash, CR and LF escaped in the text.
std::string file_line(std::string_view action, const FilePayload& payload);
// {"action":...,"payload":...} with the payload written anew (members sorted), without the newline.
std::string pipe_message(std::string_view action, const std::optional<std::string>& payload_json);

// One action to the pipe named `pipe_name`: a new connection, the message, then a line feed.
std::expected<void, HostError> send_line_editor_pipe(
    const std::string& pipe_name, std::string_view action,
    const std::optional<std::string>& payload_json);

// ptyLineEditorAction: owner check, mode, action name, then the channel.
std::expected<void, HostError> line_editor_action(HostShared& host, const ClientRef& client,
                                                  const std::string& terminal_id,
                                                  const std::string& action,
                                                  const std::optional<std::string>& payload_json);

}  // namespace zelto::host
