/*
 * Runs one program to its end and turns what it printed into a result. `run_command` builds the
 * environment, checks the folder, starts the process and gives each output pipe to a detached
 * thread that fills a shared `PipeCapture`. The calling thread meanwhile waits for the exit,
 * either blocking or polling against an idle deadline that new output or a waiting prompt question
 * moves forward. Once the program has exited or been killed, the captures are cut to their limits
 * and made valid UTF-8.
 */
#include "host/runner.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "base/utf8.h"
#include "host/login_environment.h"
#include "host/process_group.h"
#include "host/sessions.h"
#include "platform/broken_pipe.h"
#include "platform/log.h"

namespace zelto::host {

namespace {

// Why a run cannot start in `cwd`, in the system's own words; none when the folder can be entered.
std::optional<std::string> folder_refusal(const std::string& cwd) {
  // `errno` is read directly after the call that failed. For a path that exists but is no folder,
  // `stat` succeeds and sets no error, so ENOTDIR is named by hand.
  struct stat st {};
  if (::stat(cwd.c_str(), &st) != 0) return std::system_category().message(errno);
  if (!S_ISDIR(st.st_mode)) return std::system_category().message(ENOTDIR);
  if (::access(cwd.c_str(), X_OK) != 0) return std::system_category().message(errno);
  return std::nullopt;
}

bool is_zelto_name(const std::string& name, const std::set<std::string>& drop) {
  return drop.contains(name);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Captures

void PipeCapture::add(std::string_view bytes) {
  // Counts every byte, including those not kept, and is atomic so that the idle loop can read it
  // without the mutex.
  const std::uint64_t before = total_.fetch_add(bytes.size());
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::head) {
    // In head mode the earlier total tells how full the buffer is. With limit 5 and 3 bytes seen,
    // a chunk of 4 has room for 2, so 2 are kept and the total becomes 7.
    const std::uint64_t room = before >= limit_ ? 0 : limit_ - before;
    buffer_.append(
        bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()))));
  } else {
    buffer_.append(bytes);
    // Trimmed only past twice the limit, so trimming costs constant time per byte.
    if (buffer_.size() > 2 * limit_) buffer_.erase(0, buffer_.size() - limit_);
  }
}

void PipeCapture::finish() {
  {
    // Set under the mutex so that a waiter can't miss the notification between testing `done_` and
    // going to sleep.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

bool PipeCapture::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, limit, [&] { return done_; });
}

std::size_t PipeCapture::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

std::string PipeCapture::take() {
  std::lock_guard lock(mutex_);
  return std::move(buffer_);
}

// Holds its own reference to the capture, since it may still be reading after the run has
// returned. A read error ends the loop just like end of file.
void read_runner_pipe(platform::PipeEnd pipe, std::shared_ptr<PipeCapture> capture) {
  std::string chunk(kRunReadChunk, '\0');
  for (;;) {
    auto got = pipe.read_some(std::span<char>(chunk.data(), chunk.size()));
    if (!got || *got == 0) break;
    capture->add(std::string_view(chunk.data(), *got));
  }
  pipe.close();
  capture->finish();
}

CapturedText runner_output_text(PipeCapture& capture) {
  // A descendant that still holds the pipe open keeps its reader going; its later bytes are lost.
  (void)capture.wait_done(kRunReaderWait);
  std::string bytes = capture.take();
  // Strictly greater: output of exactly the limit is not cut.
  const bool cut = capture.total() > capture.limit();
  // With limit 5, "abcd" and a two-byte character leave half a character at the end. As the cut
  // caused that, the half is dropped and "abcd" remains; without a cut, a broken end is the
  // program's own and is replaced.
  if (capture.mode() == PipeCapture::Mode::head)
    return {utf8::lossy(bytes, cut ? utf8::CutEnd::drop_if_first_fault : utf8::CutEnd::replace),
            cut};
  std::string_view kept(bytes);
  // `add` lets the tail grow to twice its limit, so the final trim happens here. Of 300,000 bytes
  // with a limit of 262,144, nothing was trimmed earlier and 37,856 are dropped now.
  const bool held_more = kept.size() > capture.limit();
  if (held_more) kept.remove_prefix(kept.size() - capture.limit());
  if (held_more) {
    // Bytes of the form 10xxxxxx continue a character whose start was cut off. Skipping them
    // avoids a replacement character at the front, at the price of a text slightly shorter than
    // the limit.
    while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) {
      kept.remove_prefix(1);
    }
  }
  return {utf8::lossy(kept), cut};
}

// ---------------------------------------------------------------------------------------------------
// Environment

