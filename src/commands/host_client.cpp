#include "src/commands/host_client.h"

#include <fmt/format.h>

#include "base/expected.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/host_state.h"
#include "src/host_client/webview.h"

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

std::expected<std::shared_ptr<OutputChannel>, app::Json> output_channel_arg(
    const app::CommandCall& call, std::string_view key) {
  ZELTO_TRY(channel, call.channel_arg(key));
  return std::make_shared<WebviewChannel>(std::move(channel));
}

namespace {

struct AckArgs {
  std::string terminal_id;
  std::uint32_t channel = 0;
  std::uint32_t seq = 0;
  static constexpr auto fields =
      std::tuple{json::field("terminalId", &AckArgs::terminal_id),
                 json::field("channel", &AckArgs::channel), json::field("seq", &AckArgs::seq)};
};
struct ReplayedArgs {
  std::string terminal_id;
  std::optional<host::TerminalSize> size;
  static constexpr auto fields = std::tuple{json::field("terminalId", &ReplayedArgs::terminal_id),
                                            json::field("size", &ReplayedArgs::size)};
};

app::CommandResult answer(const std::expected<void, HostCommandError>& result) {
  if (!result) return command_failed(result.error());
  return app::Json(nullptr);
}

app::CommandResult pty_ack(app::CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, commands::read_args<AckArgs>(call));
  return answer(hosts.get().pty_ack(call.calling_window().label, a.terminal_id, a.channel, a.seq));
}

app::CommandResult pty_replayed(app::CommandCall& call) {
  ZELTO_TRY(hosts, call.state<HostState>("hosts"));
  ZELTO_TRY(a, commands::read_args<ReplayedArgs>(call));
  return answer(hosts.get().pty_replayed(call.calling_window().label, a.terminal_id, a.size));
}

}  // namespace

void register_output_commands(app::CommandRegistry& registry) {
  registry.add("pty_ack", pty_ack);
  registry.add("pty_replayed", pty_replayed);
}

}  // namespace zelto::hosts
