#include "host/session_watchdog.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <map>

#include "platform/broken_pipe.h"
#include "platform/exit_signals.h"
#include "platform/log.h"

namespace zelto::host {
namespace {

auto logger() {
  static auto l = log::target("host::watchdog");
  return l;
}

constexpr std::string_view kExitLine = "exit";
constexpr std::string_view kSessionWord = "session ";

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

void SessionWatchdog::attach(platform::PipeEnd pipe) {
  std::lock_guard lock(mutex_);
  if (stood_down_) return;
  pipe_.emplace(std::move(pipe));
  std::string earlier = std::exchange(pending_, {});
  if (!earlier.empty()) send(earlier);
}

void SessionWatchdog::session_started(std::uint32_t leader) {
  // The start time tells the watchdog later whether the id still names this session's leader.
  auto stat = platform::read_process_stat(leader);
  if (!stat) return;  // already gone and reaped: nothing of its session can be left to end
  const std::string line = fmt::format("{}{} {}\n", kSessionWord, leader, stat->start_ticks);
  std::lock_guard lock(mutex_);
  if (stood_down_ || broken_) return;
  if (!pipe_) {
    pending_ += line;
    return;
  }
  send(line);
}

void SessionWatchdog::stand_down() {
  std::lock_guard lock(mutex_);
  if (stood_down_) return;
  stood_down_ = true;
  if (pipe_ && !broken_) send(std::string(kExitLine) + "\n");
  pipe_.reset();
}

void SessionWatchdog::send(const std::string& line) {
  // Called with the lock held. A watchdog that is gone must not take the application with it.
  std::expected<void, platform::OsError> written;
  platform::without_broken_pipe_signal([&] { written = pipe_->write_all(line); });
  if (!written) {
    // Kept open all the same: were the watchdog still there, a closed pipe would tell it that the
    // application is gone.
    logger()->warn("the session watchdog could not be told: {}", written.error().text());
    broken_ = true;
  }
}

std::expected<void, std::string> start_session_watchdog(SessionWatchdog& watchdog,
                                                        const std::filesystem::path& executable) {
  platform::Command command;
  command.program = executable.string();
  command.args = {std::string(kSessionWatchdogMode)};
  command.working_dir = "/";  // holds no folder of the user's busy
  auto started = platform::spawn_fed(command, "the session watchdog could not be started");
  if (!started) return std::unexpected(started.error().text());
  watchdog.attach(std::move(started->input));
  logger()->debug("session watchdog pid={} started", started->pid);
  return {};
}

int run_session_watchdog(platform::PipeEnd input) {
  // It lives as long as its pipe: the hang-up or interrupt of a terminal it was started from
  // does not end it.
  platform::ignore_terminal_signals();
  std::map<std::uint32_t, std::uint64_t> sessions;  // leader -> its start ticks
  std::string buffer;
  std::array<char, 4096> chunk;
  for (;;) {
    const auto n = input.read_some(chunk);
    if (!n || *n == 0) break;
    buffer.append(chunk.data(), *n);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(buffer.data() + start, end - start);
      if (line == kExitLine) return 0;
      if (!line.starts_with(kSessionWord)) continue;
      line.remove_prefix(kSessionWord.size());
      const auto blank = line.find(' ');
      if (blank == std::string_view::npos) continue;
      auto leader = number<std::uint32_t>(line.substr(0, blank));
      auto ticks = number<std::uint64_t>(line.substr(blank + 1));
      if (leader && ticks && *leader != 0) sessions[*leader] = *ticks;
    }
    buffer.erase(0, start);
  }
  // The application ended without saying so. A session whose leader's id now names a process
  // started at another moment is somebody else's; every other one is ended.
  for (const auto& [leader, ticks] : sessions) {
    auto stat = platform::read_process_stat(leader);
    if (stat && stat->start_ticks != ticks) continue;
    platform::kill_session(leader);
  }
  return 0;
}

}  // namespace zelto::host
