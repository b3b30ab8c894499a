#pragma once
// The process table with the details a terminal's process view shows, and a kill that reaches only
// the very process that was seen (same id and start time).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelto::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;  // none for processes without a parent (pid 1, 2)
  std::uint64_t start_ticks = 0;            // clock ticks after boot
  std::string name;
  std::optional<std::string> working_dir;
  char state = '?';  // R, S, D, I, T, t, Z, X, ...
  std::uint64_t run_time_seconds = 0;
  std::uint64_t memory_bytes = 0;  // resident set

  bool gone() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// Every process readable in /proc now, in no particular order. Processes that end while the table
// is read are left out.
std::vector<ProcessInfo> read_process_table();

// The process with this id, when one exists and started at `start_ticks`; its working folder,
// run time and memory are not read.
std::optional<ProcessInfo> read_process_brief(std::uint32_t pid);

// Sends SIGKILL to `pid` only while it is the process that started at `start_ticks`; a reused id
// is left alone. A process that is already gone counts as done.
void kill_if_same(std::uint32_t pid, std::uint64_t start_ticks);

}  // namespace zelto::platform
