#pragma once
// A pseudo terminal: the master side the host reads and writes, and one program started on the
// slave side in a session of its own with the terminal as its controlling terminal.
//
// Closing wakes every blocked read and write at once (through an eventfd: closing the master itself
// would not wake a read blocked on it); the master is released as soon as no read or write is in
// progress, which hangs the terminal up for the programs still on it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace zelto::platform {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  friend bool operator==(const PtySize&, const PtySize&) = default;
};

class Pty {
 public:
  // A new terminal of that size, in UTF-8 input mode.
  static std::expected<std::shared_ptr<Pty>, OsError> open(PtySize size);

  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  // Starts the program on the terminal: a new session whose controlling terminal it is, standard
  // input, output and error on it. Only one program per terminal; the slave side is given away.
  std::expected<ChildProcess, OsError> start(const Command& command);

  std::expected<void, OsError> resize(PtySize size);
  std::expected<PtySize, OsError> size();

  // Blocks until output arrives. 0 means end of stream: the terminal was closed, or every program
  // holding the slave side has ended.
  std::expected<std::size_t, OsError> read(std::span<char> out);
  // What is there to read now, without waiting: 0 when nothing is (the end of the stream included,
  // which the next `read` reports).
  std::expected<std::size_t, OsError> read_now(std::span<char> out);

  // Writes everything, waiting while the terminal's input is full; fails once the terminal is
  // closed.
  std::expected<void, OsError> write_all(std::string_view bytes);
  // Writes what the terminal takes now, without waiting: how much that was (0 when its input is
  // full); fails once the terminal is closed.
  std::expected<std::size_t, OsError> try_write(std::string_view bytes);

  // The process group of the terminal's foreground job, while the terminal is open.
  std::optional<std::uint32_t> foreground_group();

  // Wakes blocked reads and writes and makes later ones end; idempotent.
  void close();
  bool is_closed() const { return closed_.load(); }

  // The slave's device path, e.g. /dev/pts/3.
  const std::string& slave_path() const { return slave_path_; }

 private:
  Pty() = default;
  bool enter();
  void leave();
  std::expected<std::size_t, OsError> read_master(std::span<char> out, bool wait);
  void release_locked();

  int master_ = -1;
  int slave_ = -1;  // kept open until the program is started, so the terminal does not hang up
  int wake_ = -1;   // eventfd, readable once closed
  std::string slave_path_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;  // guards in_flight_ and the release of the descriptors
  int in_flight_ = 0;
  bool started_ = false;
};

}  // namespace zelto::platform
