#pragma once
// The one entry of the front end's calls: the table of the 78 command names in dispatch order with
// their kind (answered at once on the UI thread, or as a task), the bodies registered against it
// by the command families under src/commands/, and the reading of a call's arguments with the
// rejection texts the front end knows.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/window/app.h"

namespace zelto::app {

using Json = nlohmann::json;

// A body's answer: the value for the page, or the rejection (a text, or a {code, message} object).
using CommandResult = std::expected<Json, Json>;

enum class CommandKind { immediate, task };

// The form of a command's rejections: a text, or the command error object {code, message} of the
// host, terminal and pairing commands.
enum class CommandErrors { text, object };

struct CommandName {
  std::string_view name;
  CommandKind kind;
  CommandErrors errors = CommandErrors::text;
};

inline constexpr std::size_t kCommandCount = 78;
extern const std::array<CommandName, kCommandCount> kCommandTable;

// "invalid args `{key}` for command `{command}`: {why}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why);

// How a JSON value is taken as an argument type: `what` names the type in mismatch texts. A type
// whose ArgType sets `refuses_repeated_keys` refuses an argument in whose text a key was written
// twice ("duplicate field `x`"); the parsed value no longer shows it.
template <class T>
struct ArgType;

// The value's kind as a mismatch text names it: `string "x"`, `integer 5`, `boolean true`, `map`.
std::string describe_json_value(const Json& value);

// One call as a body sees it: the application, the calling window, the arguments, and readers that
// give either the value or the call's rejection.
class CommandCall {
 public:
  CommandCall(window::App app, window::Invoke& invoke) : app_(std::move(app)), invoke_(invoke) {}

  window::App& app() { return app_; }
  std::string_view command() const { return invoke_.command; }
  const Json& args() const { return invoke_.args; }
  // The window the call came from: known from the socket the call arrived on.
  const window::CallingWindow& calling_window() const { return invoke_.window; }

  // A required argument: missing, null or of another type rejects the call.
  template <class T>
  std::expected<T, Json> arg(std::string_view key) const {
    auto it = invoke_.args.find(key);
    if (it == invoke_.args.end() || it->is_null()) return std::unexpected(missing(key));
    return convert<T>(key, *it);
  }

  // An optional argument: missing or null is none.
  template <class T>
  std::expected<std::optional<T>, Json> optional_arg(std::string_view key) const {
    auto it = invoke_.args.find(key);
    if (it == invoke_.args.end() || it->is_null()) return std::optional<T>();
    auto taken = convert<T>(key, *it);
    if (!taken) return std::unexpected(std::move(taken.error()));
    return std::optional<T>(std::move(*taken));
  }

  // A data channel of the calling window: missing or null rejects the call as a missing argument
  // does, a value that names no channel of this window with the window's reason.
  std::expected<window::Channel, Json> channel_arg(std::string_view key) const;

  // Answers the page before the body returns, for a body whose work goes on after the answer; what
  // the body then returns is dropped.
  void answer_now(Json value) const { invoke_.reply.resolve(std::move(value)); }

  // A managed state object by type; `param` names it in the text for a state never managed.
  template <class T>
  std::expected<std::reference_wrapper<T>, Json> state(std::string_view param) const {
    if (T* found = app_.try_state<T>()) return std::ref(*found);
    return std::unexpected(Json(state_not_managed_text(param)));
  }

 private:
  template <class T>
  std::expected<T, Json> convert(std::string_view key, const Json& value) const {
    if constexpr (requires { requires ArgType<T>::refuses_repeated_keys; }) {
      if (auto it = invoke_.repeated_keys.find(key); it != invoke_.repeated_keys.end())
        return std::unexpected(
            Json(invalid_args_text(command(), key, "duplicate field `" + it->second + "`")));
    }
    auto taken = ArgType<T>::take(value);
    if (!taken) return std::unexpected(Json(invalid_args_text(command(), key, taken.error())));
    return std::move(*taken);
  }
  Json missing(std::string_view key) const;
  std::string state_not_managed_text(std::string_view param) const;

  window::App app_;
  window::Invoke& invoke_;
};

template <>
struct ArgType<std::string> {
  static std::expected<std::string, std::string> take(const Json& v);
};
template <>
struct ArgType<bool> {
  static std::expected<bool, std::string> take(const Json& v);
};
template <>
struct ArgType<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> take(const Json& v);
};
template <>
struct ArgType<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> take(const Json& v);
};
template <>
struct ArgType<std::vector<std::string>> {
  static std::expected<std::vector<std::string>, std::string> take(const Json& v);
};
template <>
struct ArgType<Json> {
  static std::expected<Json, std::string> take(const Json& v) { return v; }
};

using CommandBody = std::function<CommandResult(CommandCall&)>;

// The bodies registered against the table. A name without a body is not found, as if it were not
// in the table: a command joins when the work that builds it lands.
class CommandRegistry {
 public:
  // Registers the body of a table name; a name outside the table or registered twice is a
  // programming error and aborts.
  void add(std::string_view name, CommandBody body);
  const CommandBody* body(std::size_t index) const;
  // The registered names, in table order.
  std::vector<std::string_view> registered() const;

 private:
  std::array<CommandBody, kCommandCount> bodies_;
};

// Finds the call's command by exact name in table order. Immediate bodies run and answer before
// this returns; task bodies run on the run time's blocking pool and answer when they finish. False
// (the call untouched) when no registered command has the name.
bool dispatch_command(const CommandRegistry& registry, window::App& app, window::Invoke& invoke);

}  // namespace zelto::app
