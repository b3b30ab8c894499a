/*
 * Looks a program up in a PATH text, starts it in a session of its own and polls it until it exits
 * or its time is over. The lookup builds candidates folder by folder and the first executable file
 * wins; the run is then given the very PATH the lookup used. The result keeps a program that was
 * not found apart from one that was found but gave no exit code. The calling thread is blocked for
 * the whole run.
 */
#include "src/commands/agent_programs.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "host/login_environment.h"
#include "platform/process.h"
#include "platform/session_process.h"

namespace zelto::commands {

namespace {

// An empty variable counts as unset, so callers fall through to their next choice.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers drop the empty ones themselves.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> path_extensions() {
  std::vector<std::string> extensions;
  if (auto pathext = env("PATHEXT")) {
    for (auto& entry : split(*pathext, ';')) {
      if (!entry.empty() && entry.front() == '.') extensions.push_back(std::move(entry));
    }
  }
  return extensions;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The name itself, then with each extension, unless it ends in one already.
std::optional<std::filesystem::path> first_runnable(const std::filesystem::path& base,
                                                    const std::vector<std::string>& extensions) {
  // With ".exe" listed, "tool.EXE" is tried only as it stands, while "tool.v2" is also tried as
  // "tool.v2.exe".
  auto extension = base.extension().string();
  bool has_listed = !extension.empty() &&
                    std::any_of(extensions.begin(), extensions.end(),
                                [&](const std::string& e) { return iequals(e, extension); });
  if (platform::is_executable_file(base)) return base;
  if (has_listed) return std::nullopt;
  for (const auto& e : extensions) {
    // Appended to the whole name; replacing the extension would turn "tool.v2" into "tool.exe".
    std::filesystem::path candidate = base.string() + e;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json agent_program_run_json(const AgentProgramRun& run) {
  nlohmann::json out = nlohmann::json::object();
  out["found"] = run.found;
  out["exitCode"] = run.exit_code ? nlohmann::json(*run.exit_code) : nlohmann::json(nullptr);
  return out;
}

std::filesystem::path home_or_temp_folder() {
  if (auto home = env("HOME")) return *home;
  if (auto tmp = env("TMPDIR")) return *tmp;
  return "/tmp";
}

std::optional<std::pair<std::filesystem::path, std::string>> find_program_on_path(
    const std::string& program, const std::optional<std::string>& path) {
  // Without a PATH even a name with a "/" is not found, because the result has to carry a PATH
  // text for the run.
  if (!path || program.empty()) return std::nullopt;
  auto extensions = path_extensions();
  if (program.find('/') != std::string::npos) {
    std::filesystem::path named(program);
    if (named.is_relative()) named = home_or_temp_folder() / named;
    if (auto found = first_runnable(named, extensions)) return std::pair{*found, *path};
    return std::nullopt;
  }
  for (const auto& folder : split(*path, ':')) {
    // Shells read an empty PATH entry as the current folder; here it is skipped.
    if (folder.empty()) continue;
    if (auto found = first_runnable(std::filesystem::path(folder) / program, extensions))
      return std::pair{*found, *path};
  }
  return std::nullopt;
}

AgentProgramRun run_agent_program_blocking(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit) {
  auto found = find_program_on_path(program, host::login_path());
  if (!found) return {};

  platform::Command command;
  command.program = found->first.string();
  command.args = args;
  // The child gets this process's environment with only PATH replaced, so it looks for its own
  // helpers where it was itself looked up.
  command.env = platform::environment_map();
  command.env["PATH"] = found->second;
  command.working_dir = home_or_temp_folder();
  auto started = platform::spawn_in_session(command);
  if (!started) return {true, std::nullopt};

  AgentProgramRun run{true, std::nullopt};
  // The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto state = started->child.try_wait();
    // Two layers: the outer one fails when the state cannot be read, the inner one is empty while
    // the program still runs.
    if (state && *state) {
      run.exit_code = **state;
      return run;
    }
    // Checked after the state, so a program that ended during the last sleep still reports its
    // exit code even if the deadline has passed meanwhile.
    if (!state || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kAgentProgramPoll);
  }
  // At the limit (or unreadable): the program and everything of its session go.
  (void)platform::kill_session(started->session);
  (void)started->child.kill();
  (void)started->child.wait();
  return run;
}

}  // namespace zelto::commands
