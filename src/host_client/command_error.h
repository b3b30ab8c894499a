#pragma once
// The one error of the terminal, host and pairing commands: this program's own failures and the
// errors a terminal host answers with, passed through with the host's code and message. The front
// end sees it as {code, message}.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/wire_responses.h"

namespace zelto::hosts {

enum class OwnCode : std::uint8_t {
  shellAlreadyRuns,
  connectionLost,
  hungUp,
  notConnected,
  hostNotStarted,
  noZeltoThere,
  thisZeltoTooOld,
  hostTooOld,
  connectFailed,
  unexpectedReply,
  pairingOff,
  pairingUnreachable,
  pairingBusy,
  pairingDeclined,
  notPaired,
  noInvitation,
  nameMissing,
  internal,
};

enum class ErrorOrigin : std::uint8_t { own, relayed };

class HostCommandError {
 public:
  HostCommandError(OwnCode code, std::string message)
      : message_(std::move(message)),
        origin_(ErrorOrigin::own),
        code_(static_cast<std::uint8_t>(code)) {}
  // A host's error reply, code and message kept as the host sent them.
  explicit HostCommandError(const host::HostError& relayed)
      : message_(relayed.message),
        origin_(ErrorOrigin::relayed),
        code_(static_cast<std::uint8_t>(relayed.code)) {}

  const std::string& message() const { return message_; }
  ErrorOrigin origin() const { return origin_; }
  std::uint8_t code_byte() const { return code_; }
  bool is(OwnCode c) const {
    return origin_ == ErrorOrigin::own && code_ == static_cast<std::uint8_t>(c);
  }
  bool is(host::HostErrorCode c) const {
    return origin_ == ErrorOrigin::relayed && code_ == static_cast<std::uint8_t>(c);
  }
  // The code's name in the table of its origin; the two tables share no name.
  std::string_view code_name() const;
  // {"code": name, "message": text}, in that order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const HostCommandError&, const HostCommandError&) = default;

 private:
  std::string message_;
  ErrorOrigin origin_;
  std::uint8_t code_;
};

std::string_view own_code_name(OwnCode code);

HostCommandError host_command_error(OwnCode code, std::string text);
HostCommandError connection_lost_error();
HostCommandError unexpected_reply_error();
HostCommandError internal_error_from(std::string_view display_text);
// `host_too_old`: the host's newest version is older than ours; otherwise its oldest is newer.
// Without a machine name the texts name this machine's side of the connection.
HostCommandError version_mismatch_error(bool host_too_old,
                                        const std::optional<std::string>& machine_name);
// sessionNotFound as the host words it, for terminals this application does not route.
HostCommandError session_not_found_error(std::string_view terminal_id);

}  // namespace zelto::hosts
