/*
 * Feeds whole command lines to parse_cli and checks either the resulting Cli or the ParserExit
 * that takes its place. Rejected lines and groups without a subcommand must give code 2 on
 * standard error, while help and version give code 0 on standard output. Values of --set are
 * handled in two stages: the parser only collects them in order, and the override helpers tested
 * at the end trim, split and reject them. A malformed value is therefore no parse error.
 */
#include "src/cli/cli.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cli/set_overrides.h"

namespace zelto::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// parse_cli takes a span, which only views its words. The vector parameter owns them for the
// length of the call and lets tests pass braced lists.
std::expected<Cli, ParserExit> parse(std::vector<std::string> args) {
  return parse_cli(args);
}

// A rejected line is recorded as a failure together with the parser's text, and an empty Cli is
// returned so that the function still has a result.
Cli parse_ok(std::vector<std::string> args) {
  auto cli = parse(args);
  EXPECT_TRUE(cli.has_value()) << (cli ? "" : cli.error().text);
  return cli.value_or(Cli{});
}

// Three placements of the same options must give the same Cli. In `--set=b=2` only the first `=`
// separates the option from its value, which leaves `b=2`, and the overrides keep their order even
// when they are given at different subcommand levels.
TEST(CliGrammar, GlobalOptionsAreTakenBeforeAndAfterASubcommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--config", "/c", "--set", "a=1", "--background", "config", "get", "k", "--set=b=2"},
           {"config", "--set", "a=1", "get", "--config=/c", "k", "--background", "--set", "b=2"},
           {"config", "get", "k", "--background", "--set", "a=1", "--config", "/c", "--set",
            "b=2"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Cli cli = parse_ok(args);
    EXPECT_EQ(cli.config, "/c");
    EXPECT_THAT(cli.config_set_overrides, ElementsAre("a=1", "b=2"));
    EXPECT_TRUE(cli.background);
    ASSERT_TRUE(cli.command.has_value());
    const auto& config = std::get<ConfigCmd>(*cli.command);
    EXPECT_EQ(std::get<ConfigGet>(config.command).key, "k");
  }
}

TEST(CliGrammar, SubcommandsAndTheirValues) {
  // No words at all leaves `command` empty instead of filling in RunCommand, so a caller can tell
  // a bare start from an explicit `run`.
  EXPECT_FALSE(parse_ok({}).command.has_value());
  EXPECT_TRUE(std::holds_alternative<RunCommand>(*parse_ok({"run"}).command));
  EXPECT_TRUE(std::holds_alternative<McpCommand>(*parse_ok({"mcp"}).command));
  EXPECT_TRUE(std::holds_alternative<ActionList>(
      std::get<ActionCmd>(*parse_ok({"action", "list"}).command).command));
  EXPECT_TRUE(std::holds_alternative<ConfigPath>(
      std::get<ConfigCmd>(*parse_ok({"config", "path"}).command).command));
  EXPECT_FALSE(
      std::get<ConfigShow>(std::get<ConfigCmd>(*parse_ok({"config", "show"}).command).command)
          .defaults);
  EXPECT_TRUE(std::get<ConfigShow>(
                  std::get<ConfigCmd>(*parse_ok({"config", "show", "--defaults"}).command).command)
                  .defaults);
}

// The action's name does not begin the arguments; the first word after it that is not a known
// option does. Here that is `hello`, so even `--help` and `-V` behind it are plain arguments.
TEST(CliGrammar, ActionArgumentsSwallowHyphenWordsOnceBegun) {
  const auto run_of = [](std::vector<std::string> args) {
    return std::get<ActionRun>(std::get<ActionCmd>(*parse_ok(args).command).command);
  };
  auto run = run_of({"action", "run", "send_text", "hello", "--set", "x", "--help", "-V"});
  EXPECT_EQ(run.name, "send_text");
  EXPECT_THAT(run.args, ElementsAre("hello", "--set", "x", "--help", "-V"));

  // Before the arguments begin, a global option is still an option and an unknown hyphen word
  // is the first argument.
  const Cli cli = parse_ok({"action", "run", "new_tab", "--set", "a=1", "-x", "--config", "c"});
  EXPECT_THAT(cli.config_set_overrides, ElementsAre("a=1"));
  run = std::get<ActionRun>(std::get<ActionCmd>(*cli.command).command);
  // `--set a=1` was still taken as an option because no argument had begun. `-x` then begins them,
  // so `--config c` behind it is no longer an option.
  EXPECT_THAT(run.args, ElementsAre("-x", "--config", "c"));

  EXPECT_THAT(run_of({"action", "run", "copy"}).args, IsEmpty());
  // `--` itself is dropped and makes the next word a value, which allows a name that starts with
  // hyphens.
  EXPECT_EQ(run_of({"action", "run", "--", "--odd"}).name, "--odd");
}

