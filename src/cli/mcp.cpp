#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "src/cli/modes.h"
#include "src/config/text.h"

namespace zelto::cli {
namespace {

using nlohmann::json;

json error_reply(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The reply to one request object, or null for a notification. No method is served yet: the agent
// learns that at once instead of waiting for an answer that never comes.
json reply_to(const json& request) {
  if (!request.is_object()) return error_reply(nullptr, -32600, "Not a request");
  const auto id = request.find("id");
  if (id == request.end()) return nullptr;
  const auto method = request.find("method");
  const std::string name =
      method != request.end() && method->is_string() ? method->get<std::string>() : std::string();
  return error_reply(*id, -32601, fmt::format("Unknown method {}", name));
}

}  // namespace

void run_mcp_server(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with('\r')) line.pop_back();
    if (config::trim_white_space(line).empty()) continue;
    json reply;
    if (!config::is_valid_utf8(line)) {
      reply = error_reply(nullptr, -32700, "Not UTF-8");
    } else {
      json message = json::parse(line, nullptr, false);
      if (message.is_discarded()) {
        reply = error_reply(nullptr, -32700, "Not JSON");
      } else if (message.is_array()) {
        if (message.empty()) {
          reply = error_reply(nullptr, -32600, "An empty batch");
        } else {
          reply = json::array();
          for (const auto& element : message) {
            if (json r = reply_to(element); !r.is_null()) reply.push_back(std::move(r));
          }
          if (reply.empty()) reply = nullptr;
        }
      } else {
        reply = reply_to(message);
      }
    }
    if (!reply.is_null()) out << reply.dump() << '\n' << std::flush;
  }
}

}  // namespace zelto::cli
