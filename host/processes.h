#pragma once
// The processes under a terminal's shell: the tree a client looks at, and stopping one process
// with its descendants or everything under the shell.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "host/wire_responses.h"
#include "platform/process_table.h"

namespace zelto::host {

using ProcessTable = std::vector<platform::ProcessInfo>;

ProcessStatus process_status_of(char state);
ProcessDetails process_details(const platform::ProcessInfo& info);

// The descendants of `root`, breadth first, children of each process ordered by (start time, id).
// A process that started before its listed parent is not its child (the parent id was reused).
std::vector<std::uint32_t> descendants(const ProcessTable& table, std::uint32_t root);

// A process as it was seen: the start time tells it apart from a later process with the same id.
struct ProcessTarget {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;
  friend bool operator==(const ProcessTarget&, const ProcessTarget&) = default;
};

using KillTarget = std::function<void(const ProcessTarget&)>;

// Kills the targets still running, then checks every 100 ms for up to one second whether any
// remains; returns those still running. `kill` is the real kill unless a caller says otherwise.
std::vector<ProcessTarget> terminate_targets(std::vector<ProcessTarget> targets,
                                             const KillTarget& kill = {});

// The request handlers' work once the shell's process id is known.
std::expected<ProcessTreeSnapshot, HostError> process_tree_of(std::uint32_t shell_pid);
std::expected<void, HostError> terminate_process_under(std::uint32_t shell_pid, std::uint32_t pid);
std::expected<void, HostError> terminate_foreground_job_of(const std::string& terminal_id,
                                                           std::uint32_t shell_pid);

// "The shell of {} has no process id".
HostError shell_without_process_id(const std::string& terminal_id);

}  // namespace zelto::host
