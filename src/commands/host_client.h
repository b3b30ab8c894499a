#pragma once
// The host client's own commands (the output acknowledgements) and the argument types the terminal
// commands share.
#include <memory>
#include <string_view>

#include "host/wire_records.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::app {
// A terminal size: {cols, rows} (other keys ignored) or [cols, rows], each 0 to 65535.
template <>
struct ArgType<host::TerminalSize> {
  static std::expected<host::TerminalSize, std::string> take(const Json& v);
};
}  // namespace zelto::app

namespace zelto::hosts {

class HostCommandError;
class OutputChannel;

// The calling window's data channel named by `key`, as output and changes are written to it.
std::expected<std::shared_ptr<OutputChannel>, app::Json> output_channel_arg(
    const app::CommandCall& call, std::string_view key);

// The rejection a command answers with.
app::Json command_error_json(const HostCommandError& error);
// The same, as a command's failed result.
inline std::unexpected<app::Json> command_failed(const HostCommandError& error) {
  return std::unexpected(command_error_json(error));
}

// pty_ack and pty_replayed, immediate commands of the calling window.
void register_output_commands(app::CommandRegistry& registry);

}  // namespace zelto::hosts
