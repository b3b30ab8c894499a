#pragma once
// Argument records that more than one command family reads (see src/dispatcher/record_args.h).
#include <optional>
#include <string>
#include <tuple>

#include "host/json_record.h"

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

// A switch: `on`.
struct SwitchArgs {
  bool on = false;
  static constexpr auto fields = std::tuple{json::field("on", &SwitchArgs::on)};
};

}  // namespace zelto::commands