// Unlike the arguments of an action, the words after `hook` include a leading option and `--`
// itself. The `=1` before `hook` is collected although its key is empty, because the parser does
// not look inside override values.
TEST(CliGrammar, HookTakesEveryFollowingWordAsIs) {
  const Cli cli = parse_ok({"--set", "=1", "hook", "--set", "=2", "--help", "--", "x"});
  EXPECT_THAT(std::get<HookCommand>(*cli.command).rest,
              ElementsAre("--set", "=2", "--help", "--", "x"));
  EXPECT_THAT(cli.config_set_overrides, ElementsAre("=1"));
}

TEST(CliGrammar, RejectedCommandLinesExitWithTwoOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Repeats are counted over the whole line and not per level, so `--background run --background`
  // is rejected; --set alone may be repeated. `run -V` fails because the version flag belongs to
  // the top level only.
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
      {{"--config", "a", "git-credential"}, "unrecognized subcommand 'git-credential'"},
      {{"--nope"}, "unexpected argument '--nope' found"},
      {{"run", "extra"}, "unexpected argument 'extra' found"},
      {{"action", "run"}, "<NAME>"},
      {{"config", "get"}, "<KEY>"},
      {{"config", "get", "a", "b"}, "unexpected argument 'b' found"},
      {{"--background=yes"}, "unexpected value 'yes' for '--background'"},
      {{"--background", "run", "--background"}, "'--background' cannot be used multiple times"},
      {{"--config", "a", "run", "--config", "b"},
       "'--config <path>' cannot be used multiple times"},
      {{"config", "show", "--defaults", "--defaults"},
       "'--defaults' cannot be used multiple times"},
      {{"config", "path", "--defaults"}, "unexpected argument '--defaults' found"},
      {{"--set"}, "a value is required for '--set <k=v>'"},
      {{"run", "-V"}, "unexpected argument '-V' found"},
      {{"run", std::string("\xff")}, "invalid UTF-8"},
      {{"help", "nope"}, "unrecognized subcommand 'nope'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto result = parse(c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 2);
    EXPECT_TRUE(result.error().to_stderr);
    EXPECT_THAT(result.error().text, HasSubstr(c.message));
    EXPECT_THAT(result.error().text, HasSubstr("Usage: zelto"));
  }
}

// The text is the group's help, but the exit is that of an error: code 2 on standard error, where
// an explicit `--help` gives 0 on standard output.
TEST(CliGrammar, MissingSubcommandPrintsThatCommandsHelpAsAnError) {
  for (const std::string group : {"action", "config"}) {
    auto result = parse({group});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 2);
    EXPECT_TRUE(result.error().to_stderr);
    EXPECT_THAT(result.error().text,
                HasSubstr(fmt::format("Usage: zelto {} [OPTIONS] <COMMAND>", group)));
  }
  EXPECT_THAT(parse({"action"}).error().text,
              HasSubstr("Run one action by name and optional colon-style args"));
  EXPECT_THAT(parse({"config"}).error().text, HasSubstr("Print path of the active config file"));
}

