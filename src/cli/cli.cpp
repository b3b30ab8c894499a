/*
 * Describes the command line as a tree of CommandSpec, parses arguments against it and turns the
 * matches into a typed Cli. Parser walks the tree word by word and keeps pointers to the commands
 * it has entered, from which the help and usage texts are also made. Help, version and errors all
 * leave it as a ParserExit with text, exit code and stream, so nothing here prints or exits. The
 * final conversion looks values up by the names written in make_grammar, so the two must change
 * together.
 */
#include "src/cli/cli.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "zelto_version.h"

namespace zelto::cli {
namespace {

constexpr const char* kProgram = "zelto";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// Options accepted before or after any subcommand.
struct GlobalOption {
  const char* name;
  const char* value_name;  // nullptr for a flag
  const char* help;
  // Left out of the help table but still parsed.
  bool hidden;
};
// A new row also needs a branch in Parser::option, which files any flag found here under
// background and any value other than that of config under set_values.
constexpr GlobalOption kGlobals[] = {
    {"config", "path", "Use config file from a custom path for this process", false},
    {"set", "k=v", "Override config values for this process only. Format: key=value", false},
    {"background", nullptr, "Start without a window, as a start at login does", true},
};

CommandSpec command(std::string name, std::string about) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

PositionalSpec positional_arg(std::string name, std::string help, bool required, bool many) {
  PositionalSpec p;
  p.name = std::move(name);
  p.help = std::move(help);
  p.required = required;
  p.many = many;
  return p;
}

CommandSpec make_grammar() {
  CommandSpec root = command(kProgram, "Zelto CLI");
  root.subcommands.push_back(command("run", "Start Zelto (default command)"));

  CommandSpec action = command("action", "Work with action commands");
  // Without this a bare `zelto action` would parse, and cli_from_arg_matches would turn it into a
  // run with an empty name.
  action.subcommand_required = true;
  action.subcommands.push_back(command("list", "Print all supported action names"));
  CommandSpec action_run = command("run", "Run one action by name and optional colon-style args");
  // A `many` entry has to be the last one, because it takes every word after its first value.
  action_run.positionals = {positional_arg("NAME", "Action name", true, false),
                            positional_arg("ARGS", "Additional action args", false, true)};
  action.subcommands.push_back(std::move(action_run));
  root.subcommands.push_back(std::move(action));

  CommandSpec config = command("config", "Read configuration values");
  // A bare `zelto config` would otherwise be converted to the path command.
  config.subcommand_required = true;
  CommandSpec show = command("show", "Show full config content");
  show.flags = {{"defaults", "Show bundled default config instead of active config"}};
  config.subcommands.push_back(std::move(show));
  CommandSpec get = command("get", "Get one config value by key");
  get.positionals = {positional_arg("KEY", "Config key (for example: shell.default)", true, false)};
  config.subcommands.push_back(std::move(get));
  config.subcommands.push_back(command("path", "Print path of the active config file"));
  root.subcommands.push_back(std::move(config));

  root.subcommands.push_back(
      command("mcp", "Serve MCP on stdin and stdout, for a coding agent in a Zelto terminal"));
  CommandSpec hook =
      command("hook",
              "Does nothing: the hooks an earlier Zelto wrote into coding agents' configs still "
              "run it, and an agent takes a failing hook for an error (ARCHITECTURE.md 3.2)");
  hook.hidden = true;
  hook.takes_rest_raw = true;
  // The parser stores the raw rest under the first positional's name, so a command with
  // takes_rest_raw needs at least one.
  hook.positionals = {positional_arg("REST", "", false, true)};
  root.subcommands.push_back(std::move(hook));
  return root;
}

// ---- Help and usage
// ------------------------------------------------------------------------------

std::string positional_usage(const PositionalSpec& p) {
  // ARGS gives `[ARGS]...` and the required NAME gives `<NAME>`; `many` wins over `required`.
  return p.many ? fmt::format("[{}]...", p.name)
                : (p.required ? fmt::format("<{}>", p.name) : fmt::format("[{}]", p.name));
}

// The chain runs from the root to the command described: zelto, action, run gives `zelto action
// run [OPTIONS] <NAME> [ARGS]...`.
std::string usage(const std::vector<const CommandSpec*>& chain) {
  std::string text;
  for (const auto* c : chain) {
    if (!text.empty()) text += ' ';
    text += c->name;
  }
  const CommandSpec& cmd = *chain.back();
  if (!cmd.takes_rest_raw) text += " [OPTIONS]";
  for (const auto& p : cmd.positionals) text += " " + positional_usage(p);
  if (!cmd.subcommands.empty()) text += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return text;
}

void append_table(std::string& out, const char* title,
                  const std::vector<std::pair<std::string, std::string>>& rows) {
  // Without rows the heading is left out as well.
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& [left, _] : rows) width = std::max(width, left.size());
  out += fmt::format("\n{}:\n", title);
  for (const auto& [left, right] : rows) {
    // The inner braces take the width. With `<NAME>` and `[ARGS]...` it is 9, so both descriptions
    // start after 2 + 9 + 2 = 13 characters.
    out += fmt::format("  {:<{}}  {}\n", left, width, right);
  }
}

std::string help_text(const std::vector<const CommandSpec*>& chain) {
  const CommandSpec& cmd = *chain.back();
  const bool is_root = chain.size() == 1;
  std::string out = fmt::format("{}\n\nUsage: {}\n", cmd.about, usage(chain));

  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& sub : cmd.subcommands) {
    if (!sub.hidden) commands.emplace_back(sub.name, sub.about);
  }
  // `help` is not in the grammar, since Parser::positional handles it before searching the
  // subcommands, so its row is added by hand.
  if (!cmd.subcommands.empty()) commands.emplace_back("help", kHelpAbout);
  append_table(out, "Commands", commands);

