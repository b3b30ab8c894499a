#include "host/terminal_modes.h"

#include <algorithm>
#include <cstring>

namespace zelto::host {
namespace {

constexpr unsigned char esc = 0x1b;
constexpr unsigned char bel = 0x07;
constexpr unsigned char can = 0x18;
constexpr unsigned char sub = 0x1a;

constexpr std::string_view status_prefix = "7501;";
constexpr std::string_view caps_prefix = "\x1b]733;ZELTO:CAPS;";

constexpr int mode_index(std::uint32_t mode) {
  for (std::size_t i = 0; i < tracked_modes.size(); ++i) {
    if (tracked_modes[i] == mode) return static_cast<int>(i);
  }
  return -1;
}

// A parameter of a mode sequence: decimal 0 to 65535 with an optional leading "+". Anything else
// (empty, a lone sign, a minus, another character, too large) is no number.
bool parse_mode_number(std::string_view piece, std::uint32_t& out) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  out = value;
  return true;
}

}  // namespace

bool TerminalModes::mode_set(std::uint16_t mode) const {
  const int i = mode_index(mode);
  return i >= 0 && mode_at(static_cast<std::size_t>(i));
}

void TerminalModes::feed(std::string_view bytes, TrackerSink& sink) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    switch (state_) {
      case State::Ground: {
        // Plain text is the common case: hand whole runs over at once. Between colour changes the
        // runs are short, so look at a few bytes before paying for a library call.
        const char* found = nullptr;
        const char* const near_end =
            p + std::min<std::size_t>(16, static_cast<std::size_t>(end - p));
        for (const char* q = p; q != near_end; ++q) {
          if (*q == '\x1b') {
            found = q;
            break;
          }
        }
        if (!found && near_end != end) {
          found = static_cast<const char*>(
              std::memchr(near_end, esc, static_cast<std::size_t>(end - near_end)));
        }
        const char* stop = found ? found : end;
        if (stop != p) sink.keep({p, static_cast<std::size_t>(stop - p)});
        if (!found) return;
        start_sequence();
        p = stop + 1;
        break;
      }
      case State::Escape:
        escape_byte(static_cast<unsigned char>(*p++), sink);
        break;
      case State::Csi:
        // Parameter and intermediate bytes in a tight loop; everything else byte by byte.
        while (p < end && len_ < csi_limit) {
          const auto byte = static_cast<unsigned char>(*p);
          if (byte < 0x20 || byte > 0x3f) break;
          add(byte);
          ++p;
        }
        if (len_ >= csi_limit) {
          finish(sink);
        } else if (p < end) {
          csi_byte(static_cast<unsigned char>(*p++), sink);
        }
        break;
      case State::Osc:
        // The message text in a tight loop, up to a terminator, an ESC or the limit.
        if (buf_[len_ - 1u] != esc) {
          while (p < end) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte == bel || byte == esc) break;
            add(byte);
            ++p;
            if (len_ > osc_limit) break;
          }
          if (len_ > osc_limit) {
            finish(sink);
            break;
          }
          if (p == end) break;
        }
        if (osc_byte(static_cast<unsigned char>(*p), sink)) ++p;
        break;
    }
  }
}

void TerminalModes::start_sequence() {
  buf_[0] = esc;
  len_ = 1;
  state_ = State::Escape;
}

void TerminalModes::finish(TrackerSink& sink) {
  sink.keep({reinterpret_cast<const char*>(buf_.data()), len_});
  len_ = 0;
  state_ = State::Ground;
}

void TerminalModes::reset_all(TrackerSink& sink) {
  flags_ = default_flags;
  keypad_ = false;
  alternate_screen_ = false;
  sink.full_reset();
}

void TerminalModes::escape_byte(unsigned char byte, TrackerSink& sink) {
  switch (byte) {
    case '=':
    case '>':
      add(byte);
      keypad_ = byte == '=';
      finish(sink);
      return;
    case esc:
      // A lone ESC followed by another: keep the first, start over with the second.
      finish(sink);
      start_sequence();
      return;
    case '[':
      add(byte);
      state_ = State::Csi;
      return;
    case ']':
      add(byte);
      state_ = State::Osc;
      return;
    case 'c':
      add(byte);
      reset_all(sink);
      finish(sink);
      return;
    default:
      add(byte);
      finish(sink);
      return;
  }
}