std::map<std::string, std::string> run_environment(const RunEnvironmentInputs& in,
                                                   const RunSpec& spec) {
  std::map<std::string, std::string> env;
  // `emplace` keeps the first value if a name occurs twice.
  for (const auto& [name, value] : in.inherited) env.emplace(name, value);
  const auto zelto_names = inherited_zelto_names(in.inherited);
  const std::set<std::string> drop(zelto_names.begin(), zelto_names.end());
  // Inherited names are dropped before the host sets its own, so this can't remove the ZELTO_
  // variables added below.
  std::erase_if(env, [&](const auto& kv) { return is_zelto_name(kv.first, drop); });

  if (in.login_path) env["PATH"] = *in.login_path;
  env["GIT_OPTIONAL_LOCKS"] = "0";
  env["GIT_TERMINAL_PROMPT"] = "0";
  env["ZELTO_HOST"] = in.endpoint_file.string();
  // Names listed in WSLENV are passed between Windows and WSL; the suffix `/p` used further down
  // marks a value as a path to translate.
  std::vector<std::string> wslenv = {"GIT_TERMINAL_PROMPT", "GIT_OPTIONAL_LOCKS", "ZELTO_HOST"};

  if (in.paired) {
    // A paired machine's run can never put a question to this machine's user.
    env["GIT_ASKPASS"] = "";
    env.erase("SSH_ASKPASS");
    env["SSH_ASKPASS_REQUIRE"] = "never";
    env["GCM_INTERACTIVE"] = "never";
    env["ZELTO_RUN_TERMINAL"] = in.terminal_id;
    for (const char* n :
         {"GIT_ASKPASS", "SSH_ASKPASS_REQUIRE", "GCM_INTERACTIVE", "ZELTO_RUN_TERMINAL"})
      wslenv.emplace_back(n);
  } else if (in.executable) {
    env["GIT_ASKPASS"] = in.executable->string();
    env["SSH_ASKPASS"] = in.executable->string();
    env["SSH_ASKPASS_REQUIRE"] = "force";
    env["ZELTO_RUN_SESSION"] = spec.prompt_session;
    env["ZELTO_RUN_TOKEN"] = spec.prompt_token;
    for (const char* n : {"GIT_ASKPASS/p", "SSH_ASKPASS/p", "SSH_ASKPASS_REQUIRE",
                          "ZELTO_RUN_SESSION", "ZELTO_RUN_TOKEN"})
      wslenv.emplace_back(n);
  }
  if (in.executable) {
    // Applied to local and paired runs alike, and last, so these values replace any set above
    // under the same name.
    for (const auto& [name, value] : in.git_credential_env.vars) env[name] = value;
    for (const auto& entry : in.git_credential_env.wslenv) wslenv.push_back(entry);
  }

  std::string joined;
  for (const auto& entry : wslenv) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  std::optional<std::string> host_wslenv;
  for (const auto& [name, value] : in.inherited) {
    if (name == "WSLENV") host_wslenv = value;
  }
  // The host's own list stays in front: "A/p" gives "A/p:GIT_TERMINAL_PROMPT:...". An empty one is
  // treated as missing, which avoids a leading colon.
  env["WSLENV"] = host_wslenv && !host_wslenv->empty() ? *host_wslenv + ":" + joined : joined;
  return env;
}

// ---------------------------------------------------------------------------------------------------
// Runs

std::chrono::steady_clock::time_point idle_deadline(std::chrono::steady_clock::time_point now,
                                                    std::uint64_t limit_ms) {
  using Clock = std::chrono::steady_clock;
  const auto room = Clock::time_point::max() - now;
  const auto room_ms = std::chrono::duration_cast<std::chrono::milliseconds>(room).count();
  // Compared before adding, because the sum could overflow the clock's type. A limit equal to the
  // remaining room already counts as none.
  if (room_ms < 0 || limit_ms >= static_cast<std::uint64_t>(room_ms)) {
    return Clock::time_point::max();
  }
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(limit_ms));
}

bool prompt_pending(HostShared& host, const std::string& prompt_session) {
  std::lock_guard lock(host.clients.mutex);
  for (const auto& [relay, ask] : host.clients.pending_asks) {
    if (ask.prompt_session && *ask.prompt_session == prompt_session) return true;
  }
  return false;
}

bool paired_may_run(HostShared& host) {
  std::lock_guard lock(host.offered.mutex);
  return host.offered.offer && !host.offered.offer->profiles.empty();
}