  std::vector<std::pair<std::string, std::string>> arguments;
  for (const auto& p : cmd.positionals) arguments.emplace_back(positional_usage(p), p.help);
  append_table(out, "Arguments", arguments);

  if (!cmd.takes_rest_raw) {
    std::vector<std::pair<std::string, std::string>> options;
    // The four spaces fill the place of `-h, ` in the rows below, which lines up the long names.
    for (const auto& f : cmd.flags) options.emplace_back("    --" + f.long_name, f.help);
    for (const auto& g : kGlobals) {
      if (g.hidden) continue;
      options.emplace_back(g.value_name ? fmt::format("    --{} <{}>", g.name, g.value_name)
                                        : fmt::format("    --{}", g.name),
                           g.help);
    }
    options.emplace_back("-h, --help", "Print help");
    // Matches the parser, which accepts version while no subcommand has been entered.
    if (is_root) options.emplace_back("-V, --version", "Print version");
    append_table(out, "Options", options);
  }
  return out;
}

// ---- Parsing
// -------------------------------------------------------------------------------------

class Parser {
 public:
  // Both the grammar and the arguments are referred to, not copied, and must outlive the parser.
  // The chain holds at least the root from here on, which current() relies on.
  Parser(const CommandSpec& root, std::span<const std::string> args) : args_(args) {
    chain_.push_back(&root);
  }

