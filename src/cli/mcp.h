#pragma once
// The agent tool server: JSON-RPC 2.0 over standard input and output, one JSON text a line. It
// keeps no session state; tools/call is handed to the tools, which reach the running application
// through the relay. Each tools/call with an id runs on a thread of its own, so a slow answer holds
// up only that call.
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "src/cli/mcp_tools.h"

namespace zelto::cli {

// The longest line taken, counting every byte as read (its line feed included).
inline constexpr std::size_t kMcpLineLimit = 0x100001;

nlohmann::json mcp_result_reply(const nlohmann::json& id, nlohmann::json result);
nlohmann::json mcp_error_reply(const nlohmann::json& id, int code, std::string_view message);

// One request object: its reply, or none for a notification (a request without an `id`, which is
// not carried out either).
std::optional<nlohmann::json> dispatch_mcp_request(
    const nlohmann::json& request, const std::optional<std::string>& own_terminal_id,
    const McpAsk& ask);

// One parsed message, a request or a batch of them: its reply, or none.
std::optional<nlohmann::json> handle_mcp_message(const nlohmann::json& message,
                                                 const std::optional<std::string>& own_terminal_id,
                                                 const McpAsk& ask);

// The output of the server, shared by the reading thread and the tool threads.
struct McpWriter {
  std::ostream& out;
  std::mutex lock;
};

// Writes one reply as a compact line and flushes, under the writer's lock. Tells whether both
// succeeded.
bool write_mcp_line(McpWriter& writer, const nlohmann::json& reply);

// Where the server's bytes come from: fills some of the buffer as soon as any bytes are there and
// gives their count; 0 at the end of input, below 0 when reading failed.
using McpReadSome = std::function<std::ptrdiff_t(std::span<char> buffer)>;

// Tool calls carried out at once, and those that may wait for a thread; past both, the reading of
// further lines waits.
inline constexpr std::size_t kToolThreads = 8;
inline constexpr std::size_t kToolQueue = 64;

// Serves until input ends, cannot be read, or a reply of the reading thread cannot be written; then
// waits for every tool call still running, so that each is answered before it returns.
void serve_mcp(const McpReadSome& read_some, McpWriter& writer,
               const std::optional<std::string>& own_terminal_id, const McpAsk& ask);

}  // namespace zelto::cli
