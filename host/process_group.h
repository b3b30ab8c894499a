#pragma once
// Jobs: every process a shell or a command started, ended together.
//
// A shell's job is its session (the shell leads a session of its own); closing the job kills every
// process still in that session. A command of the command runner leads a process group of its own,
// which is its job; that job does not kill on close and is ended by `kill_and_reap`.
#include <cstdint>
#include <expected>
#include <optional>

#include "platform/process.h"

namespace zelto::host {

class JobObject {
 public:
  JobObject(JobObject&& other) noexcept;
  JobObject& operator=(JobObject&& other) noexcept;
  ~JobObject();

  // Kills every process of the job now and waits until none is left (for at most a few seconds).
  // Gives how many processes survived.
  std::size_t terminate();

  bool kills_on_close() const { return kill_on_close_; }

  // A shell's job: the session id, which is its leader's process id; 0 for a moved-from job.
  std::uint32_t id() const { return id_; }

  // Whether every process of a shell's job has ended (or the id names somebody else's session now).
  bool ended() const;

 private:
  friend std::expected<JobObject, platform::OsError> create_job_object(std::uint32_t pid,
                                                                       bool kill_on_close);
  JobObject(std::uint32_t id, std::uint64_t leader_start, bool kill_on_close)
      : id_(id), leader_start_(leader_start), kill_on_close_(kill_on_close) {}
  bool reused() const;

  std::uint32_t id_ = 0;  // session id for a shell, process group id for a command; 0 when moved
  std::uint64_t leader_start_ = 0;
  bool kill_on_close_ = false;
};

// The job of a started process: with kill on close, the session the process leads; without, the
// process group it leads. A process that leads neither cannot be put in a job here.
std::expected<JobObject, platform::OsError> create_job_object(std::uint32_t pid,
                                                              bool kill_on_close);

// A command of the command runner, started with pipes.
struct JobProcess {
  platform::PipedProcess process;
  bool in_job = false;
  std::optional<JobObject> job;
};

// Starts the command with pipes in a process group of its own and makes that group its job. A job
// that cannot be made is logged (target "command_runner") and the process runs without one.
std::expected<JobProcess, platform::OsError> spawn_in_job(const platform::Command& command,
                                                          platform::StdinMode stdin_mode);

// Ends the job when there is one, then the process, then waits for it; failures are ignored.
void kill_and_reap(JobProcess& process);

}  // namespace zelto::host