  std::expected<ArgMatches, ParserExit> run() {
    // Done for the whole list first, so it also covers words that are later stored raw or that
    // follow a `--help`.
    for (const auto& a : args_) {
      if (!utf8::is_valid(a)) {
        return error("invalid UTF-8 was detected in one or more arguments");
      }
    }
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      // Once a trailing list has its first value, later words go to it unread, even `--`. So
      // `action run x a --help` passes `--help` to the action, while `action run x --help` prints
      // help.
      if (rest_open_) {
        take_positional(word);
        continue;
      }
      // The first `--` is dropped and ends option parsing; a second one is an ordinary word.
      if (!only_positionals_ && word == "--") {
        only_positionals_ = true;
        continue;
      }
      // A lone `-` fails the size test and is treated as a positional.
      if (!only_positionals_ && word.size() > 1 && word[0] == '-') {
        auto result = option(word);
        if (!result) return std::unexpected(std::move(result.error()));
        continue;
      }
      auto result = positional(word);
      if (!result) return std::unexpected(std::move(result.error()));
    }
    const CommandSpec& cmd = current();
    // The current command is still the group itself, so no subcommand was given. The full help
    // goes to standard error with code 2.
    if (cmd.subcommand_required) {
      return std::unexpected(ParserExit{.code = 2, .text = help_text(chain_), .to_stderr = true});
    }
    // Begins at the entry the index stands on. A `many` entry does not advance the index, so the
    // lookup in values tells whether it was filled.
    for (std::size_t i = positional_index_; i < cmd.positionals.size(); ++i) {
      const auto& p = cmd.positionals[i];
      if (p.required && !matches_.values.contains(p.name)) {
        return error(fmt::format("the following required arguments were not provided:\n  {}",
                                 positional_usage(p)));
      }
    }
    // The member is moved out, so run() is good for one call.
    return std::move(matches_);
  }

 private:
  const CommandSpec& current() const { return *chain_.back(); }

  // Shows the usage of the innermost command entered when the error was found.
  std::unexpected<ParserExit> error(const std::string& message) const {
    return std::unexpected(ParserExit{
        .code = 2,
        .text = fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                            message, usage(chain_)),
        .to_stderr = true});
  }

  // The positional that takes the next value, if any.
  const PositionalSpec* open_positional() const {
    const auto& ps = current().positionals;
    return positional_index_ < ps.size() ? &ps[positional_index_] : nullptr;
  }

  // The index is not checked here: callers must first know that a positional is open. A list
  // leaves the index in place, so the following words land on the same entry.
  void take_positional(const std::string& word) {
    const PositionalSpec& p = current().positionals[positional_index_];
    matches_.values[p.name].push_back(word);
    if (p.many) {
      rest_open_ = true;
    } else {
      ++positional_index_;
    }
  }

  // Tries help and version first, then the global options, the current command's flags, and last
  // an open trailing list. A list value that looks like a known option therefore needs a `--`
  // before it if it comes first.
  std::expected<void, ParserExit> option(const std::string& word) {
    // Stays empty for a single-hyphen word other than `-h` and `-V`, which then matches no option.
    std::string name;
    std::optional<std::string> inline_value;
    if (word.starts_with("--")) {
      const auto eq = word.find('=');
      // Splits at the first equals sign: `--set=shell.default=fish` has it at 5, so the name is
      // the 3 characters `set` and the value `shell.default=fish`.
      name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) inline_value = word.substr(eq + 1);
    } else if (word == "-h") {
      name = "help";
    } else if (word == "-V") {
      name = "version";
    }
    const bool is_root = chain_.size() == 1;

    // Help returns at once, before later words are parsed or required arguments are checked. With
    // a value, as in `--help=x`, the word is not taken as help.
    if (name == "help" && !inline_value) {
      return std::unexpected(ParserExit{.code = 0, .text = help_text(chain_), .to_stderr = false});
    }
    if (name == "version" && is_root && !inline_value) {
      return std::unexpected(ParserExit{
          .code = 0, .text = fmt::format("{} {}\n", kProgram, ZELTO_VERSION), .to_stderr = false});
    }
    for (const auto& g : kGlobals) {
      if (name != g.name) continue;
      if (g.value_name == nullptr) return flag(word, inline_value, matches_.background);
      std::string value;
      if (inline_value) {
        value = *inline_value;
      } else if (next_ < args_.size()) {
        // Advances past the value, so run() does not parse it again.
        value = args_[next_++];
      } else {
        return error(fmt::format("a value is required for '--{} <{}>' but none was supplied",
                                 g.name, g.value_name));
      }
      // A second config is an error, while the values of set add up in command-line order.
      if (name == "config") {
        if (matches_.config) {
          return error(fmt::format("the argument '--config <path>' cannot be used multiple times"));
        }
        matches_.config = std::move(value);
      } else {
        matches_.set_values.push_back(std::move(value));
      }
      return {};
    }
    // Looks at the innermost command alone: `--defaults` is accepted after `config show` but not
    // between the two words.
    for (const auto& f : current().flags) {
      if (name != f.long_name) continue;
      // A local copy for flag() to test and set; the list of names is the lasting record and grows
      // after success.
      bool given = std::ranges::find(matches_.flags, f.long_name) != matches_.flags.end();
      auto result = flag(word, inline_value, given);
      if (result) matches_.flags.push_back(f.long_name);
      return result;
    }
    // Values of a trailing list may begin with a hyphen.
    if (const auto* p = open_positional(); p != nullptr && p->many) {
      take_positional(word);
      return {};
    }
    return error(fmt::format("unexpected argument '{}' found", word));
  }

  // `given` is read to refuse a repeat and then set, so for a global flag it is the field in
  // matches_ itself.
  std::expected<void, ParserExit> flag(const std::string& word,
                                       const std::optional<std::string>& inline_value,
                                       bool& given) {
    // Drops an attached value for the message: `--background=1` is reported as `--background`.
    const std::string name = word.substr(0, word.find('='));
    if (inline_value) {
      return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                               *inline_value, name));
    }
    if (given) return error(fmt::format("the argument '{}' cannot be used multiple times", name));
    given = true;
    return {};
  }

  std::expected<void, ParserExit> positional(const std::string& word) {
    const CommandSpec& cmd = current();
    // A command with subcommands takes no values of its own, so a word here names a subcommand or
    // is an error.
    if (!cmd.subcommands.empty()) {
      if (word == "help") return help_subcommand();
      for (const auto& sub : cmd.subcommands) {
        if (sub.name != word) continue;
        // Points into the parent's vector of subcommands, so the tree must not change while the
        // chain is in use.
        chain_.push_back(&sub);
        matches_.path.push_back(sub.name);
        // The index counts within one command and starts again for the new one.
        positional_index_ = 0;
        if (sub.takes_rest_raw) {
          // Creates the entry even when nothing follows. next_ is already past the command's name,
          // so the copy begins with the word after it, and moving it to the end stops the loop in
          // run().
          auto& rest = matches_.values[sub.positionals.front().name];
          rest.assign(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
          next_ = args_.size();
        }
        return {};
      }
      return error(fmt::format("unrecognized subcommand '{}'", word));
    }
    if (open_positional() != nullptr) {
      take_positional(word);
      return {};
    }
    return error(fmt::format("unexpected argument '{}' found", word));
  }

  // `help [COMMAND]...`: the help of the named subcommand, on standard output.
  std::expected<void, ParserExit> help_subcommand() {
    // Begins at the command entered so far, so `zelto action help run` and `zelto help action run`
    // both show the help of run. With no further word it is the current command's help.
    std::vector<const CommandSpec*> target = chain_;
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      const CommandSpec* found = nullptr;
      for (const auto& sub : target.back()->subcommands) {
        // Hidden commands are found too, so `zelto help hook` works although the table omits it.
        if (sub.name == word) found = &sub;
      }
      if (found == nullptr) {
        return std::unexpected(ParserExit{
            .code = 2,
            .text = fmt::format("error: unrecognized subcommand '{}'\n\nUsage: {}\n\nFor more "
                                "information, try '--help'.\n",
                                word, usage(target)),
            .to_stderr = true});
      }
      target.push_back(found);
    }
    return std::unexpected(ParserExit{.code = 0, .text = help_text(target), .to_stderr = false});
  }

  std::span<const std::string> args_;
  // The first word not yet consumed; the methods that take extra words move it on as well.
  std::size_t next_ = 0;
  std::vector<const CommandSpec*> chain_;
  std::size_t positional_index_ = 0;
  bool only_positionals_ = false;
  bool rest_open_ = false;
  ArgMatches matches_;
};

