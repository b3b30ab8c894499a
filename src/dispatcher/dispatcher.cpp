/*
 * Turns a named call from the page into one run of a registered body and one answer. The row
 * number in kCommandTable ties everything together: CommandRegistry keeps its bodies at the same
 * index, so dispatch_command looks the name up once and takes kind, rejection form and body from
 * that index. Both the immediate and the task path end in run_body, which wraps the call in a
 * CommandCall and turns a value, a rejection or an exception into resolve or reject. Argument
 * readers return plain texts, to which CommandCall adds the key and the command name. Bodies have
 * to be registered before their calls arrive, and the registry has to outlive the tasks it
 * started.
 */
#include "src/dispatcher/dispatcher.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "platform/log.h"

namespace zelto::app {

namespace {
constexpr CommandKind I = CommandKind::immediate;
constexpr CommandKind T = CommandKind::task;
// A row that leaves this out takes the default in CommandName, CommandErrors::text, so its
// exceptions reach the page as plain text.
constexpr CommandErrors E = CommandErrors::object;
}  // namespace

// The order is the dispatch order the front end's table fixes.
const std::array<CommandName, kCommandCount> kCommandTable{{
    {"window_prepare_quit", T},
    {"window_receive_quit", I},
    {"window_answer_quit", I},
    {"db_open", T},
    {"db_execute", T},
    {"db_select", T},
    {"db_batch", T},
    {"command_runner_execute", T, E},
    {"run_question_answer", I},
    {"session_read_text_file", T, E},
    {"session_list_dir", T, E},
    {"session_watch_path", T, E},
    {"session_unwatch_path", T, E},
    {"sign_ins_sign_in", T},
    {"sign_ins_cancel", I},
    {"sign_ins_sign_out", T},
    {"sign_ins_list", I},
    {"sign_ins_origin_of", I},
    {"get_default_config", I},
    {"list_shells", T, E},
    {"host_connect", T, E},
    {"host_connections", I, E},
    {"host_sessions", T, E},
    {"host_session", T, E},
    {"host_kill_session", T, E},
    {"host_offer_profiles", T, E},
    {"host_share_status", T, E},
    {"host_program_statuses", T, E},
    {"host_start_shell", T, E},
    {"host_disconnect", T, E},
    {"host_install_shell_integration", T, E},
    {"pairing_state", I, E},
    {"pairing_enable", T, E},
    {"pairing_disable", T, E},
    {"pairing_set_open", T, E},
    {"pairing_pair", T, E},
    {"pairing_answer", I, E},
    {"pairing_rename", I, E},
    {"pairing_remove", T, E},
    {"keep_awake_set", I},
    {"background_set", I},
    {"background_hide_window", T},
    {"get_keyboard_layout", I},
    {"pty_spawn", T, E},
    {"pty_attach", T, E},
    {"pty_watch", T, E},
    {"pty_unwatch", T, E},
    {"pty_follow", T, E},
    {"pty_stop_read_along", T, E},
    {"pty_place", T, E},
    {"pty_write", I, E},
    {"pty_execute_line_editor_action", T, E},
    {"pty_resize", I, E},
    {"pty_pane_closed", T, E},
    {"pty_ack", I, E},
    {"pty_replayed", I, E},
    {"pty_get_process_tree_by_terminal_id", T, E},
    {"pty_terminate_process", T, E},
    {"pty_terminate_foreground_job", T, E},
    {"get_zelto_home_dir", I},
    {"get_zelto_config_file_path", I},
    {"get_zelto_db_file_path", I},
    {"get_zelto_log_file_path", I},
    {"get_cli_config_set_overrides", I},
    {"new_window", T},
    {"window_reveal", I},
    {"window_claim_workspace", I},
    {"window_release_workspace", I},
    {"send_os_notification", T},
    {"save_clipboard_image_to_file", T},
    {"set_runnable_actions", I},
    {"agent_question_answer", I},
    {"run_agent_program", T},
    {"zelto_starter_path", I},
    {"updater_state", I},
    {"updater_set_prereleases", I},
    {"updater_check", T},
    {"updater_install", T},
}};

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

// Scalars carry their value, containers only their kind, so a large argument does not flood the
// rejection text. The number 1.5 gives "floating point `1.5`" and an object gives just "map".
std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      // The dump adds the quotes and escapes. The replace handler matters for invalid UTF-8: the
      // default handler would throw while the rejection text is being built.
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Covers the library's remaining kinds, binary and discarded values.
    default:
      return "bytes";
  }
}

namespace {

std::string mismatch(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// Has three outcomes: a fitting number is returned, an integer out of range is an "invalid value",
// and anything else is an "invalid type".
template <class U>
std::expected<U, std::string> take_unsigned(const Json& v, std::string_view name) {
  // Values built in code keep small numbers signed; what counts is the value.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    // The check above admits no negative number, so the conversion to unsigned keeps the value.
    auto n = v.get<std::uint64_t>();
    // For u32, 4294967295 passes and 4294967296 is refused here. For u64 the comparison can never
    // be true.
    if (n > std::numeric_limits<U>::max()) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    }
    return static_cast<U>(n);
  }
  // Only negative integers get here. They are read as signed so that the text shows `-1` and not a
  // huge wrapped number.
  if (v.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name));
  }
  // Fractions land here too, even whole ones: 1.0 is a floating point value to the parser and is
  // refused by its type, not its value.
  return std::unexpected(mismatch(v, name));
}

}  // namespace

