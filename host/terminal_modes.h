#pragma once
// Follows a shell's output byte by byte for the escape sequences that matter when the terminal is
// replayed later: DEC private modes, the keypad mode, the alternate screen, the scrolling region,
// the shell-integration capabilities message and program-status messages. Everything else passes
// through.
//
// The tracker is pure and bounded: its only buffer is a fixed array, because a hostile or broken
// program must not be able to grow it (CSI sequences are given up at 65 bytes, OSC messages past
// 4,096).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::host {

// The DEC private modes a replay restores, in the order it restores them.
inline constexpr std::array<std::uint16_t, 12> tracked_modes = {1,    7,    25,   1000, 1002, 1003,
                                                                1004, 1005, 1006, 1015, 1016, 2004};

// Where the tracker's output goes. Calls arrive in the order of the bytes they concern.
class TrackerSink {
 public:
  virtual ~TrackerSink() = default;
  // Bytes that belong to the output as it is kept (everything except the alternate-screen
  // switches).
  virtual void keep(std::string_view bytes) = 0;
  // ESC c: the tracker has already reset its modes.
  virtual void full_reset() = 0;
  // CSI ! p.
  virtual void soft_reset() = 0;
  // A set-scrolling-region sequence on the normal screen, whole; empty when it reset the region.
  // Arrives before the sequence itself is kept.
  virtual void scroll_region(std::string_view sequence) = 0;
  // The whole shell-integration capabilities message, introducer and terminator included; arrives
  // before the message is kept.
  virtual void capabilities(std::string_view message) = 0;
  // The payload of an OSC 7501 message after "7501;".
  virtual void status_message(std::string_view payload) = 0;
};

class TerminalModes {
 public:
  enum class State : std::uint8_t { Ground, Escape, Csi, Osc };

  // A CSI sequence is given up once its buffer holds this many bytes.
  static constexpr std::size_t csi_limit = 65;
  // An OSC message is given up once its buffer holds more than this many bytes.
  static constexpr std::size_t osc_limit = 4096;

  // Walks one piece of output. A sequence may span pieces.
  void feed(std::string_view bytes, TrackerSink& sink);

  // Whether the tracked mode at `index` into `tracked_modes` is set.
  bool mode_at(std::size_t index) const { return (flags_ >> index) & 1u; }
  // Whether `mode` is one of the tracked modes and set.
  bool mode_set(std::uint16_t mode) const;
  bool application_keypad() const { return keypad_; }
  bool alternate_screen() const { return alternate_screen_; }
  State state() const { return state_; }
  // Bytes of the unfinished sequence held back so far.
  std::size_t pending_size() const { return len_; }

  // Appends what a fresh terminal needs to end up in these modes: the switch to the alternate
  // screen when it is on, each tracked mode that differs from its default, the application keypad.
  void append_restore(std::string& out) const;

 private:
  void start_sequence();
  void add(unsigned char byte) { buf_[len_++] = byte; }
  void finish(TrackerSink& sink);
  void escape_byte(unsigned char byte, TrackerSink& sink);
  void csi_byte(unsigned char byte, TrackerSink& sink);
  void csi_final(TrackerSink& sink);
  // Returns false when the OSC byte has to be read again in state Escape.
  bool osc_byte(unsigned char byte, TrackerSink& sink);
  void osc_end(std::size_t terminator, TrackerSink& sink);
  void set_modes(std::string_view params, bool set, TrackerSink& sink);
  void reset_all(TrackerSink& sink);

  static constexpr std::uint16_t default_flags = (1u << 1) | (1u << 2);  // modes 7 and 25

  std::uint16_t flags_ = default_flags;
  bool keypad_ = false;
  bool alternate_screen_ = false;
  State state_ = State::Ground;
  std::uint16_t len_ = 0;
  // The OSC limit plus its terminator, with room to spare.
  std::array<unsigned char, osc_limit + 4> buf_{};
};

}  // namespace zelto::host
