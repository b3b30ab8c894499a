#include "host/line_editor.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "host/sessions.h"
#include "host/shell_discovery.h"
#include "platform/unix_socket.h"

namespace zelto::host {
namespace {

using Json = nlohmann::json;  // std::map objects: members come out in byte order of their names

Json parse_payload(const std::optional<std::string>& payload_json) {
  if (!payload_json) return nullptr;
  Json parsed = Json::parse(*payload_json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nullptr;
  return parsed;
}

bool is_action_name(std::string_view action) {
  if (action.empty()) return false;
  for (char c : action) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

HostError io_error(std::string text) {
  return HostError{HostErrorCode::io, std::move(text)};
}

}  // namespace

std::expected<void, HostError> send_line_editor_pipe(
    const std::string& pipe_name, std::string_view action,
    const std::optional<std::string>& payload_json) {
  const auto path = line_editor_pipe_path(pipe_name);
  auto socket = platform::connect_unix(path, std::chrono::seconds(2));
  if (!socket) {
    return std::unexpected(
        io_error(fmt::format("Line editor pipe {}: {}", path.string(), socket.error().message)));
  }
  const std::string message = pipe_message(action, payload_json);
  for (std::string_view part : {std::string_view(message), std::string_view("\n")}) {
    if (auto ok = socket->write_all(part); !ok) {
      return std::unexpected(
          io_error(fmt::format("Line editor pipe {}: {}", path.string(), ok.error().message)));
    }
  }
  return {};  // the socket closes here, also after a failed write
}

namespace {

std::expected<void, HostError> write_line_file(const std::filesystem::path& file,
                                               const std::string& line) {
  auto temporary = file;
  temporary.replace_extension("tmp");
  auto failed = [&](const std::string& why) {
    return std::unexpected(io_error(fmt::format("Line editor file {}: {}", file.string(), why)));
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return failed(std::error_code(errno, std::generic_category()).message());
    out << line;
    out.close();
    if (!out) return failed(std::error_code(errno, std::generic_category()).message());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) return failed(ec.message());
  return {};
}

}  // namespace

std::filesystem::path line_editor_pipe_path(std::string_view pipe_name) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path root = tmp && *tmp ? tmp : "/tmp";
  return root / ("CoreFxPipe_" + std::string(pipe_name));
}

FilePayload read_file_payload(const std::optional<std::string>& payload_json) {
  FilePayload out;
  const Json payload = parse_payload(payload_json);
  if (!payload.is_object()) return out;
  if (auto it = payload.find("text"); it != payload.end() && it->is_string()) {
    out.text = it->get<std::string>();
  }
  if (auto it = payload.find("cursorIndex"); it != payload.end()) {
    // Integers only: 2.0 and 1e3 read as floats, and so does anything past 64 bits.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      out.cursor_index = it->get<std::int64_t>();
    } else if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.cursor_index = static_cast<std::int64_t>(u);
      }
    }
  }
  if (auto it = payload.find("autoExecute"); it != payload.end() && it->is_boolean()) {
    out.auto_execute = it->get<bool>();
  }
  return out;
}

std::string file_line(std::string_view action, const FilePayload& payload) {
  std::string text;
  for (char c : payload.text) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return fmt::format("{};{};{};{}\n", action, payload.cursor_index, payload.auto_execute ? 1 : 0,
                     text);
}

std::string pipe_message(std::string_view action, const std::optional<std::string>& payload_json) {
  // Written by hand so that "action" comes before "payload" whatever the library's member order.
  return fmt::format("{{\"action\":{},\"payload\":{}}}", Json(std::string(action)).dump(),
                     parse_payload(payload_json).dump());
}

std::expected<void, HostError> line_editor_action(HostShared& host, const ClientRef& client,
                                                  const std::string& terminal_id,
                                                  const std::string& action,
                                                  const std::optional<std::string>& payload_json) {
  auto entry = owned_session(host, client, terminal_id);
  if (!entry) return std::unexpected(entry.error());
  const LineEditorMode mode = (*entry)->line_editor;
  if (std::holds_alternative<std::monostate>(mode)) {
    return std::unexpected(
        HostError{HostErrorCode::lineEditorUnavailable,
                  fmt::format("The shell of {} takes no line editor actions", terminal_id)});
  }
  if (!is_action_name(action)) {
    return std::unexpected(
        HostError{HostErrorCode::invalidRequest,
                  fmt::format("Not a line editor action: {}", quoted_for_message(action))});
  }
  if (const auto* pipe = std::get_if<LineEditorPipe>(&mode)) {
    return send_line_editor_pipe(pipe->name, action, payload_json);
  }
  const auto& file = std::get<LineEditorFile>(mode);
  const FilePayload payload = read_file_payload(payload_json);
  if (auto ok = write_line_file(file.path, file_line(action, payload)); !ok) return ok;
  std::string keys(kLineEditorKeys);
  if (payload.auto_execute) keys += '\r';
  return queue_pty_input(**entry, std::move(keys));
}

}  // namespace zelto::host
