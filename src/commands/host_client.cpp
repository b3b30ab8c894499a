#include "src/commands/host_client.h"

#include <fmt/format.h>

#include "src/host_client/host_state.h"

namespace zelto::app {

namespace {
std::expected<std::uint16_t, std::string> size_value(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) return v.get<std::uint16_t>();
  if (v.is_number_integer()) {
    return std::unexpected(
        v.is_number_unsigned()
            ? fmt::format("invalid value: integer `{}`, expected u16", v.get<std::uint64_t>())
            : fmt::format("invalid value: integer `{}`, expected u16", v.get<std::int64_t>()));
  }
  return std::unexpected(fmt::format("invalid type: {}, expected u16", describe_json_value(v)));
}
}  // namespace

std::expected<host::TerminalSize, std::string> ArgType<host::TerminalSize>::take(const Json& v) {
  const Json* cols = nullptr;
  const Json* rows = nullptr;
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct TerminalSize with 2 elements");
    cols = &v[0];
    rows = &v[1];
  } else if (v.is_object()) {
    auto c = v.find("cols");
    if (c == v.end()) return std::unexpected(std::string("missing field `cols`"));
    auto r = v.find("rows");
    if (r == v.end()) return std::unexpected(std::string("missing field `rows`"));
    cols = &*c;
    rows = &*r;
  } else {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct TerminalSize", describe_json_value(v)));
  }
  auto c = size_value(*cols);
  if (!c) return std::unexpected(c.error());
  auto r = size_value(*rows);
  if (!r) return std::unexpected(r.error());
  return host::TerminalSize{*c, *r};
}

}  // namespace zelto::app

namespace zelto::hosts {

app::Json command_error_json(const HostCommandError& error) {
  return app::Json{{"code", std::string(error.code_name())}, {"message", error.message()}};
}

namespace {

app::CommandResult answer(const std::expected<void, HostCommandError>& result) {
  if (!result) return command_failed(result.error());
  return app::Json(nullptr);
}

app::CommandResult pty_ack(app::CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto channel = call.arg<std::uint32_t>("channel");
  if (!channel) return std::unexpected(channel.error());
  auto seq = call.arg<std::uint32_t>("seq");
  if (!seq) return std::unexpected(seq.error());
  return answer(hosts->get().pty_ack(call.calling_window().label, *terminal, *channel, *seq));
}

app::CommandResult pty_replayed(app::CommandCall& call) {
  auto hosts = call.state<HostState>("hosts");
  if (!hosts) return std::unexpected(hosts.error());
  auto terminal = call.arg<std::string>("terminalId");
  if (!terminal) return std::unexpected(terminal.error());
  auto size = call.optional_arg<host::TerminalSize>("size");
  if (!size) return std::unexpected(size.error());
  return answer(hosts->get().pty_replayed(call.calling_window().label, *terminal, *size));
}

}  // namespace

void register_output_commands(app::CommandRegistry& registry) {
  registry.add("pty_ack", pty_ack);
  registry.add("pty_replayed", pty_replayed);
}

}  // namespace zelto::hosts
