#pragma once
// The command line of `zelto`: the grammar, the parsed value `Cli`, and the parser's own exits
// (help, version and errors). The process entry parses its own arguments with it, and a second
// start hands its arguments to the running instance, which parses them the same way.
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zelto::cli {

// ---- The parsed command line -------------------------------------------------------------------

struct RunCommand {};
struct ActionList {};
struct ActionRun {
  std::string name;
  std::vector<std::string> args;
};
using ActionCommand = std::variant<ActionList, ActionRun>;
struct ActionCmd {
  ActionCommand command;
};
struct ConfigShow {
  bool defaults = false;
};
struct ConfigGet {
  std::string key;
};
struct ConfigPath {};
using ConfigCommand = std::variant<ConfigShow, ConfigGet, ConfigPath>;
struct ConfigCmd {
  ConfigCommand command;
};
struct McpCommand {};
struct HookCommand {
  std::vector<std::string> rest;
};
using CliCommand = std::variant<RunCommand, ActionCmd, ConfigCmd, McpCommand, HookCommand>;

struct Cli {
  std::optional<std::string> config;              // --config
  std::vector<std::string> config_set_overrides;  // --set, in command-line order
  bool background = false;                        // --background
  std::optional<CliCommand> command;              // none when no subcommand was given
};

// ---- The grammar -------------------------------------------------------------------------------

struct PositionalSpec {
  std::string name;  // shown as <NAME> or [NAME]...
  std::string help;
  bool required = false;
  bool many = false;  // zero or more; once begun every remaining word belongs to it
};

struct FlagSpec {
  std::string long_name;  // without the leading "--"
  std::string help;
};

struct CommandSpec {
  std::string name;
  std::string about;
  bool hidden = false;          // left out of the help output
  bool takes_rest_raw = false;  // every following word is a value, as is
  bool subcommand_required = false;
  std::vector<PositionalSpec> positionals;
  std::vector<FlagSpec> flags;  // flags of this command only
  std::vector<CommandSpec> subcommands;
};

// The whole grammar, built once.
const CommandSpec& build_cli_command();

// What the parser found, before it is turned into a `Cli`.
struct ArgMatches {
  std::vector<std::string> path;                           // the subcommands chosen, from the top
  std::map<std::string, std::vector<std::string>> values;  // positional values by name
  std::vector<std::string> flags;                          // local flags given
  std::optional<std::string> config;
  std::vector<std::string> set_values;
  bool background = false;
};

// A parse that ends the process instead of giving a `Cli`: help or version (code 0, standard
// output) or a rejected command line (code 2, standard error).
struct ParserExit {
  int code = 2;
  std::string text;
  bool to_stderr = true;
};

// Parses the arguments after the program name.
std::expected<ArgMatches, ParserExit> get_matches(const CommandSpec& root,
                                                  std::span<const std::string> args);

Cli cli_from_arg_matches(const ArgMatches& matches);

// get_matches with the grammar, then cli_from_arg_matches.
std::expected<Cli, ParserExit> parse_cli(std::span<const std::string> args);

}  // namespace zelto::cli
