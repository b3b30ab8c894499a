#pragma once
// The modes of the executable other than the application itself. Each one that a later part of the
// program completes sits behind a function of its own here.
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/cli/app_asker.h"
#include "src/cli/cli.h"

namespace zelto::cli {

// The application is to start with the parsed command line (or hand it to a running instance).
struct StartApplication {};
// A mode either ends the process with an exit code or starts the application.
using ModeOutcome = std::variant<int, StartApplication>;

// `zelto action list`: every row of the action table as "name<TAB>description".
int print_action_table(std::ostream& out);

// `zelto action run NAME [ARGS]...`: asks the window that owns the caller's terminal to run the
// action within 10 s; starts the application when no host could be reached or the caller runs in no
// terminal of ours, for a name of the action table.
ModeOutcome run_action_command(const ActionRun& action, AppAsker& asker, std::ostream& out,
                               std::ostream& err);

// git's credential helper: serves one request from `in` on `out`. Gives the exit code (always 0).
int git_credential_mode(std::string_view operation, std::istream& in, std::ostream& out);
// git's attribute lines up to the first empty one: CR before LF dropped, split at the first "=",
// lines without "=" skipped, a later key replacing an earlier one.
std::map<std::string, std::string> parse_credential_attributes(std::string_view input);
// What git reads for the reply: the two lines of a credential that fits its line protocol,
// "quit=1" for quit, otherwise nothing.
std::string credential_answer_text(const relayed::Reply& reply);

// The askpass program of commands the application runs: asks the prompt session for a line of text
// and prints it. Gives the exit code (0 answered, 1 anything else; nothing on standard error).
int run_askpass(const std::string& session, const std::vector<std::string>& args, AppAsker& asker,
                std::ostream& out);

// The agent tool server on `in` and `out`, one JSON-RPC message a line, until input ends.
void run_mcp_server(std::istream& in, std::ostream& out);

}  // namespace zelto::cli
