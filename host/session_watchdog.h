#pragma once
// The shells' sessions outlive a crash of the application unless something else ends them: their
// shells die of the terminal's hang-up, but jobs that ignore it are taken over by pid 1 and keep
// running. The watchdog is this executable started in a mode of its own beside the host. It reads
// a pipe from the application, which tells it each shell session as it starts; when the pipe closes
// without the application saying that it exits in order, the application is gone, and the watchdog
// kills every session it was told of (as closing the session's job does), then ends.
//
// The pipe carries lines: "session <leader pid> <leader start ticks>" for a session that started,
// and "exit" when the application ends in order (the watchdog then ends and kills nothing).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zelto::host {

// The first argument that starts the executable as the watchdog.
inline constexpr std::string_view kSessionWatchdogMode = "__session-watchdog";

// The application's side: the pipe's write end. Sessions told before the watchdog is attached are
// kept and sent when it is. Safe to use from any thread.
class SessionWatchdog {
 public:
  // Takes the write end of the pipe the watchdog reads.
  void attach(platform::PipeEnd pipe);
  // The shell `leader`, which leads a session of its own, has started.
  void session_started(std::uint32_t leader);
  // The orderly exit: the watchdog ends without killing anything. Nothing is sent after this.
  void stand_down();

 private:
  void send(const std::string& line);

  std::mutex mutex_;
  std::optional<platform::PipeEnd> pipe_;
  std::string pending_;  // lines told before attach
  bool stood_down_ = false;
  bool broken_ = false;  // a write failed: the watchdog is gone
};

// Starts `executable` as the watchdog with a pipe on its standard input and attaches that pipe.
// The watchdog gets no environment and no descriptor but its standard ones.
std::expected<void, std::string> start_session_watchdog(SessionWatchdog& watchdog,
                                                        const std::filesystem::path& executable);

// The watchdog mode: reads the lines from `input` until "exit" (gives 0, kills nothing) or until
// the pipe closes, then kills every session it was told of whose leader's id was not taken over by
// another process, and gives 0.
int run_session_watchdog(platform::PipeEnd input);

}  // namespace zelto::host
