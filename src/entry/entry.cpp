#include "src/entry/entry.h"

#include <unistd.h>

#include <vector>

#include "base/overloaded.h"
#include "host/session_watchdog.h"
#include "platform/process_environment.h"
#include "src/cli/cli.h"
#include "src/cli/config_command.h"
#include "src/cli/modes.h"
#include "src/cli/set_overrides.h"
#include "src/config/text.h"
#include "src/entry/run_application.h"

namespace zelto::cli {
namespace {}  // namespace

int run_entry(std::span<const std::string> args, AppAsker& asker, std::istream& in,
              std::ostream& out, std::ostream& err) {
  const auto after_program = args.empty() ? args : args.subspan(1);

  // The host's session watchdog, started by the application itself.
  if (!after_program.empty() && after_program[0] == host::kSessionWatchdogMode) {
    return host::run_session_watchdog(platform::PipeEnd(STDIN_FILENO));
  }
  // git and the programs of a command run start us with their own arguments, so these two are
  // recognised before the command line is parsed.
  if (!after_program.empty() && after_program[0] == "git-credential") {
    const std::string operation = after_program.size() > 1 ? after_program[1] : std::string();
    git_credential_mode(operation, in, out);
    return 0;
  }
  if (auto session = config::env_text("ZELTO_RUN_SESSION")) {
    return run_askpass(
        *session, std::vector<std::string>(after_program.begin(), after_program.end()), asker, out);
  }

  auto parsed = parse_cli(after_program);
  if (!parsed) {
    (parsed.error().to_stderr ? err : out) << parsed.error().text << std::flush;
    return parsed.error().code;
  }
  const Cli& cli = *parsed;

  // Neither --config nor --set can make these fail: agents' hooks and tool servers must start.
  if (cli.command && std::holds_alternative<McpCommand>(*cli.command)) {
    run_mcp_server(in, out);
    return 0;
  }
  if (cli.command && std::holds_alternative<HookCommand>(*cli.command)) return 0;

  // Exported for this process and every process it starts; an inherited value stays when the
  // option is absent.
  if (cli.config) platform::set_env("ZELTO_CONFIG_PATH", *cli.config);
  auto overrides = join_set_overrides(cli.config_set_overrides);
  if (!overrides) {
    err << overrides.error() << '\n';
    return 1;
  }
  if (!overrides->empty()) platform::set_env("ZELTO_CONFIG_SET_OVERRIDES", *overrides);

  if (!cli.command) return run_application(cli, out);
  return std::visit(Overloaded{[&](const ActionCmd& action) {
                                 if (std::holds_alternative<ActionList>(action.command))
                                   return print_action_table(out);
                                 const ModeOutcome outcome = run_action_command(
                                     std::get<ActionRun>(action.command), asker, out, err);
                                 if (const int* code = std::get_if<int>(&outcome)) return *code;
                                 return run_application(cli, out);
                               },
                               [&](const ConfigCmd& config) {
                                 return config::run_config_command(
                                     config.command, cli.config_set_overrides, out, err);
                               },
                               [&](const auto&) { return run_application(cli, out); }},
                    *cli.command);
}

}  // namespace zelto::cli
