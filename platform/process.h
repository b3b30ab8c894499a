#pragma once
// Child processes as the host needs them: a command with its own whole environment, a started child
// that one thread can wait for while another kills it, the process table read from /proc, ending
// every process of a session, and programs started with pipes in a process group of their own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelto::platform {

// A failed system call: what was being done, a sentence fragment such as "the program could not be
// started", and the system's error (none when the failure is our own, e.g. a closed terminal).
struct OsError {
  std::string context;
  std::error_code code;

  // The context, then ": " and the system's error text when there is one.
  std::string text() const;
};

// What starting a program needs. The environment is the child's whole environment: nothing of this
// process's environment is passed on that is not in it.
struct Command {
  std::string program;
  std::vector<std::string> args;  // without the program itself
  std::map<std::string, std::string> env;
  std::optional<std::filesystem::path> working_dir;
};

// Whether the path names a regular file (a link followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The executable a program text names: a text holding "/" as it is; otherwise the first folder of
// `env`'s PATH that holds an executable regular file of that name; otherwise the text as given, so
// that starting it fails with the system's own error.
std::filesystem::path resolve_program(const std::string& program,
                                      const std::map<std::string, std::string>& env);

// The folder a command starts in: its working folder when that is an existing folder, else HOME of
// its environment when that is one, else none (the child keeps this process's current folder).
std::optional<std::filesystem::path> start_folder(const Command& command);

// A snapshot of this process's environment, in the order of its block. Names that are not unique (a
// hand-made block) keep their first value in the map form.
std::vector<std::pair<std::string, std::string>> environment_block();
std::map<std::string, std::string> environment_map();

// The full path of the running executable, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// The exit code reported for a process: its exit status, or 128 plus the signal that killed it.
int exit_code_from_wait_status(int status);

// A started child of this process. The owner waits for it; killers made from it may kill it from
// any other thread at the same time. A kill never reaches another process that reuses the id later.
class ChildProcess {
 public:
  class Killer {
   public:
    // Sends SIGKILL. A process that has already ended counts as killed.
    std::expected<void, OsError> kill() const;
    // Sends another signal (SIGTERM, SIGHUP, ...).
    std::expected<void, OsError> signal(int signal_number) const;
    // Sends SIGHUP.
    std::expected<void, OsError> hang_up() const;

   private:
    friend class ChildProcess;
    struct State;
    explicit Killer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess();

  std::uint32_t pid() const;

  // Blocks until the process ends, reaps it and gives its exit code (128 + signal for a signal
  // death). A second call gives the same code again.
  std::expected<int, OsError> wait();

  // The exit code when the process has ended (it is reaped then), none while it runs.
  std::expected<std::optional<int>, OsError> try_wait();

  Killer killer() const { return Killer(state_); }
  std::expected<void, OsError> kill() const { return killer().kill(); }

  // Takes over a child just started by this process (its id cannot be reused before it is reaped).
  static std::expected<ChildProcess, OsError> adopt(int pid);

 private:
  explicit ChildProcess(std::shared_ptr<Killer::State> state) : state_(std::move(state)) {}
  std::shared_ptr<Killer::State> state_;
};

// One line of the process table.
struct ProcessStat {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint32_t process_group = 0;
  std::uint32_t session = 0;
  char state = '?';               // R, S, D, Z, T, t, X, I, ...
  std::uint64_t start_ticks = 0;  // start time in clock ticks after boot
  std::string name;               // the command name the kernel keeps (at most 15 bytes)

  bool gone() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// The session and process group this process belongs to.
std::uint32_t current_session_id();
std::uint32_t current_process_group();

// Every process id in /proc now.
std::vector<std::uint32_t> list_process_ids();

// /proc/<pid>/stat read, none when the process is gone or the file cannot be read.
std::optional<ProcessStat> read_process_stat(std::uint32_t pid);

// The processes still alive (neither zombie nor dead) whose session id is `session`.
std::vector<std::uint32_t> session_members(std::uint32_t session);

// Sends SIGHUP, as a terminal that hangs up does, to the living processes of the session that
// belong to process group `group` (the terminal's foreground job), each one checked to still be in
// the session as it is signalled, so that a reused id is never hit.
void hang_up_session_group(std::uint32_t session, std::uint32_t group);

// Kills every living process of the session with SIGKILL, scanning /proc again after each round
// until none is left or `patience` has passed. Processes that ended but wait for their parent to
// reap them count as gone. Returns how many were still alive at the end (0 on success).
std::size_t kill_session(std::uint32_t session,
                         std::chrono::milliseconds patience = std::chrono::seconds(5));

// Sends SIGKILL to a whole process group. A group with no process left counts as killed.
std::expected<void, OsError> kill_process_group(std::uint32_t group);

// An owned file descriptor of a pipe end, closed on destruction. Reads and writes retry when
// interrupted.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(int fd) : fd_(fd) {}
  PipeEnd(PipeEnd&& other) noexcept : fd_(other.release()) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  ~PipeEnd() { close(); }

  bool is_open() const { return fd_ >= 0; }
  // Bytes read, 0 at end of file.
  std::expected<std::size_t, OsError> read_some(std::span<char> out);
  std::expected<void, OsError> write_all(std::string_view bytes);
  void close();

 private:
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};

enum class StdinMode : std::uint8_t { null_device, pipe };

// A program started with pipes, leader of a process group of its own so that it can be ended with
// everything it started.
struct PipedProcess {
  ChildProcess child;
  std::uint32_t process_group = 0;
  PipeEnd stdin_pipe;  // open only with StdinMode::pipe
  PipeEnd stdout_pipe;
  PipeEnd stderr_pipe;
};

// Starts `command` with its standard output and error on new pipes and its standard input on a pipe
// or /dev/null, in a new process group, with default signal handling and no other inherited
// descriptor.
std::expected<PipedProcess, OsError> spawn_piped(const Command& command, StdinMode stdin_mode);

// A program this process feeds through a pipe and does not wait for: the pipe's reading end is its
// standard input, its output and error go to /dev/null, and it leads a process group of its own
// (a terminal's interrupt for this process's group does not reach it).
struct FedProcess {
  std::uint32_t pid = 0;
  PipeEnd input;  // the pipe's writing end
};

// `what_failed` is the context of the error when the program cannot be started.
std::expected<FedProcess, OsError> spawn_fed(const Command& command,
                                             const std::string& what_failed);

}  // namespace zelto::platform