std::expected<RunResult, HostError> run_command(HostShared& host, const ClientRef& sender,
                                                const std::string& terminal_id,
                                                const RunSpec& spec) {
  auto io_error = [&](const std::string& system_text) {
    return std::unexpected(
        HostError{HostErrorCode::io, fmt::format("{}: {}", spec.program, system_text)});
  };

  RunEnvironmentInputs in;
  in.inherited = platform::environment_block();
  in.login_path = login_environment_new().path;
  in.endpoint_file = host.endpoint_file;
  in.executable = platform::executable_path();
  in.git_credential_env = host.git_credential_env;
  // This one flag decides whether the run may put password questions to the user here.
  in.paired = sender.machine.has_value();
  in.terminal_id = terminal_id;

  platform::Command command;
  command.program = spec.program;
  command.args = spec.args;
  command.env = run_environment(in, spec);
  // The folder is used as given; the process layer would fall back to HOME for a missing one.
  if (auto reason = folder_refusal(spec.cwd)) return io_error(*reason);
  command.working_dir = std::filesystem::path(spec.cwd);

  // An empty text still counts as text: the program gets a pipe that is closed at once, not the
  // null device.
  const auto stdin_mode =
      spec.stdin_text ? platform::StdinMode::pipe : platform::StdinMode::null_device;
  auto started = spawn_in_job(command, stdin_mode);
  if (!started) {
    const auto& e = started.error();
    return io_error(e.code ? e.code.message() : e.text());
  }
  JobProcess job = std::move(*started);

  // A request can lower the limit but not raise it: 10,000,000 still gives 2,097,152.
  const std::uint64_t out_limit =
      std::min<std::uint64_t>(spec.max_output_bytes.value_or(kRunStdoutLimit), kRunStdoutLimit);
  auto out = std::make_shared<PipeCapture>(PipeCapture::Mode::head, out_limit);
  auto err = std::make_shared<PipeCapture>(PipeCapture::Mode::tail, kRunStderrLimit);
  // Detached, since a descendant may hold a pipe open long after the program exits and joining
  // would wait for it.
  std::thread(read_runner_pipe, std::move(job.process.stdout_pipe), out).detach();
  std::thread(read_runner_pipe, std::move(job.process.stderr_pipe), err).detach();
  if (spec.stdin_text) {
    // Written on its own thread because a text larger than the pipe's buffer blocks until the
    // program reads, and the idle limit has to be watched meanwhile. Closing the pipe gives the
    // program its end of file.
    std::thread([text = *spec.stdin_text, pipe = std::move(job.process.stdin_pipe)]() mutable {
      // A program that stops reading is its own affair; it must not end the host.
      platform::without_broken_pipe_signal([&] { (void)pipe.write_all(text); });
      pipe.close();
    }).detach();
  }

  bool timed_out = false;
  std::optional<int> exit_code;
  const std::uint64_t limit_ms = spec.timeout_ms.value_or(0);
  if (limit_ms > 0) {
    auto deadline = idle_deadline(std::chrono::steady_clock::now(), limit_ms);
    std::uint64_t last_total = 0;
    for (;;) {
      // The exit is checked before the deadline, so a program that has already ended is not
      // reported as timed out.
      auto exited = job.process.child.try_wait();
      if (!exited) {
        kill_and_reap(job);
        return io_error(exited.error().code ? exited.error().code.message()
                                            : exited.error().text());
      }
      if (*exited) {
        exit_code = **exited;
        break;
      }
      const std::uint64_t total = out->total() + err->total();
      const auto now = std::chrono::steady_clock::now();
      // A waiting question renews the deadline on every poll, so once it is answered the program
      // again has the full limit.
      if (total != last_total || prompt_pending(host, spec.prompt_session)) {
        deadline = idle_deadline(now, limit_ms);
        last_total = total;
      }
      if (now >= deadline) {
        kill_and_reap(job);
        timed_out = true;
        break;
      }
      std::this_thread::sleep_for(kRunIdlePoll);
    }
  } else {
    auto waited = job.process.child.wait();
    if (!waited) {
      kill_and_reap(job);
      return io_error(waited.error().code ? waited.error().code.message() : waited.error().text());
    }
    exit_code = *waited;
  }

  // Each call may wait for its reader, so a descendant holding both pipes delays the result by
  // about a second at most.
  auto out_text = runner_output_text(*out);
  auto err_text = runner_output_text(*err);
  RunResult result;
  result.stdout_text = std::move(out_text.text);
  result.truncated = out_text.cut;
  // `truncated` speaks of standard output only; a cut in standard error shows by the marker in
  // front of its text.
  result.stderr_text =
      err_text.cut ? std::string(kRunCutMarker) + err_text.text : std::move(err_text.text);
  if (timed_out) {
    result.exit_code = kRunTimedOutExitCode;
    if (result.stderr_text.empty()) {
      result.stderr_text = fmt::format("Command showed no output for {}ms and was ended", limit_ms);
    }
  } else {
    // `exit_code` is set on both ways out of the wait that lead here; only a timeout leaves it
    // empty.
    result.exit_code = static_cast<std::int32_t>(*exit_code);
  }
  return result;
}

}  // namespace zelto::host
