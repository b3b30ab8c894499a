/*
 * Gives the JSON reader and writer plain entry points for requests, and turns error codes and exit
 * reasons into text for people and logs.
 */
#include "host/wire_events.h"
#include "host/wire_requests.h"
#include "host/wire_responses.h"

namespace zelto::host {

std::expected<Request, std::string> read_request(std::string_view text) {
  return json::read<Request>(text);
}

std::string write_request(const Request& r) {
  return json::to_json(r);
}

std::string_view host_error_code_name(HostErrorCode code) {
  // The code's value is its index into names. A value beyond the table, including a negative one
  // made huge by the cast, gets the last name instead of an out-of-bounds read.
  const auto& names = json::Describe<HostErrorCode>::names;
  auto i = static_cast<std::size_t>(code);
  return i < names.size() ? names[i] : names.back();
}

std::string debug_form(const ExitReason& reason) {
  struct Visit {
    std::string operator()(const exit_reason::Exited& e) const {
      return "Exited { code: " + std::to_string(e.code) + " }";
    }
    std::string operator()(const exit_reason::KilledByAnotherClient&) const {
      return "KilledByAnotherClient";
    }
    std::string operator()(const exit_reason::PtyFailed&) const { return "PtyFailed"; }
    std::string operator()(const json::Unknown&) const { return "Unknown"; }
  };
  return std::visit(Visit{}, reason);
}

}  // namespace zelto::host
