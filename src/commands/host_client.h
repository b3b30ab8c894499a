#pragma once
// The host client's own commands (the output acknowledgements) and the arguments the terminal
// commands share.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "host/wire_records.h"
#include "src/dispatcher/dispatcher.h"

namespace zelto::app {
// A terminal size: {cols, rows} (other keys ignored) or [cols, rows], each 0 to 65535.
template <>
struct ArgType<host::TerminalSize> {
  static std::expected<host::TerminalSize, std::string> take(const Json& v);
};
}  // namespace zelto::app

namespace zelto::commands {

// The arguments of the commands about one terminal.
struct TerminalArgs {
  std::string terminal_id;
  static constexpr auto fields = std::tuple{json::field("terminalId", &TerminalArgs::terminal_id)};
};
// A terminal and the machine whose host runs it (none: this machine's).
struct HostedTerminalArgs {
  std::string terminal_id;
  std::optional<std::string> host;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &HostedTerminalArgs::terminal_id),
                 json::field("host", &HostedTerminalArgs::host)};
};

// The same, read host first.
struct HostAndTerminalArgs {
  std::optional<std::string> host;
  std::string terminal_id;
  static constexpr auto fields =
      std::tuple{json::field("host", &HostAndTerminalArgs::host),
                 json::field("terminalId", &HostAndTerminalArgs::terminal_id)};
};

}  // namespace zelto::commands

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
