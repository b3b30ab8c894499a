#pragma once
// Runs a command-line program the front end names (a coding agent's own tool, say), hidden, with
// its standard streams on /dev/null, and tells whether it was found and how it ended. The program
// is looked up in the login PATH read afresh at every call; a run that takes longer than its limit
// is ended with every process of its session.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/dispatcher/dispatcher.h"

namespace zelto::commands {

struct AgentProgramRun {
  bool found = false;
  std::optional<int> exit_code;  // none: not found, not started, ended at the limit, unreadable
  friend bool operator==(const AgentProgramRun&, const AgentProgramRun&) = default;
};

inline constexpr std::chrono::seconds kAgentProgramLimit{30};
inline constexpr std::chrono::milliseconds kAgentProgramPoll{25};

// {"found": ..., "exitCode": ... or null}
nlohmann::json agent_program_run_json(const AgentProgramRun& run);

// HOME when it is set, else TMPDIR, else /tmp.
std::filesystem::path home_or_temp_folder();

// The program's full path and the PATH text it was found in. A name with a "/" is taken as it is
// (a relative one against home_or_temp_folder); a bare name is sought in PATH's folders in order.
// PATHEXT's extensions (";"-separated, each starting with ".") are tried after the name itself,
// unless the name already ends in one of them (ASCII case ignored). Only a regular file with
// execute permission counts.
std::optional<std::pair<std::filesystem::path, std::string>> find_program_on_path(
    const std::string& program, const std::optional<std::string>& path);

AgentProgramRun run_agent_program_blocking(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit = kAgentProgramLimit);

}  // namespace zelto::commands
