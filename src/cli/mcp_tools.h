#pragma once
// The five tools the agent tool server offers. Two are answered by the application's action
// handling, three are handed unchanged to the front end of a window. Every call becomes one relayed
// question, and its answer becomes the tool's result.
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "src/relayed/relayed.h"

namespace zelto::cli {

// How a tool reaches the application: asks the window that shows the terminal `own_terminal_id`
// (this machine's application when none is known). Gives the answer, or the text that tells the
// agent why none came. Production passes relayed::ask_app_for_tool.
using McpAsk = std::function<std::expected<relayed::Answer, std::string>(
    const std::optional<std::string>& own_terminal_id, const relayed::Question& question)>;

// The `tools` of the tools/list result, in the order agents are shown them.
const nlohmann::json& mcp_tool_list();

// A tool result: one text and whether it tells of a failure.
nlohmann::json mcp_tool_result(const std::string& text, bool is_error);

// Carries out one tools/call with its `params`: the tool result, or the text of the -32602 error
// for a call that names no tool, an unknown one, or arguments of the wrong shape.
std::expected<nlohmann::json, std::string> call_mcp_tool(
    const nlohmann::json& params, const std::optional<std::string>& own_terminal_id,
    const McpAsk& ask);

}  // namespace zelto::cli