// An absent value and one given as empty text look the same to the caller. NAME and KEY are
// required, so the parser has already refused their absence.
std::string first_value(const ArgMatches& m, const std::string& name) {
  auto it = m.values.find(name);
  return it == m.values.end() || it->second.empty() ? std::string() : it->second.front();
}

std::vector<std::string> all_values(const ArgMatches& m, const std::string& name) {
  auto it = m.values.find(name);
  return it == m.values.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

const CommandSpec& build_cli_command() {
  // Built at the first call and kept, so pointers into the tree stay valid after parsing.
  static const CommandSpec grammar = make_grammar();
  return grammar;
}

std::expected<ArgMatches, ParserExit> get_matches(const CommandSpec& root,
                                                  std::span<const std::string> args) {
  return Parser(root, args).run();
}

// Expects matches that the parser accepted: the last branch under action stands for run and the
// one under config for path, with no check of the name.
Cli cli_from_arg_matches(const ArgMatches& m) {
  Cli cli;
  cli.config = m.config;
  cli.config_set_overrides = m.set_values;
  cli.background = m.background;
  // A bare `zelto` keeps the default command, with the global options already filled in.
  if (m.path.empty()) return cli;
  const std::string& top = m.path[0];
  const std::string sub = m.path.size() > 1 ? m.path[1] : std::string();
  if (top == "run") {
    cli.command = RunCommand{};
  } else if (top == "action") {
    if (sub == "list") {
      cli.command = ActionCmd{ActionList{}};
    } else {
      cli.command = ActionCmd{ActionRun{first_value(m, "NAME"), all_values(m, "ARGS")}};
    }
  } else if (top == "config") {
    if (sub == "show") {
      const bool defaults = std::ranges::find(m.flags, "defaults") != m.flags.end();
      cli.command = ConfigCmd{ConfigShow{defaults}};
    } else if (sub == "get") {
      cli.command = ConfigCmd{ConfigGet{first_value(m, "KEY")}};
    } else {
      cli.command = ConfigCmd{ConfigPath{}};
    }
  } else if (top == "mcp") {
    cli.command = McpCommand{};
  } else if (top == "hook") {
    cli.command = HookCommand{all_values(m, "REST")};
  }
  return cli;
}

// The error side also carries help and version, so the caller has to go by its exit code and
// stream.
std::expected<Cli, ParserExit> parse_cli(std::span<const std::string> args) {
  auto matches = get_matches(build_cli_command(), args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return cli_from_arg_matches(*matches);
}

}  // namespace zelto::cli
