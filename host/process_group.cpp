#include "host/process_group.h"

#include <utility>

#include "platform/log.h"

namespace zelto::host {

std::expected<JobObject, platform::OsError> create_job_object(std::uint32_t pid,
                                                              bool kill_on_close) {
  auto stat = platform::read_process_stat(pid);
  // A process that already ended but is not yet reaped still holds its ids: it can lead a job.
  if (!stat) {
    return std::unexpected(platform::OsError{"the process has ended",
                                             std::make_error_code(std::errc::no_such_process)});
  }
  if (kill_on_close ? stat->session != pid : stat->process_group != pid) {
    return std::unexpected(
        platform::OsError{kill_on_close ? "the process does not lead a session of its own"
                                        : "the process does not lead a process group of its own",
                          std::make_error_code(std::errc::operation_not_permitted)});
  }
  // Never a job that would take the host down with it.
  if (pid == (kill_on_close ? platform::current_session_id() : platform::current_process_group())) {
    return std::unexpected(
        platform::OsError{"the process shares the host's own session or group",
                          std::make_error_code(std::errc::operation_not_permitted)});
  }
  return JobObject(pid, stat->start_ticks, kill_on_close);
}

JobObject::JobObject(JobObject&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      leader_start_(other.leader_start_),
      kill_on_close_(other.kill_on_close_) {}

JobObject& JobObject::operator=(JobObject&& other) noexcept {
  if (this != &other) {
    if (kill_on_close_ && id_ != 0) terminate();
    id_ = std::exchange(other.id_, 0);
    leader_start_ = other.leader_start_;
    kill_on_close_ = other.kill_on_close_;
  }
  return *this;
}

JobObject::~JobObject() {
  if (kill_on_close_ && id_ != 0) terminate();
}

// The id names our job only while its leader lives or no other process took the number over: a
// process now holding the id but started at another moment leads somebody else's session or group.
bool JobObject::reused() const {
  auto leader = platform::read_process_stat(id_);
  return leader && leader->start_ticks != leader_start_;
}

bool JobObject::ended() const {
  if (id_ == 0 || reused()) return true;
  return kill_on_close_ ? platform::session_members(id_).empty() : false;
}

std::size_t JobObject::terminate() {
  if (id_ == 0 || reused()) return 0;
  if (kill_on_close_) {
    auto survivors = platform::kill_session(id_);
    if (survivors != 0) {
      log::target("pty")->warn("session={} still has {} process(es) after being killed", id_,
                               survivors);
    }
    return survivors;
  }
  platform::kill_process_group(id_);
  return 0;
}

std::expected<JobProcess, platform::OsError> spawn_in_job(const platform::Command& command,
                                                          platform::StdinMode stdin_mode) {
  auto process = platform::spawn_piped(command, stdin_mode);
  if (!process) return std::unexpected(process.error());
  JobProcess out{std::move(*process), false, std::nullopt};
  auto job = create_job_object(out.process.child.pid(), false);
  if (job) {
    out.in_job = true;
    out.job.emplace(std::move(*job));
  } else {
    log::target("command_runner")
        ->warn("pid={} could not join a job object: {}", out.process.child.pid(),
               job.error().text());
  }
  return out;
}

void kill_and_reap(JobProcess& process) {
  // The group first: while its leader is not yet reaped, the group's id cannot name anything else.
  if (process.in_job && process.job) process.job->terminate();
  (void)process.process.child.kill();
  (void)process.process.child.wait();
}

}  // namespace zelto::host
