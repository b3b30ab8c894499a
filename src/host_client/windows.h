#pragma once
// What the host client needs of the windows: events addressed to one window or to all, and the
// binary data channels that carry terminal output. The webview shell provides both (webview.h);
// tests record them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelto::hosts {

using Json = nlohmann::json;

// A page's data channel.
class OutputChannel {
 public:
  virtual ~OutputChannel() = default;
  virtual std::uint32_t id() const = 0;
  // False when the channel is gone (page reloaded or closed).
  virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
  // The messages in order, handed on together where the channel can join them; false as soon as
  // the channel is gone (the rest is not sent).
  virtual bool send_each(std::span<const std::vector<std::uint8_t>> messages) {
    for (const auto& m : messages) {
      if (!send_bytes(m)) return false;
    }
    return true;
  }
};

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
};

// Why a window's terminal ended, as the window hears it: tagged by `kind`.
namespace terminal_exit {
struct Exited {
  std::int32_t code = 0;
  friend bool operator==(const Exited&, const Exited&) = default;
};
struct KilledByAnotherClient {
  friend bool operator==(const KilledByAnotherClient&, const KilledByAnotherClient&) = default;
};
struct PtyFailed {
  friend bool operator==(const PtyFailed&, const PtyFailed&) = default;
};
struct ConnectionLost {
  friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};
struct HungUp {
  friend bool operator==(const HungUp&, const HungUp&) = default;
};
}  // namespace terminal_exit
using TerminalExit =
    std::variant<terminal_exit::Exited, terminal_exit::KilledByAnotherClient,
                 terminal_exit::PtyFailed, terminal_exit::ConnectionLost, terminal_exit::HungUp>;

Json terminal_exit_json(const TerminalExit& reason);

// "pty-exit:<terminal id>" with {reason} to the window.
void emit_pty_exit(WindowEvents& windows, std::string_view window_label,
                   std::string_view terminal_id, const TerminalExit& reason);

// The per-terminal event name: base name, a colon, the terminal id.
std::string terminal_event_name(std::string_view base, std::string_view terminal_id);

}  // namespace zelto::hosts
