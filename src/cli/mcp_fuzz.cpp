// Feeds arbitrary bytes to the agent tool server, in pieces whose size the first byte picks, with
// an answerer whose answer the second byte picks. The server must not crash, and every line it
// writes must be one reply object or a non-empty array of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "src/cli/mcp.h"

namespace {

using Json = nlohmann::json;
using namespace zelto;

bool is_reply(const Json& reply) {
  if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0" || !reply.contains("id")) {
    return false;
  }
  if (reply.contains("result") == reply.contains("error")) return false;
  if (reply.contains("error")) {
    const Json& error = reply["error"];
    return error.is_object() && error["code"].is_number_integer() && error["code"] < 0 &&
           error["message"].is_string();
  }
  return true;
}

relayed::Answer answer_for(std::uint8_t pick, const relayed::Question& question) {
  switch (pick % 6) {
    case 0:
      return relayed::answer::ActionRun{static_cast<relayed::ActionStatus>(pick / 6 % 4)};
    case 1:
      return relayed::answer::Actions{{{"copy", "Copy", relayed::ActionStatus::dispatched}}};
    case 2:
      // The question's own text comes back as the window's reply.
      return relayed::answer::Window{json::RawValue{relayed::serialize_question(question)}};
    case 3:
      return relayed::answer::Window{std::nullopt};
    case 4:
      return relayed::answer::NoWindow{};
    default:
      return json::Unknown{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] % 64 + 1;
  const std::uint8_t pick = data[1];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::size_t pos = 0;
  const cli::McpReadSome read = [&](std::span<char> buffer) -> std::ptrdiff_t {
    const std::size_t n = std::min({piece, buffer.size(), input.size() - pos});
    std::memcpy(buffer.data(), input.data() + pos, n);
    pos += n;
    return static_cast<std::ptrdiff_t>(n);
  };
  const cli::McpAsk ask =
      [pick](const std::optional<std::string>&,
             const relayed::Question& question) -> std::expected<relayed::Answer, std::string> {
    if (pick == 255) return std::unexpected("Zelto is not running.");
    return answer_for(pick, question);
  };

  std::ostringstream out;
  cli::McpWriter writer{out, {}};
  cli::serve_mcp(read, writer, std::string("t-1"), ask);

  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    const Json reply = Json::parse(line, nullptr, false);
    if (reply.is_array()) {
      if (reply.empty()) std::abort();
      for (const auto& element : reply) {
        if (!is_reply(element)) std::abort();
      }
    } else if (!is_reply(reply)) {
      std::abort();
    }
  }
  return 0;
}
