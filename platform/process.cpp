/*
 * Starts, signals and reaps child processes, reads the process table from /proc, and moves bytes
 * over pipes. spawn_piped and spawn_fed make the pipes and leave the launch to detail::spawn;
 * spawn_piped then wraps the child in a ChildProcess, whose shared state holds a pidfd and, once
 * reaped, the exit code. Sessions are handled by scanning /proc and signalling members through
 * freshly opened pidfds. Failures of system calls are mostly returned as OsError, built from errno
 * before another call can change it.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/spawn_internal.h"

extern char** environ;

namespace {
// Through syscall(): the C library's header for these lacks C linkage under C++ in this version.
int pidfd_open(pid_t pid, unsigned flags) {
  // A failure gives -1 with the reason in errno, as the C library's own wrappers do.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}
}  // namespace

namespace zelto::platform {
namespace {

// The default argument is evaluated at the call, so errno must still be that of the failed call.
// Functions that return their error number, such as posix_spawn, pass it explicitly.
std::error_code errno_code(int err = errno) {
  return {err, std::system_category()};
}

OsError os_error(std::string context, int err = errno) {
  return OsError{std::move(context), errno_code(err)};
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns a posix_spawn attribute set and file-action list for one spawn.
struct SpawnParts {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnParts() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnParts() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnParts(const SpawnParts&) = delete;
  SpawnParts& operator=(const SpawnParts&) = delete;
};

}  // namespace

// The check for a regular file is needed because X_OK also succeeds on a folder, where it means
// the right to search it.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string OsError::text() const {
  if (!code) return context;
  return context + ": " + code.message();
}

std::filesystem::path resolve_program(const std::string& program,
                                      const std::map<std::string, std::string>& env) {
  // A name with a slash is a path already and is not searched for. The PATH used is that of the
  // command's own environment, not this process's.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  auto it = env.find("PATH");
  if (it == env.end()) return program;
  std::string_view rest = it->second;
  while (true) {
    auto colon = rest.find(':');
    // Without a further colon the count is npos and the view takes all that is left, so the last
    // entry is tried before the loop ends. "/usr/bin::/bin" with ls tries /usr/bin/ls, ls and
    // /bin/ls.
    std::string_view folder = rest.substr(0, colon);
    // An empty entry means the current folder, as for execvp.
    std::filesystem::path candidate =
        folder.empty() ? std::filesystem::path(program) : std::filesystem::path(folder) / program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // Not found: the name goes back unchanged, and the attempt to start it reports the error.
  return program;
}

// A working folder that is missing or no folder is passed over silently in favour of HOME. With
// neither, nothing is returned and spawn adds no change of folder, so the child starts in this
// process's current one.
std::optional<std::filesystem::path> start_folder(const Command& command) {
  if (command.working_dir && !command.working_dir->empty() && is_folder(*command.working_dir)) {
    return command.working_dir;
  }
  auto home = command.env.find("HOME");
  if (home != command.env.end() && !home->second.empty() && is_folder(home->second)) {
    return std::filesystem::path(home->second);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> environment_block() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    auto eq = text.find('=');
    // A block entry without "=" has no value; the C library treats it as absent.
    if (eq == std::string_view::npos || eq == 0) continue;
    // Splits at the first "=", so A=b=c gives the value b=c. Order and duplicates are kept.
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

std::map<std::string, std::string> environment_map() {
  std::map<std::string, std::string> out;
  // emplace keeps the first of several entries with one name, which is also the one getenv finds.
  for (auto& [name, value] : environment_block()) out.emplace(std::move(name), std::move(value));
  return out;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. A
// program that itself exits with 137 looks the same.
int exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

// ---------------------------------------------------------------------------------------------------
// Child processes

struct ChildProcess::Killer::State {
  int pid = -1;
  int pidfd = -1;
  // Guards exit_code. pid and pidfd are set in adopt before the state is shared and are read
  // without the lock.
  std::mutex mutex;
  std::optional<int> exit_code;  // set once reaped

  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

std::expected<void, OsError> ChildProcess::Killer::signal(int signal_number) const {
  // The pidfd names this very process even after it was reaped, so a reused id is never hit.
  if (pidfd_send_signal(state_->pidfd, signal_number, nullptr, 0) == 0) return {};
  // A process that has already ended counts as success, so a caller need not check for the exit
  // before killing.
  if (errno == ESRCH) return {};
  return std::unexpected(os_error("the process could not be signalled"));
}

std::expected<void, OsError> ChildProcess::Killer::kill() const {
  return signal(SIGKILL);
}

std::expected<void, OsError> ChildProcess::Killer::hang_up() const {
  return signal(SIGHUP);
}

// Dropping the object neither kills nor reaps the child. The pidfd is closed when the last holder
// of the shared state goes.
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::pid() const {
  return static_cast<std::uint32_t>(state_->pid);
}

// The process must be a child that has not been reaped: until then its id cannot be reused, so the
// pidfd is sure to name it. wait and try_wait also work on children only.
std::expected<ChildProcess, OsError> ChildProcess::adopt(int pid) {
  int fd = pidfd_open(pid, 0);
  if (fd < 0) return std::unexpected(os_error("the process could not be opened"));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto state = std::make_shared<Killer::State>();
  state->pid = pid;
  state->pidfd = fd;
  return ChildProcess(std::move(state));
}

std::expected<int, OsError> ChildProcess::wait() {
  {
    std::lock_guard lock(state_->mutex);
    // A child can be reaped once; a second waitpid would fail, so later calls answer from the
    // stored code.
    if (state_->exit_code) return *state_->exit_code;
  }
  int status = 0;
  while (true) {
    int r = ::waitpid(state_->pid, &status, 0);
    if (r == state_->pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(os_error("the process could not be waited for"));
  }
  std::lock_guard lock(state_->mutex);
  state_->exit_code = exit_code_from_wait_status(status);
  return *state_->exit_code;
}

// Three outcomes: an error, an empty optional while the child still runs, or the exit code.
// WNOHANG makes waitpid return at once, so the lock is held only briefly.
std::expected<std::optional<int>, OsError> ChildProcess::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->exit_code) return state_->exit_code;
  int status = 0;
  int r;
  do {
    r = ::waitpid(state_->pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(os_error("the process could not be waited for"));
  if (r == 0) return std::optional<int>{};
  state_->exit_code = exit_code_from_wait_status(status);
  return state_->exit_code;
}

// ---------------------------------------------------------------------------------------------------
// The process table

std::uint32_t current_session_id() {
  return static_cast<std::uint32_t>(::getsid(0));
}
std::uint32_t current_process_group() {
  return static_cast<std::uint32_t>(::getpgrp());
}

std::vector<std::uint32_t> list_process_ids() {
  std::vector<std::uint32_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    std::uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number, which leaves out entries such as "self" and "meminfo". The
    // list is a snapshot: a process in it may be gone by the time it is used.
    if (ec == std::errc() && ptr == name.data() + name.size() && pid > 0) out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

std::optional<ProcessStat> read_process_stat(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The name stands in parentheses and may itself hold blanks and parentheses: it ends at the last
  // ')'.
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.pid = pid;
  // For "42 (a) b) S 1 42 42" the name is "a) b", and the fields that follow start at S.
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  // Fields from 3 on: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice num_threads itrealvalue starttime ...
  std::string field;
  if (!(rest >> stat.state >> stat.parent_pid >> stat.process_group >> stat.session)) {
    return std::nullopt;
  }
  // Four fields, 3 to 6, have been read. Skipping the 15 from 7 to 21 leaves the stream at field
  // 22, the start time.
  for (int i = 7; i <= 21; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  if (!(rest >> stat.start_ticks)) return std::nullopt;
  return stat;
}

std::vector<std::uint32_t> session_members(std::uint32_t session) {
  std::vector<std::uint32_t> out;
  for (auto pid : list_process_ids()) {
    auto stat = read_process_stat(pid);
    // A process that ended since the listing has no stat and is skipped. Those that gone() reports
    // are left out too, or kill_session would keep waiting for them.
    if (stat && stat->session == session && !stat->gone()) out.push_back(pid);
  }
  return out;
}

namespace {

// Opens the process first and checks it is still in the session (and group, when one is given): the
// id may have been reused between the scan and now, and the pidfd pins the process the check saw.
void signal_member(std::uint32_t pid, std::uint32_t session, std::optional<std::uint32_t> group,
                   int signal_number) {
  int fd = pidfd_open(static_cast<pid_t>(pid), 0);
  // A process that cannot be opened is passed over without a report; kill_session finds out from
  // its next scan whether any are left.
  if (fd < 0) return;
  auto stat = read_process_stat(pid);
  if (stat && stat->session == session && (!group || stat->process_group == *group)) {
    pidfd_send_signal(fd, signal_number, nullptr, 0);
  }
  ::close(fd);
}

}  // namespace

void hang_up_session_group(std::uint32_t session, std::uint32_t group) {
  if (session == 0 || group == 0) return;
  // Makes a single pass: a process started after the scan gets no signal.
  for (auto pid : session_members(session)) signal_member(pid, session, group, SIGHUP);
}

std::size_t kill_session(std::uint32_t session, std::chrono::milliseconds patience) {
  if (session == 0) return 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    auto members = session_members(session);
    if (members.empty()) return 0;
    // Checked after the scan, so the count returned is fresh and 0 means that no member was found.
    // With a patience of zero, members are counted but not signalled. The caller must not belong
    // to the session, or it is killed as well.
    if (std::chrono::steady_clock::now() >= deadline) return members.size();
    for (auto pid : members) signal_member(pid, session, std::nullopt, SIGKILL);
    // A killed process needs a moment to leave the table; processes may also have started
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<void, OsError> kill_process_group(std::uint32_t group) {
  // killpg takes 0 as the caller's own group, and a value above INT_MAX would turn negative in the
  // cast.
  if (group == 0 || group > static_cast<std::uint32_t>(INT_MAX)) {
    return std::unexpected(OsError{"not a process group", errno_code(EINVAL)});
  }
  // ESRCH means the group has no process left, which is the wanted result.
  if (::killpg(static_cast<pid_t>(group), SIGKILL) == 0 || errno == ESRCH) return {};
  return std::unexpected(os_error("the process group could not be killed"));
}

// ---------------------------------------------------------------------------------------------------
// Pipes

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the new one is taken; release leaves `other`
    // without ownership, so one descriptor has one owner.
    close();
    fd_ = other.release();
  }
  return *this;
}

void PipeEnd::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close do nothing. The number may by then belong to another open file.
  fd_ = -1;
}

std::expected<std::size_t, OsError> PipeEnd::read_some(std::span<char> out) {
  while (true) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    // May be fewer bytes than the buffer holds; 0 for a non-empty buffer means that the writing
    // ends are closed.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(os_error("the pipe could not be read"));
  }
}

std::expected<void, OsError> PipeEnd::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("the pipe could not be written"));
    if (n == 0) return std::unexpected(OsError{"failed to write whole buffer", {}});
    // A pipe may take part of the bytes: after 4 of 10 the loop goes on with the other 6. On an
    // error the part already written stays written.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace detail {

std::expected<int, OsError> spawn(const Command& command, const SpawnSetup& setup,
                                  const std::string& what_failed) {
  SpawnParts parts;
  // Ignored signals and the signal mask survive exec, so without these flags the child would
  // inherit this process's choices.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (setup.new_session) flags |= POSIX_SPAWN_SETSID;
  if (setup.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 stands for the child's own id, so its pid is also its group id.
    posix_spawnattr_setpgroup(&parts.attr, 0);
  }
  posix_spawnattr_setflags(&parts.attr, flags);
  sigset_t all;
  sigfillset(&all);
  // sigfillset leaves out the two signals the C library keeps for itself (32 and 33), and its spawn
  // would then leave them ignored in the child for good. Put them in by hand so that every signal
  // of the child starts at its default.
  static_assert(sizeof(all) >= sizeof(unsigned long));
  // Signal n is bit n - 1, so 32 and 33 are bits 31 and 32 of the first word.
  reinterpret_cast<unsigned long*>(&all)[0] |= (1UL << (32 - 1)) | (1UL << (33 - 1));
  posix_spawnattr_setsigdefault(&parts.attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&parts.attr, &none);

  // The child runs the actions in the order they are added. Descriptors 0 to 2 must be in place
  // before the closing from 3 upwards removes the pipe ends they were copied from.
  auto* actions = &parts.actions;
  if (setup.terminal_path) {
    // Runs after setsid in the child, so the terminal becomes its controlling terminal.
    posix_spawn_file_actions_addopen(actions, 0, setup.terminal_path->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(actions, 0, 1);
    posix_spawn_file_actions_adddup2(actions, 0, 2);
  } else {
    const int fds[3] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] >= 0) {
        // The copy made by dup2 does not carry O_CLOEXEC, so it stays open across exec although
        // the pipe end was made with that flag.
        posix_spawn_file_actions_adddup2(actions, fds[target], target);
      } else {
        posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                         target == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
  }
  // Descriptors of this process opened without O_CLOEXEC (by libraries) must not leak either.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  auto folder = start_folder(command);
  if (folder) posix_spawn_file_actions_addchdir_np(actions, folder->c_str());

  const auto executable = resolve_program(command.program, command.env);
  std::vector<std::string> env_lines;
  env_lines.reserve(command.env.size());
  for (const auto& [name, value] : command.env) env_lines.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken once env_lines is complete, because a growing vector could move its
  // strings. The argument list below is built the same way, and both must live until posix_spawn
  // returns.
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copies;
  arg_copies.reserve(command.args.size() + 1);
  // argv[0] is the name as the command gives it, not the path found for it.
  arg_copies.push_back(command.program);
  for (const auto& arg : command.args) arg_copies.push_back(arg);
  std::vector<char*> argv;
  for (auto& arg : arg_copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence the explicit err.
  int err = ::posix_spawn(&pid, executable.c_str(), actions, &parts.attr, argv.data(), envp.data());
  if (err != 0) return std::unexpected(os_error(what_failed, err));
  return pid;
}

}  // namespace detail

std::expected<PipedProcess, OsError> spawn_piped(const Command& command, StdinMode stdin_mode) {
  // -1 marks an end that was not made. Without StdinMode::pipe both ends of `in` stay so: spawn
  // then opens /dev/null for the child's input, and close_all skips them.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  if ((stdin_mode == StdinMode::pipe && ::pipe2(in, O_CLOEXEC) != 0) ||
      ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    // The error is built before close_all, whose calls may overwrite errno.
    auto e = os_error("the pipes could not be made");
    close_all();
    return std::unexpected(e);
  }
  detail::SpawnSetup setup;
  setup.stdin_fd = in[0];
  setup.stdout_fd = out[1];
  setup.stderr_fd = err[1];
  setup.new_process_group = true;
  auto pid = detail::spawn(command, setup, "the program could not be started");
  if (!pid) {
    close_all();
    return std::unexpected(pid.error());
  }
  auto child = ChildProcess::adopt(*pid);
  if (!child) {
    // Without a pidfd the child cannot be handed out safely; end it here.
    ::kill(*pid, SIGKILL);
    int status;
    ::waitpid(*pid, &status, 0);
    close_all();
    return std::unexpected(child.error());
  }
  // This process must give up the child's ends: while it held the writing ends itself, reading the
  // output would not reach an end after the child exits.
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  return PipedProcess{std::move(*child), static_cast<std::uint32_t>(*pid), PipeEnd(in[1]),
                      PipeEnd(out[0]), PipeEnd(err[0])};
}

std::expected<FedProcess, OsError> spawn_fed(const Command& command,
                                             const std::string& what_failed) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error("the pipe could not be made"));
  PipeEnd read_end(fds[0]);
  PipeEnd write_end(fds[1]);
  detail::SpawnSetup setup;
  // The number is only lent to spawn; read_end keeps ownership of the descriptor.
  setup.stdin_fd = fds[0];
  setup.new_process_group = true;
  auto pid = detail::spawn(command, setup, what_failed);
  if (!pid) return std::unexpected(pid.error());
  // The caller gets the id, which is also the group id, and the writing end. There is no
  // ChildProcess here, so nothing in this function reaps the child.
  return FedProcess{static_cast<std::uint32_t>(*pid), std::move(write_end)};
}

}  // namespace zelto::platform