TEST(CliGrammar, HelpAndVersionGoToStandardOutputWithZero) {
  struct Case {
    std::vector<std::string> args;
    // The first line is the description of the command the help belongs to, so it shows that the
    // right level was chosen.
    std::string first_line;
    std::vector<std::string> holds;
  };
  // Help is reached in three ways: a flag after the command, `help` before a path of commands, and
  // `help` inside a group as in `config help show`. In `action run x --help` the name is given but
  // no argument has begun, so the flag still counts as an option.
  const std::vector<Case> cases = {
      {{"--help"},
       "Zelto CLI",
       {"Usage: zelto [OPTIONS] [COMMAND]", "Start Zelto (default command)",
        "Work with action commands", "Read configuration values",
        "Serve MCP on stdin and stdout, for a coding agent in a Zelto terminal",
        "--config <path>  Use config file from a custom path for this process",
        "--set <k=v>      Override config values for this process only. Format: key=value",
        "-V, --version", "help"}},
      {{"-h"}, "Zelto CLI", {}},
      {{"help"}, "Zelto CLI", {}},
      {{"action", "--help"}, "Work with action commands", {"Print all supported action names"}},
      {{"help", "action", "run"},
       "Run one action by name and optional colon-style args",
       {"Usage: zelto action run [OPTIONS] <NAME> [ARGS]...", "<NAME>     Action name",
        "[ARGS]...  Additional action args"}},
      {{"action", "run", "x", "--help"},
       "Run one action by name and optional colon-style args",
       {}},
      {{"config", "help", "show"},
       "Show full config content",
       {"--defaults       Show bundled default config instead of active config"}},
      {{"config", "get", "-h"},
       "Get one config value by key",
       {"<KEY>  Config key (for example: shell.default)"}},
      {{"config", "path", "--help"}, "Print path of the active config file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto result = parse(c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 0);
    EXPECT_FALSE(result.error().to_stderr);
    EXPECT_EQ(result.error().text.substr(0, result.error().text.find('\n')), c.first_line);
    for (const auto& h : c.holds) EXPECT_THAT(result.error().text, HasSubstr(h));
    // Hidden from every help text.
    EXPECT_THAT(result.error().text, Not(HasSubstr("background")));
    EXPECT_THAT(result.error().text, Not(HasSubstr("hook")));
    // The rows for the top level have a single word, so more than one word means the help of a
    // subcommand, which must not offer the version flag.
    if (c.args.size() > 1) {
      EXPECT_THAT(result.error().text, Not(HasSubstr("--version")));
    }
  }
  for (const std::string flag : {"-V", "--version"}) {
    // The option in front shows that the version flag need not be the first word.
    auto result = parse({"--set", "a=1", flag});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, 0);
    EXPECT_EQ(result.error().text, "zelto 0.5.1\n");
  }
}

TEST(SetOverrides, ValuesAreTrimmedKeptInOrderAndJoined) {
  struct Case {
    std::vector<std::string> values;
    std::string text;
  };
  // Trimming covers Unicode spaces such as the no-break and ideographic ones, not just ASCII. The
  // cut is at the first `=`, so `a==b` has the value `=b`. A repeated key stays in the list twice,
  // with `a=1` and `a=3` both kept.
  const std::vector<Case> cases = {
      {{}, ""},
      {{" font.size = 18 "}, "font.size=18"},
      {{"a==b"}, "a==b"},
      {{"a="}, "a="},
      {{"\u00a0k\u3000=\tv\u2003"}, "k=v"},
      {{"a=1", "b=2", "a=3"}, "a=1\nb=2\na=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    EXPECT_EQ(join_set_overrides(c.values), c.text);
  }
  // Spaces go from both ends and from around the first `=` only, so the value `a = b` keeps its
  // inner ones.
  auto pairs = parse_set_arguments({"x = a = b"});
  ASSERT_TRUE(pairs.has_value());
  EXPECT_THAT(*pairs, ElementsAre(std::pair<std::string, std::string>{"x", "a = b"}));
}

// One bad value fails the whole join, even after a good `ok=1`, and only the first bad one is
// reported. The message quotes the value untrimmed, as in `  =1`, so that users recognise what
// they typed.
TEST(SetOverrides, TheFirstMalformedValueFailsWithTheValueUnchanged) {
  EXPECT_EQ(join_set_overrides({"ok=1", "novalue", "=also bad"}).error(),
            "Invalid --set value 'novalue'. Expected format: key=value");
  EXPECT_EQ(join_set_overrides({"  =1"}).error(),
            "Invalid --set value '  =1'. Key must not be empty");
  EXPECT_EQ(join_set_overrides({"=1"}).error(), "Invalid --set value '=1'. Key must not be empty");
  EXPECT_FALSE(split_at_equals("abc").has_value());
  EXPECT_EQ(split_at_equals("a=b=c")->second, "b=c");
}

}  // namespace
}  // namespace zelto::cli
