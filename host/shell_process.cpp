#include "host/shell_process.h"

namespace zelto::host {

std::expected<PseudoTerminal, PtyError> PseudoTerminal::open(std::uint16_t rows,
                                                             std::uint16_t cols) {
  auto pty = platform::Pty::open({rows, cols});
  if (!pty) return std::unexpected(pty.error());
  return PseudoTerminal(std::move(*pty));
}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept {
  if (this != &other) {
    close();
    pty_ = std::move(other.pty_);
    writer_taken_ = other.writer_taken_;
  }
  return *this;
}

PseudoTerminal::~PseudoTerminal() {
  close();
}

void PseudoTerminal::close() {
  if (pty_) pty_->close();
}

void PseudoTerminal::hang_up(std::optional<std::uint32_t> session) {
  if (!pty_) return;
  // Asked before the close: a closed terminal has no foreground job.
  auto job = pty_->foreground_group();
  pty_->close();
  if (session && job) platform::hang_up_session_group(*session, *job);
}

std::expected<ShellChild, PtyError> PseudoTerminal::start_program(const PtyCommand& command) {
  auto child = pty_->start(command);
  if (!child) return std::unexpected(child.error());
  return ShellChild(std::move(*child));
}

std::expected<void, PtyError> PseudoTerminal::resize(std::uint16_t rows, std::uint16_t cols) {
  return pty_->resize({rows, cols});
}

std::expected<PtyInputWriter, PtyError> PseudoTerminal::input_writer() {
  if (writer_taken_) return std::unexpected(PtyError{"the input writer was already taken", {}});
  writer_taken_ = true;
  return PtyInputWriter(pty_);
}

}  // namespace zelto::host