void TerminalModes::csi_byte(unsigned char byte, TrackerSink& sink) {
  if (byte == can || byte == sub) {
    add(byte);
    finish(sink);
  } else if (byte == esc) {
    finish(sink);
    start_sequence();
  } else if (byte < 0x20) {
    // Controls inside a CSI sequence take effect at once, so they are kept ahead of it.
    const char c = static_cast<char>(byte);
    sink.keep({&c, 1});
  } else if (byte <= 0x3f) {
    add(byte);
    if (len_ >= csi_limit) finish(sink);
  } else if (byte >= 0x7f) {
    add(byte);
    finish(sink);
  } else {
    add(byte);
    csi_final(sink);
  }
}

void TerminalModes::csi_final(TrackerSink& sink) {
  const unsigned char final_byte = buf_[len_ - 1u];
  const std::string_view params(reinterpret_cast<const char*>(buf_.data()) + 2, len_ - 3u);
  switch (final_byte) {
    case 'h':
    case 'l':
      if (!params.empty() && params.front() == '?') {
        set_modes(params.substr(1), final_byte == 'h', sink);
        return;
      }
      break;
    case 'p':
      if (params == "!") {
        flags_ = static_cast<std::uint16_t>((flags_ & ~0b101u) | (default_flags & 0b101u));
        keypad_ = false;
        sink.soft_reset();
      }
      break;
    case 'r':
      if (!alternate_screen_ && (params.empty() || params.front() != '?')) {
        sink.scroll_region(
            params.empty() ? std::string_view{}
                           : std::string_view(reinterpret_cast<const char*>(buf_.data()), len_));
      }
      break;
    default:
      break;
  }
  finish(sink);
}

void TerminalModes::set_modes(std::string_view params, bool set, TrackerSink& sink) {
  bool named_alternate_screen = false;
  while (true) {
    const std::size_t semi = params.find(';');
    std::uint32_t mode = 0;
    if (parse_mode_number(params.substr(0, semi), mode)) {
      if (mode == 47 || mode == 1047 || mode == 1049) {
        alternate_screen_ = set;
        named_alternate_screen = true;
      } else if (const int i = mode_index(mode); i >= 0) {
        const auto bit = static_cast<std::uint16_t>(1u << i);
        flags_ = static_cast<std::uint16_t>(set ? (flags_ | bit) : (flags_ & ~bit));
      }
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  if (named_alternate_screen) {
    // The screen switches are not kept: a replay re-creates the screen from the mode flags instead.
    len_ = 0;
    state_ = State::Ground;
  } else {
    finish(sink);
  }
}

bool TerminalModes::osc_byte(unsigned char byte, TrackerSink& sink) {
  if (buf_[len_ - 1u] == esc) {
    if (byte == '\\') {
      add(byte);
      osc_end(2, sink);
      return true;
    }
    // An ESC that does not terminate the message begins a new sequence; the message is kept as is.
    --len_;
    finish(sink);
    start_sequence();
    return false;
  }
  add(byte);
  if (byte == bel) {
    osc_end(1, sink);
  } else if (len_ > osc_limit) {
    finish(sink);
  }
  return true;
}

void TerminalModes::osc_end(std::size_t terminator, TrackerSink& sink) {
  const std::string_view whole(reinterpret_cast<const char*>(buf_.data()), len_);
  const std::string_view payload = whole.substr(2, whole.size() - 2 - terminator);
  if (payload.starts_with(status_prefix)) sink.status_message(payload.substr(status_prefix.size()));
  if (whole.starts_with(caps_prefix)) sink.capabilities(whole);
  finish(sink);
}

void TerminalModes::append_restore(std::string& out) const {
  if (alternate_screen_) out += "\x1b[?1049h";
  for (std::size_t i = 0; i < tracked_modes.size(); ++i) {
    const bool set = mode_at(i);
    if (set == (((default_flags >> i) & 1u) != 0)) continue;
    out += "\x1b[?";
    out += std::to_string(tracked_modes[i]);
    out += set ? 'h' : 'l';
  }
  if (keypad_) out += "\x1b=";
}

}  // namespace zelto::host
