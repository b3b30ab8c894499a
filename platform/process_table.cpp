/*
 * Builds process rows from /proc in two steps: the stat file gives identity and state, then
 * further files add folder, memory and run time. The brief lookup stops after the first step. The
 * start time in a row lets the kill recognise the same process later.
 */
#include "platform/process_table.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/process.h"

namespace zelto::platform {
namespace {

int pidfd_open_(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Gives 0 when the file cannot be read, which leaves run times at 0.
double uptime_seconds() {
  std::ifstream in("/proc/uptime");
  double up = 0;
  in >> up;
  return up;
}

std::optional<ProcessInfo> from_stat(std::uint32_t pid) {
  auto stat = read_process_stat(pid);
  if (!stat) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  if (stat->parent_pid != 0) info.parent_pid = stat->parent_pid;
  info.start_ticks = stat->start_ticks;
  info.name = stat->name;
  info.state = stat->state;
  return info;
}

void fill_details(ProcessInfo& info, double uptime, long ticks_per_second, long page_size) {
  const std::string base = "/proc/" + std::to_string(info.pid);
  std::error_code ec;
  // The error_code form keeps an unreadable link from throwing; the folder then stays empty.
  auto cwd = std::filesystem::read_symlink(base + "/cwd", ec);
  if (!ec) info.working_dir = cwd.string();
  std::ifstream statm(base + "/statm");
  std::uint64_t size = 0, resident = 0;
  // statm counts pages: 500 resident pages of 4096 bytes give 2,048,000.
  if (statm >> size >> resident)
    info.memory_bytes = resident * static_cast<std::uint64_t>(page_size);
  if (ticks_per_second > 0) {
    double started = static_cast<double>(info.start_ticks) / static_cast<double>(ticks_per_second);
    // Start tick 12345 at 100 per second is 123.45 s; with uptime 200 the result is 76. The test
    // keeps a negative difference out of the unsigned cast.
    if (uptime > started) info.run_time_seconds = static_cast<std::uint64_t>(uptime - started);
  }
}

}  // namespace

std::vector<ProcessInfo> read_process_table() {
  const double uptime = uptime_seconds();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<ProcessInfo> out;
  for (auto pid : list_process_ids()) {
    auto info = from_stat(pid);
    // The process ended between the listing and this read.
    if (!info) continue;
    fill_details(*info, uptime, ticks, page);
    out.push_back(std::move(*info));
  }
  return out;
}

std::optional<ProcessInfo> read_process_brief(std::uint32_t pid) {
  return from_stat(pid);
}

void kill_if_same(std::uint32_t pid, std::uint64_t start_ticks) {
  // The pidfd pins the process, so the start-time check and the signal concern the same one.
  int fd = pidfd_open_(static_cast<pid_t>(pid));
  if (fd < 0) return;
  auto stat = read_process_stat(pid);
  if (stat && stat->start_ticks == start_ticks) {
    ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  }
  ::close(fd);
}

}  // namespace zelto::platform
