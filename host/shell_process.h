#pragma once
// The pseudo terminal a shell runs in, the shell process itself and its killer, as the sessions and
// the spawner use them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/process.h"
#include "platform/pty.h"

namespace zelto::host {

using PtyError = platform::OsError;
// Program, arguments, working folder and the child's whole environment.
using PtyCommand = platform::Command;

// Blocking reader of what the shell writes. 0 bytes is the end of the stream: the terminal was
// closed, or every process holding its other side has ended.
class PtyOutputReader {
 public:
  std::expected<std::size_t, PtyError> read(std::span<char> out) { return pty_->read(out); }
  // Without waiting: 0 when nothing is there now.
  std::expected<std::size_t, PtyError> read_now(std::span<char> out) { return pty_->read_now(out); }

 private:
  friend class PseudoTerminal;
  explicit PtyOutputReader(std::shared_ptr<platform::Pty> pty) : pty_(std::move(pty)) {}
  std::shared_ptr<platform::Pty> pty_;
};

// Writer of the shell's input. Blocks while the shell does not read; fails once the terminal
// closed.
class PtyInputWriter {
 public:
  std::expected<void, PtyError> write_all(std::string_view bytes) { return pty_->write_all(bytes); }
  // What the terminal takes now, without waiting.
  std::expected<std::size_t, PtyError> try_write(std::string_view bytes) {
    return pty_->try_write(bytes);
  }

 private:
  friend class PseudoTerminal;
  explicit PtyInputWriter(std::shared_ptr<platform::Pty> pty) : pty_(std::move(pty)) {}
  std::shared_ptr<platform::Pty> pty_;
};

// Kills the shell from any thread, also while another thread waits for it.
class ShellKiller {
 public:
  std::expected<void, PtyError> kill() const { return killer_.kill(); }
  // SIGHUP, what a terminal that hangs up sends its shell.
  std::expected<void, PtyError> hang_up() const { return killer_.hang_up(); }

 private:
  friend class ShellChild;
  explicit ShellKiller(platform::ChildProcess::Killer killer) : killer_(std::move(killer)) {}
  platform::ChildProcess::Killer killer_;
};

// The process started in a pseudo terminal.
class ShellChild {
 public:
  // Always known on this system.
  std::optional<std::uint32_t> process_id() const { return child_.pid(); }
  ShellKiller killer() const { return ShellKiller(child_.killer()); }
  // Blocks until the shell ends: its exit status, or 128 + the signal that ended it.
  std::expected<std::int32_t, PtyError> wait() { return child_.wait(); }

 private:
  friend class PseudoTerminal;
  explicit ShellChild(platform::ChildProcess child) : child_(std::move(child)) {}
  platform::ChildProcess child_;
};

// The host's side of one pseudo terminal. Dropping it closes the terminal: blocked reads and writes
// return at once, and the terminal hangs up for whatever still runs on it.
class PseudoTerminal {
 public:
  static std::expected<PseudoTerminal, PtyError> open(std::uint16_t rows, std::uint16_t cols);

  PseudoTerminal(PseudoTerminal&&) noexcept = default;
  PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
  ~PseudoTerminal();

  // Starts the one program of this terminal in a session of its own.
  std::expected<ShellChild, PtyError> start_program(const PtyCommand& command);
  std::expected<void, PtyError> resize(std::uint16_t rows, std::uint16_t cols);
  PtyOutputReader output_reader() const { return PtyOutputReader(pty_); }
  // Taken once; a second call fails.
  std::expected<PtyInputWriter, PtyError> input_writer();
  void close();
  // Closes the terminal and sends SIGHUP to its foreground job, as a terminal that hangs up does.
  // `session` is the shell's session, which the job belongs to.
  void hang_up(std::optional<std::uint32_t> session);

 private:
  explicit PseudoTerminal(std::shared_ptr<platform::Pty> pty) : pty_(std::move(pty)) {}
  std::shared_ptr<platform::Pty> pty_;
  bool writer_taken_ = false;
};

}  // namespace zelto::host
