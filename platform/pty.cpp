/*
 * Runs a program on a pseudo terminal through a non-blocking master descriptor, with an eventfd
 * that lets close() interrupt poll(). Calls that use the descriptors are bracketed by enter() and
 * leave(), which count them under the mutex. The descriptors are released by close() when nothing
 * is in progress, otherwise by the last leave(), so no descriptor number is closed, and perhaps
 * reused, under a running call. Reads and writes try the system call first and poll only when it
 * cannot proceed.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/spawn_internal.h"

namespace zelto::platform {
namespace {

// The default argument reads errno at the call site, so a caller that runs something else after
// the failure has to save errno and pass it.
OsError os_error(std::string context, int err = errno) {
  return OsError{std::move(context), std::error_code(err, std::system_category())};
}

OsError closed_error() {
  return OsError{"the pseudo terminal is closed", {}};
}

}  // namespace

// Each early return drops the only shared_ptr, and the destructor then closes whichever
// descriptors were already opened.
std::expected<std::shared_ptr<Pty>, OsError> Pty::open(PtySize size) {
  std::shared_ptr<Pty> pty(new Pty());
  // posix_openpt rather than openpty: every descriptor gets O_CLOEXEC atomically, so a program that
  // another thread starts at the same moment inherits none of them.
  pty->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->master_ < 0) return std::unexpected(os_error("the pseudo terminal could not be opened"));
  if (::grantpt(pty->master_) != 0 || ::unlockpt(pty->master_) != 0) {
    return std::unexpected(os_error("the pseudo terminal could not be unlocked"));
  }
  char name[128];
  // ptsname_r hands back the error number as its result, hence `err` rather than errno.
  if (int err = ::ptsname_r(pty->master_, name, sizeof name); err != 0) {
    return std::unexpected(os_error("the pseudo terminal has no name", err));
  }
  pty->slave_path_ = name;
  // O_NOCTTY keeps the terminal from becoming the host's own controlling terminal.
  pty->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->slave_ < 0) return std::unexpected(os_error("the pseudo terminal could not be opened"));

  termios modes{};
  if (::tcgetattr(pty->slave_, &modes) != 0) {
    return std::unexpected(os_error("the terminal modes could not be read"));
  }
  // Erase and line editing work on whole UTF-8 characters.
  modes.c_iflag |= IUTF8;
  if (::tcsetattr(pty->slave_, TCSANOW, &modes) != 0) {
    return std::unexpected(os_error("the terminal modes could not be set"));
  }
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(pty->master_, TIOCSWINSZ, &ws) != 0) {
    return std::unexpected(os_error("the terminal size could not be set"));
  }
  // Without O_NONBLOCK a read or write would block inside the call itself, where the eventfd
  // cannot wake it.
  int fl = ::fcntl(pty->master_, F_GETFL);
  if (fl < 0 || ::fcntl(pty->master_, F_SETFL, fl | O_NONBLOCK) != 0) {
    return std::unexpected(os_error("the pseudo terminal could not be set up"));
  }
  pty->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (pty->wake_ < 0) return std::unexpected(os_error("the pseudo terminal could not be set up"));
  return pty;
}

// Does not look at in_flight_: a thread must hold its shared_ptr for as long as its call runs.
Pty::~Pty() {
  std::lock_guard lock(mutex_);
  release_locked();
}

// The caller holds mutex_. Setting each descriptor to -1 lets the destructor run this again after
// close().
void Pty::release_locked() {
  for (int* fd : {&master_, &slave_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// The check and the count share one lock, so close() cannot release the descriptors between them.
// Each true result needs exactly one leave().
bool Pty::enter() {
  std::lock_guard lock(mutex_);
  if (closed_.load()) return false;
  ++in_flight_;
  return true;
}

void Pty::leave() {
  std::lock_guard lock(mutex_);
  if (--in_flight_ == 0 && closed_.load()) release_locked();
}

void Pty::close() {
  std::lock_guard lock(mutex_);
  // Only the first close() goes on; a later one might otherwise write to a wake_ that is already
  // released.
  if (closed_.exchange(true)) return;
  if (in_flight_ == 0) {
    release_locked();
    return;
  }
  // Nothing reads the eventfd back, so it stays readable and wakes every waiting call, not just
  // one.
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

std::expected<ChildProcess, OsError> Pty::start(const Command& command) {
  if (!enter()) return std::unexpected(closed_error());
  struct Leave {
    Pty* pty;
    ~Leave() { pty->leave(); }
  } guard{this};
  {
    std::lock_guard lock(mutex_);
    if (started_) return std::unexpected(OsError{"a program already runs on this terminal", {}});
    // Set before spawning, so of two simultaneous calls only one goes on. It stays set when
    // spawning fails: another attempt needs a new Pty.
    started_ = true;
  }
  detail::SpawnSetup setup;
  setup.terminal_path = slave_path_;
  setup.new_session = true;
  auto pid = detail::spawn(command, setup, "the program could not be started");
  if (!pid) return std::unexpected(pid.error());
  auto child = ChildProcess::adopt(*pid);
  // The program already runs but cannot be handed to the caller, so it is killed and then reaped
  // to leave no zombie.
  if (!child) {
    ::kill(*pid, SIGKILL);
    int status;
    ::waitpid(*pid, &status, 0);
    return std::unexpected(child.error());
  }
  // From now on only the program holds the slave side: when it and everything it started have
  // ended, reads see the end of the stream.
  std::lock_guard lock(mutex_);
  // `lock` is destroyed before `guard`, which matters because leave() takes the same non-recursive
  // mutex.
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
  return std::move(*child);
}

std::expected<void, OsError> Pty::resize(PtySize size) {
  if (!enter()) return std::unexpected(closed_error());
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  int r = ::ioctl(master_, TIOCSWINSZ, &ws);
  // Saved first, because leave() may close descriptors and overwrite errno.
  int err = errno;
  leave();
  if (r != 0) return std::unexpected(os_error("the terminal size could not be set", err));
  return {};
}

std::expected<PtySize, OsError> Pty::size() {
  if (!enter()) return std::unexpected(closed_error());
  winsize ws{};
  int r = ::ioctl(master_, TIOCGWINSZ, &ws);
  int err = errno;
  leave();
  if (r != 0) return std::unexpected(os_error("the terminal size could not be read", err));
  return PtySize{ws.ws_row, ws.ws_col};
}

std::optional<std::uint32_t> Pty::foreground_group() {
  if (!enter()) return std::nullopt;
  pid_t group = ::tcgetpgrp(master_);
  leave();
  if (group <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(group);
}

std::expected<std::size_t, OsError> Pty::read(std::span<char> out) {
  return read_master(out, true);
}

std::expected<std::size_t, OsError> Pty::read_now(std::span<char> out) {
  return read_master(out, false);
}

// A closed terminal gives 0 here, not the error the writing calls return. Without `wait`, 0 can
// also mean that nothing has arrived yet.
std::expected<std::size_t, OsError> Pty::read_master(std::span<char> out, bool wait) {
  if (!enter()) return 0;
  struct Leave {
    Pty* pty;
    ~Leave() { pty->leave(); }
  } guard{this};
  while (true) {
    // Read first and wait only when nothing is there: a busy terminal then costs one call per
    // chunk.
    if (closed_.load()) return 0;
    ssize_t n = ::read(master_, out.data(), out.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Linux reports the hang-up of the last slave as EIO, after the output still buffered.
    if (errno == EIO) return 0;
    if (errno != EAGAIN) return std::unexpected(os_error("the terminal output could not be read"));
    if (!wait) return 0;
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) {
      return std::unexpected(os_error("the terminal output could not be read"));
    }
    // Closing wins when output is ready too: that output is not read. After EINTR neither entry is
    // set and the loop reads again.
    if (fds[1].revents != 0) return 0;
  }
}

// May take only part: if 4 of 10 bytes fit, it returns 4 and the caller still has to send the
// other 6.
std::expected<std::size_t, OsError> Pty::try_write(std::string_view bytes) {
  if (!enter()) return std::unexpected(closed_error());
  struct Leave {
    Pty* pty;
    ~Leave() { pty->leave(); }
  } guard{this};
  for (;;) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return std::unexpected(os_error("the terminal input could not be written"));
  }
}

// An error does not tell how much was already written. The mutex is not held while writing, so
// bytes from simultaneous writers can interleave.
std::expected<void, OsError> Pty::write_all(std::string_view bytes) {
  if (!enter()) return std::unexpected(closed_error());
  struct Leave {
    Pty* pty;
    ~Leave() { pty->leave(); }
  } guard{this};
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      // If 3 of 10 bytes were taken, the next round offers the remaining 7.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      return std::unexpected(os_error("the terminal input could not be written"));
    }
    // The terminal's input queue is full: wait until the program reads, or until closed.
    pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno != EINTR) {
      return std::unexpected(os_error("the terminal input could not be written"));
    }
    if (fds[1].revents != 0) return std::unexpected(closed_error());
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      return std::unexpected(OsError{"the terminal input could not be written",
                                     std::error_code(EIO, std::system_category())});
    }
  }
  return {};
}

}  // namespace zelto::platform
