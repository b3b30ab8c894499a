/*
 * Holds the catalogue of tools and carries out one tool call: it checks the parameters, turns them
 * into a question, passes that to ask once and shapes the answer into a tool result. Failures take
 * two paths. A malformed call comes back as std::unexpected before anything is asked, while a
 * failure after asking is a normal result marked isError. The catalogue also steers the calls, as
 * a listed name without a branch of its own is forwarded to the window as JSON text.
 */
#include "src/cli/mcp_tools.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "base/overloaded.h"

namespace zelto::cli {
namespace {

using Json = nlohmann::json;

// Added only after a timeout, when the lack of an answer does not show whether the request took
// effect.
constexpr const char* kMayStillHappen =
    "What was asked may still happen. Check with get_state or read_settings before trying again.";

Json empty_object_schema() {
  // Json::object() is needed here, as empty braces would give null instead of an empty object.
  return {{"type", "object"}, {"properties", Json::object()}};
}

Json text_property(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

Json make_tool_list() {
  Json tools = Json::array();
  auto add = [&](std::string_view name, std::string_view description, Json schema) {
    tools.push_back(
        {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}});
  };
  add("list_actions",
      "Lists Zelto's actions: name, what it does, and whether it runs now (`dispatched`) or "
      "belongs "
      "to a feature that is off (`inactive`). Arguments an action takes are named in its "
      "description.",
      empty_object_schema());
  // The braces decide the shape: a list of pairs becomes an object, any other list an array. So
  // items needs double braces, as a single pair would become a list of two texts, while the braces
  // round the required name give a list of one.
  add("run_action",
      "Runs one of Zelto's actions, for example `new_tab`, `select_workspace_1` or "
      "`open_settings`. Use list_actions for the names.",
      {{"type", "object"},
       {"properties",
        {{"name", text_property("The action's name.")},
         {"args",
          {{"type", "array"},
           {"items", {{"type", "string"}}},
           {"description", "Arguments, for actions that take some."}}}}},
       {"required", {"name"}}});
  add("get_state",
      "What is open in the window: workspaces, their tabs and panes with their folders. Your own "
      "pane is marked `own` when your terminal is known.",
      empty_object_schema());
  add("read_settings",
      "Zelto's settings: key, description, the values it takes, its default and its current value, "
      "and whether the user's settings file sets it. Without a query it lists all of them.",
      {{"type", "object"},
       {"properties",
        {{"query", text_property("Words a setting's key or description must contain, for example "
                                 "`font` or `theme`.")}}}});
  add("change_setting",
      "Changes one setting, written to the user's settings file as an edit by hand would be. The "
      "value is spelled as in that file: `true`, `14`, `paper`, a list as `a, b`. Without a value "
      "the setting goes back to its default.",
      {{"type", "object"},
       {"properties",
        {{"key", text_property("The setting's key, e.g. `font.size`.")},
         {"value", text_property("The new value; leave out to reset.")}}},
       {"required", {"key"}}});
  return tools;
}

bool is_listed_tool(const std::string& name) {
  // list_actions and run_action are found here too, so call_mcp_tool has to test for them first,
  // or they would be forwarded to the window.
  for (const auto& tool : mcp_tool_list()) {
    if (tool["name"] == name) return true;
  }
  return false;
}

// run_action's `args`: texts as they stand, numbers and booleans as their JSON text.
std::expected<std::vector<std::string>, std::string> action_args(const Json& arguments) {
  constexpr const char* kNotTexts = "run_action takes args as a list of texts";
  const auto args = arguments.find("args");
  if (args == arguments.end() || args->is_null()) return std::vector<std::string>{};
  if (!args->is_array()) return std::unexpected(kNotTexts);
  std::vector<std::string> texts;
  texts.reserve(args->size());
  for (const auto& arg : *args) {
    if (arg.is_string()) {
      texts.push_back(arg.get<std::string>());
    } else if (arg.is_number() || arg.is_boolean()) {
      // dump turns 2 into the text 2 and true into the text true. It would put quotes round a
      // string, which is why strings are copied out above instead.
      texts.push_back(arg.dump());
    } else {
      // One null, list or object refuses the whole call, so an action is not asked for with part
      // of its arguments.
      return std::unexpected(kNotTexts);
    }
  }
  return texts;
}

std::string status_result_text(relayed::ActionStatus status, bool& is_error) {
  is_error = status != relayed::ActionStatus::dispatched;
  switch (status) {
    case relayed::ActionStatus::dispatched:
      return "The action ran.";
    case relayed::ActionStatus::inactive:
      return "The action belongs to a feature that is off.";
    case relayed::ActionStatus::not_found:
      return "There is no such action. See list_actions.";
    case relayed::ActionStatus::unknown:
      break;
  }
  // Reached for unknown and for a value outside the enum, with is_error already true in both
  // cases.
  return "Zelto answered in words this one does not know.";
}

Json window_result(const relayed::answer::Window& window) {
  if (!window.reply) {
    return mcp_tool_result(
        fmt::format("Zelto's window did not answer in time. {}", kMayStillHappen), true);
  }
  // The reply was read by the relayed layer already, so it is one JSON value of bounded depth.
  const Json reply = Json::parse(window.reply->text, nullptr, false);
  // Text that does not parse gives a discarded value instead of an exception. That is no object,
  // so the text is returned as it stands.
  if (reply.is_object()) {
    if (const auto error = reply.find("error"); error != reply.end() && error->is_string()) {
      return mcp_tool_result(error->get<std::string>(), true);
    }
  }
  // Passes on the window's own text, as a new dump would sort its keys.
  return mcp_tool_result(window.reply->text, false);
}

Json result_for(const relayed::Answer& answer, const std::string& tool) {
  return std::visit(
      Overloaded{
          [](const relayed::answer::ActionRun& run) {
            bool is_error = false;
            std::string text = status_result_text(run.status, is_error);
            return mcp_tool_result(text, is_error);
          },
          [](const relayed::answer::Actions& actions) {
            return mcp_tool_result(zelto::json::to_json(actions.actions), false);
          },
          [](const relayed::answer::Window& window) { return window_result(window); },
          [](const relayed::answer::NoWindow&) {
            return mcp_tool_result("Zelto has no window open. Nothing was done.", true);
          },
          [](const relayed::answer::Refused&) {
            return mcp_tool_result(
                "Refused: this terminal is shown on another machine, and it does not act for "
                "this one.",
                true);
          },
          [&](const auto&) {
            // Takes the kinds of answer not named above, such as a Prompt. A kind added to Answer
            // later also lands here without a compile error until it gets its own branch.
            return mcp_tool_result(fmt::format("This Zelto does not know {} yet.", tool), true);
          }},
      answer);
}

}  // namespace

const Json& mcp_tool_list() {
  // The language has this built once, even if several tool threads arrive together, and the
  // reference stays valid until the program ends.
  static const Json tools = make_tool_list();
  return tools;
}

Json mcp_tool_result(const std::string& text, bool is_error) {
  return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

std::expected<Json, std::string> call_mcp_tool(const Json& params,
                                               const std::optional<std::string>& own_terminal_id,
                                               const McpAsk& ask) {
  if (!params.is_object()) return std::unexpected("A tool call names its tool");
  const auto name_member = params.find("name");
  if (name_member == params.end() || !name_member->is_string()) {
    return std::unexpected("A tool call names its tool");
  }
  const std::string name = name_member->get<std::string>();
  const auto arguments_member = params.find("arguments");
  // Only absent arguments become an empty object. An explicit null stays null, which run_action
  // refuses and the forwarded tools pass on.
  const Json arguments = arguments_member == params.end() ? Json::object() : *arguments_member;

  relayed::Question question;
  if (name == "list_actions") {
    question = relayed::question::ListActions{};
  } else if (name == "run_action") {
    if (!arguments.is_object()) return std::unexpected("run_action needs a name");
    const auto action = arguments.find("name");
    if (action == arguments.end() || !action->is_string()) {
      return std::unexpected("run_action needs a name");
    }
    auto args = action_args(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    question = relayed::question::RunAction{action->get<std::string>(), std::move(*args)};
  } else if (is_listed_tool(name)) {
    // The arguments go out unchecked. Keys are sorted in the dump, so arguments comes before tool
    // in the text.
    const Json request = {{"tool", name}, {"arguments", arguments}};
    question = relayed::question::AskWindow{zelto::json::RawValue{request.dump()}};
  } else {
    return std::unexpected(fmt::format("Unknown tool {}", name));
  }

  auto answer = ask(own_terminal_id, question);
  // The call was well formed, so a failed ask is told inside a result; std::unexpected would reach
  // the client as a -32602 error.
  if (!answer) return mcp_tool_result(answer.error(), true);
  return result_for(*answer, name);
}

}  // namespace zelto::cli