std::expected<std::string, std::string> ArgType<std::string>::take(const Json& v) {
  if (!v.is_string()) return std::unexpected(mismatch(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> ArgType<bool>::take(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(mismatch(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, std::string> ArgType<std::uint32_t>::take(const Json& v) {
  return take_unsigned<std::uint32_t>(v, "u32");
}

std::expected<std::uint64_t, std::string> ArgType<std::uint64_t>::take(const Json& v) {
  return take_unsigned<std::uint64_t>(v, "u64");
}

// Stops at the first element that is not a string and describes that element, not the array: ["a",
// 2] gives "invalid type: integer `2`, expected a string". An empty array is a valid, empty list.
std::expected<std::vector<std::string>, std::string> ArgType<std::vector<std::string>>::take(
    const Json& v) {
  if (!v.is_array()) return std::unexpected(mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(mismatch(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Json CommandCall::missing(std::string_view key) const {
  return Json(invalid_args_text(
      command(), key,
      "command " + std::string(command()) + " missing required key " + std::string(key)));
}

std::expected<window::Channel, Json> CommandCall::channel_arg(std::string_view key) const {
  auto it = invoke_.args.find(key);
  if (it == invoke_.args.end() || it->is_null()) return std::unexpected(missing(key));
  // The calling window is passed along because a channel value only counts within the window that
  // sent it.
  auto channel = app_.parse_channel_arg(invoke_.window, *it);
  if (!channel) {
    return std::unexpected(
        Json(invalid_args_text(command(), key, std::string(window::message(channel.error())))));
  }
  return std::move(*channel);
}

std::string CommandCall::state_not_managed_text(std::string_view param) const {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      param, command());
}

// The slot is found through the table, so the order of registration has no effect on the order of
// dispatch.
void CommandRegistry::add(std::string_view name, CommandBody body) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (kCommandTable[i].name != name) continue;
    // Leaves the loop for the abort below, so a taken slot ends the same way as an unknown name.
    if (bodies_[i]) break;
    // An empty function stored here leaves the slot looking free: body() gives null for it and
    // registered() skips it.
    bodies_[i] = std::move(body);
    return;
  }
  // The precision argument is needed because a string_view need not end in a zero byte.
  std::fprintf(stderr, "command %.*s is not in the table or registered twice\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

// Null means either an index past the table or a row without a body. Otherwise the pointer leads
// into the registry itself and is valid only as long as the registry is.
const CommandBody* CommandRegistry::body(std::size_t index) const {
  return index < kCommandCount && bodies_[index] ? &bodies_[index] : nullptr;
}

std::vector<std::string_view> CommandRegistry::registered() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (bodies_[i]) out.push_back(kCommandTable[i].name);
  }
  return out;
}

namespace {

// A body that throws fails as its command fails: the command error object `internal` for the
// commands that answer with one, the text for the others.
Json thrown(CommandErrors errors, std::string what) {
  if (errors == CommandErrors::text) return Json(std::move(what));
  return Json{{"code", "internal"}, {"message", std::move(what)}};
}

// The CommandCall keeps a reference to the invoke, so the caller must keep that object alive until
// this returns. Takes its own App, which is moved into the call.
void run_body(const CommandBody& body, CommandErrors errors, window::App app,
              window::Invoke& invoke) {
  CommandResult result;
  try {
    CommandCall call(std::move(app), invoke);
    result = body(call);
  } catch (const std::exception& e) {
    log::target("commands")->error("command {} failed: {}", invoke.command, e.what());
    result = std::unexpected(thrown(errors, e.what()));
  } catch (...) {
    log::target("commands")->error("command {} failed", invoke.command);
    result = std::unexpected(thrown(errors, "The command failed for a reason it could not name"));
  }
  // Answering happens outside the try block, so an exception from resolve is not caught here and
  // turned into a second answer.
  if (result) {
    invoke.reply.resolve(std::move(*result));
  } else {
    invoke.reply.reject(std::move(result.error()));
  }
}

}  // namespace

bool dispatch_command(const CommandRegistry& registry, window::App& app, window::Invoke& invoke) {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (kCommandTable[i].name != invoke.command) continue;
    const CommandBody* body = registry.body(i);
    // A known name without a body is reported like an unknown one, before the reply has been used.
    if (!body) return false;
    if (kCommandTable[i].kind == CommandKind::immediate) {
      run_body(*body, kCommandTable[i].errors, app, invoke);
    } else {
      // Task bodies block (host replies, the database): the blocking pool grows rather than
      // letting one wait starve another. Nobody waits for the task; it answers through the reply.
      app.runtime().post_blocking([body, errors = kCommandTable[i].errors, app, invoke]() mutable {
        // The task works on its own copies of app and invoke, since the caller's references may be
        // gone by now. The body is only a pointer into the registry.
        run_body(*body, errors, app, invoke);
      });
    }
    // Means that the command was found, not that it succeeded: a rejection also ends here, and a
    // task may not have started yet.
    return true;
  }
  return false;
}

}  // namespace zelto::app
