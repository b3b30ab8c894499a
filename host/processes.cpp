/*
 * Answers questions about the processes under a terminal's shell from a single reading of the
 * process table per request, and ends some or all of them. The walk over parent ids yields process
 * ids; these become either details for a client or kill targets that pair each id with its start
 * time from that same reading. Killing then turns to live reads, so a target that ended or whose
 * id was taken over drops out by itself. Nothing is kept between calls.
 */
#include "host/processes.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <unordered_map>

namespace zelto::host {
namespace {

using Clock = std::chrono::steady_clock;

// The pointer leads into the table itself, so it holds only while the table lives and is not
// changed. Null means the id was not in that reading, whatever runs now.
const platform::ProcessInfo* find(const ProcessTable& table, std::uint32_t pid) {
  for (const auto& p : table) {
    if (p.pid == pid) return &p;
  }
  return nullptr;
}

// Reads the process afresh instead of trusting the table. Matching start ticks are what prove that
// the id still belongs to the same process.
bool still_running(const ProcessTarget& t) {
  auto now = platform::read_process_brief(t.pid);
  return now && now->start_ticks == t.start_ticks && !now->gone();
}

std::vector<ProcessTarget> running_of(const std::vector<ProcessTarget>& targets) {
  std::vector<ProcessTarget> out;
  for (const auto& t : targets) {
    if (still_running(t)) out.push_back(t);
  }
  return out;
}

// Ids absent from the table are dropped without an error. Taking the start time from the table,
// not from a new read, is what lets a later check notice that an id changed hands in between.
std::vector<ProcessTarget> targets_of(const ProcessTable& table,
                                      const std::vector<std::uint32_t>& pids) {
  std::vector<ProcessTarget> out;
  for (auto pid : pids) {
    if (const auto* p = find(table, pid)) out.push_back({p->pid, p->start_ticks});
  }
  return out;
}

}  // namespace

// Uninterruptible waits (D) count as sleeping and a tracer's stop (t) as stopped. An unlisted
// letter becomes Other, so a new kernel state cannot make a request fail.
ProcessStatus process_status_of(char state) {
  switch (state) {
    case 'R':
      return ProcessStatus::Running;
    case 'S':
    case 'D':
      return ProcessStatus::Sleeping;
    case 'I':
      return ProcessStatus::Idle;
    case 'T':
    case 't':
      return ProcessStatus::Stopped;
    case 'Z':
      return ProcessStatus::Zombie;
    case 'X':
    case 'x':
      return ProcessStatus::Dead;
    default:
      return ProcessStatus::Other;
  }
}

// The values are matched to the fields by position: reordering the fields of ProcessDetails means
// reordering them here too.
ProcessDetails process_details(const platform::ProcessInfo& info) {
  return ProcessDetails{info.pid,
                        info.parent_pid,
                        info.name,
                        info.working_dir,
                        process_status_of(info.state),
                        info.run_time_seconds,
                        info.memory_bytes};
}

std::vector<std::uint32_t> descendants(const ProcessTable& table, std::uint32_t root) {
  std::vector<std::uint32_t> result;
  std::deque<std::uint32_t> queue{root};
  while (!queue.empty()) {
    const auto parent = queue.front();
    queue.pop_front();
    const auto* entry = find(table, parent);
    std::vector<const platform::ProcessInfo*> children;
    for (const auto& p : table) {
      if (p.parent_pid != parent || p.pid == parent) continue;
      // Equal start times pass, since a child can be started within the same tick as its parent. A
      // skipped process is not queued either, so whatever hangs below it stays out as well.
      if (entry && p.start_ticks < entry->start_ticks) continue;
      // A process seen twice would loop the walk; the table holds each id once.
      if (std::find(result.begin(), result.end(), p.pid) != result.end() || p.pid == root) continue;
      children.push_back(&p);
    }
    // Sorts the children of one parent only; the whole result is not in start order. The id breaks
    // ties, so the outcome does not depend on the table's order.
    std::sort(children.begin(), children.end(), [](const auto* a, const auto* b) {
      return std::pair(a->start_ticks, a->pid) < std::pair(b->start_ticks, b->pid);
    });
    for (const auto* c : children) {
      result.push_back(c->pid);
      queue.push_back(c->pid);
    }
  }
  return result;
}

std::vector<ProcessTarget> terminate_targets(std::vector<ProcessTarget> targets,
                                             const KillTarget& kill) {
  auto living = running_of(targets);
  for (const auto& t : living) {
    if (kill) {
      kill(t);
    } else {
      platform::kill_if_same(t.pid, t.start_ticks);
    }
  }
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (true) {
    living = running_of(living);
    // The check comes before the sleep: targets that are already gone cost no wait, and even a
    // late pass looks once more before reporting survivors. Each pass looks only at those the
    // previous one found running.
    if (living.empty() || Clock::now() >= deadline) return living;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

HostError shell_without_process_id(const std::string& terminal_id) {
  return HostError{HostErrorCode::processNotFound,
                   fmt::format("The shell of {} has no process id", terminal_id)};
}

std::expected<ProcessTreeSnapshot, HostError> process_tree_of(std::uint32_t shell_pid) {
  const auto table = platform::read_process_table();
  const auto* shell = find(table, shell_pid);
  if (!shell) {
    return std::unexpected(HostError{HostErrorCode::processNotFound,
                                     fmt::format("No process runs under the id {}", shell_pid)});
  }
  ProcessTreeSnapshot snapshot{shell_pid, process_details(*shell), {}};
  for (auto pid : descendants(table, shell_pid)) {
    if (const auto* p = find(table, pid)) snapshot.descendants.push_back(process_details(*p));
  }
  return snapshot;
}

std::expected<void, HostError> terminate_process_under(std::uint32_t shell_pid, std::uint32_t pid) {
  const auto table = platform::read_process_table();
  const auto under = descendants(table, shell_pid);
  // The walk leaves out its root, so asking to end the shell itself is refused here too.
  if (std::find(under.begin(), under.end(), pid) == under.end()) {
    return std::unexpected(
        HostError{HostErrorCode::notInTerminalTree,
                  fmt::format("Process {} does not run under this terminal's shell", pid)});
  }
  // The chosen process stands first and is killed before its descendants. Both walks use the same
  // table, so the subtree fits the check above.
  std::vector<std::uint32_t> pids{pid};
  for (auto d : descendants(table, pid)) pids.push_back(d);
  auto survivors = terminate_targets(targets_of(table, pids));
  if (!survivors.empty()) {
    return std::unexpected(
        HostError{HostErrorCode::processesSurvived,
                  fmt::format("Could not terminate process {}: {} process(es) still running", pid,
                              survivors.size())});
  }
  return {};
}

std::expected<void, HostError> terminate_foreground_job_of(const std::string& terminal_id,
                                                           std::uint32_t shell_pid) {
  const auto table = platform::read_process_table();
  // With nothing under the shell the target list is empty, and the call succeeds without waiting.
  auto survivors = terminate_targets(targets_of(table, descendants(table, shell_pid)));
  if (!survivors.empty()) {
    return std::unexpected(HostError{
        HostErrorCode::processesSurvived,
        fmt::format(
            "Could not terminate the processes of terminal {}: {} process(es) still running",
            terminal_id, survivors.size())});
  }
  return {};
}

}  // namespace zelto::host
