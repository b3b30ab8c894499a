/*
 * Turns failures into the code names and texts the front end receives. The error's origin selects
 * the table that its stored byte is looked up in, and to_json puts the resulting name beside the
 * message. The free functions below build errors with fixed or formatted wording, so call sites
 * share the same texts.
 */
#include "src/host_client/command_error.h"

#include <fmt/format.h>

#include <array>

namespace zelto::hosts {

namespace {
// Indexed by the numeric value of OwnCode, so the order must follow the enum: notConnected is 3
// and finds the fourth name. A code inserted in the enum needs its name at the same position here.
constexpr std::array<std::string_view, 18> kOwnNames = {
    "shellAlreadyRuns", "connectionLost",     "hungUp",      "notConnected",    "hostNotStarted",
    "noZeltoThere",     "thisZeltoTooOld",    "hostTooOld",  "connectFailed",   "unexpectedReply",
    "pairingOff",       "pairingUnreachable", "pairingBusy", "pairingDeclined", "notPaired",
    "noInvitation",     "nameMissing",        "internal",
};
}  // namespace

std::string_view own_code_name(OwnCode code) {
  auto i = static_cast<std::size_t>(code);
  // A value past the table, such as 18, reads as internal instead of indexing out of bounds.
  return i < kOwnNames.size() ? kOwnNames[i] : "internal";
}

// The byte alone is ambiguous: 1 is connectionLost for an own error, but belongs to the host's
// numbering for a relayed one.
std::string_view HostCommandError::code_name() const {
  if (origin_ == ErrorOrigin::own) return own_code_name(static_cast<OwnCode>(code_));
  return host::host_error_code_name(static_cast<host::HostErrorCode>(code_));
}

nlohmann::ordered_json HostCommandError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = std::string(code_name());
  j["message"] = message_;
  return j;
}

HostCommandError host_command_error(OwnCode code, std::string text) {
  return HostCommandError(code, std::move(text));
}

HostCommandError connection_lost_error() {
  return HostCommandError(OwnCode::connectionLost, "The connection to the host is lost");
}

HostCommandError unexpected_reply_error() {
  return HostCommandError(OwnCode::unexpectedReply, "The host answered something else");
}

HostCommandError internal_error_from(std::string_view display_text) {
  return HostCommandError(OwnCode::internal, std::string(display_text));
}

HostCommandError version_mismatch_error(bool host_too_old,
                                        const std::optional<std::string>& machine_name) {
  if (host_too_old) {
    return HostCommandError(OwnCode::hostTooOld,
                            fmt::format("Zelto on {} is too old for this Zelto. Update it there.",
                                        machine_name.value_or("this machine")));
  }
  return HostCommandError(OwnCode::thisZeltoTooOld,
                          fmt::format("Zelto on {} is too new for this Zelto. Update this Zelto.",
                                      machine_name.value_or("the other machine")));
}

HostCommandError session_not_found_error(std::string_view terminal_id) {
  // Built through the relaying constructor, so is(HostErrorCode::sessionNotFound) holds just as
  // for a host's own answer.
  return HostCommandError(host::HostError{host::HostErrorCode::sessionNotFound,
                                          fmt::format("No session runs under {}", terminal_id)});
}

}  // namespace zelto::hosts
