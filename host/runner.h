#pragma once
// The command runner: a program run to completion beside a terminal, with pipes, in a process group
// of its own that is ended as a whole. Standard output is kept from its start, standard error as a
// rolling tail; a run that shows no output for its idle limit is ended, except while a password
// question of its prompt session waits for an answer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_shared.h"
#include "platform/process.h"

namespace zelto::host {

inline constexpr std::uint64_t kRunStdoutLimit = 2097152;  // also the cap of maxOutputBytes
inline constexpr std::uint64_t kRunStderrLimit = 262144;
inline constexpr std::size_t kRunReadChunk = 8192;
inline constexpr std::chrono::milliseconds kRunIdlePoll{10};
inline constexpr std::chrono::milliseconds kRunReaderWait{500};
inline constexpr std::int32_t kRunTimedOutExitCode = 124;
inline constexpr std::string_view kRunCutMarker = "[...]\n";

// What one output pipe has produced; shared by its reader thread and the runner.
class PipeCapture {
 public:
  enum class Mode : std::uint8_t { head, tail };
  PipeCapture(Mode mode, std::uint64_t limit) : mode_(mode), limit_(limit) {}

  // Takes in one chunk read from the pipe.
  void add(std::string_view bytes);
  // The reader stopped (end of file or a read error).
  void finish();
  // Waits at most `limit` for the reader to stop; true when it did.
  bool wait_done(std::chrono::milliseconds limit);

  std::uint64_t total() const { return total_.load(); }
  std::uint64_t limit() const { return limit_; }
  Mode mode() const { return mode_; }
  std::size_t kept_bytes() const;
  std::string take();

 private:
  const Mode mode_;
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> total_{0};
  mutable std::mutex mutex_;
  std::string buffer_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// A reader thread's body: reads the pipe in chunks of 8 KiB until it ends, then closes it.
void read_runner_pipe(platform::PipeEnd pipe, std::shared_ptr<PipeCapture> capture);

// The pipe's text (waiting at most 500 ms for its reader) and whether it was cut.
struct CapturedText {
  std::string text;
  bool cut = false;
};
CapturedText runner_output_text(PipeCapture& capture);

// `limit_ms` after `now`; a limit past the clock's range saturates at its end (no limit in
// practice).
std::chrono::steady_clock::time_point idle_deadline(std::chrono::steady_clock::time_point now,
                                                    std::uint64_t limit_ms);

// What decides a run's environment besides the request.
struct RunEnvironmentInputs {
  std::vector<std::pair<std::string, std::string>> inherited;  // the host process's environment
  std::optional<std::string> login_path;
  std::filesystem::path endpoint_file;
  std::optional<std::filesystem::path> executable;
  GitCredentialEnv git_credential_env;
  bool paired = false;  // asked by a paired machine's client
  std::string terminal_id;
};

// The whole environment of a run.
std::map<std::string, std::string> run_environment(const RunEnvironmentInputs& in,
                                                   const RunSpec& spec);

// Runs the program to its end (or its idle limit) and gives its result; the `io` error names the
// program. Blocks the calling thread.
std::expected<RunResult, HostError> run_command(HostShared& host, const ClientRef& sender,
                                                const std::string& terminal_id,
                                                const RunSpec& spec);

// Whether a question of the prompt session waits for its answer.
bool prompt_pending(HostShared& host, const std::string& prompt_session);

// Whether a paired machine may run commands here: only while it may open new shells, that is while
// this machine offers profiles.
bool paired_may_run(HostShared& host);

}  // namespace zelto::host
