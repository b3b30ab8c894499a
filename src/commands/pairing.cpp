#include "src/commands/pairing.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/expected.h"
#include "platform/log.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/host_state.h"
#include "src/pairing/dial.h"
#include "src/pairing/handshake.h"
#include "src/pairing/unpair.h"
#include "src/windows/window_registry.h"

namespace zelto::commands {

using app::CommandCall;
using app::CommandResult;
using app::Json;
namespace asio = boost::asio;

namespace {}  // namespace

void machine_removed_task(window::App app, std::string endpoint_id) {
  // This application's own connection to that machine's host ends, off the caller's thread.
  app.runtime().post_blocking([app, endpoint_id = std::move(endpoint_id)] {
    if (auto* hosts = app.try_state<hosts::HostState>()) hosts->disconnect_machine(endpoint_id);
  });
}

namespace {

class AppPairingEvents final : public pairing::PairingEvents {
 public:
  explicit AppPairingEvents(window::App app) : app_(std::move(app)) {}

  void asked(const pairing::AskedRequest& r) override {
    emit_to_user_window(app_, "pairing-asked", Json{{"id", r.id}, {"name", r.name}});
  }
  void request(const pairing::PairRequest& r) override {
    emit_to_user_window(app_, "pairing-request",
                        Json{{"id", r.id}, {"name", r.name}, {"check", r.check}});
  }
  void request_ended(std::uint64_t id) override { app_.emit("pairing-request-ended", Json(id)); }
  void machine_removed(const std::string& endpoint_id) override {
    machine_removed_task(app_, endpoint_id);
  }
  void changed() override { app_.emit("pairing-changed", nullptr); }

 private:
  window::App app_;
};

// Runs a pairing task on the run time and waits for it; for bodies on the blocking pool and the
// exit.
template <class T>
T run_to_completion(window::App& app, pairing::Task<T> task) {
  auto done =
      pairing::spawn_task(app.runtime().io().get_executor(), std::move(task), asio::use_future);
  return done.get();
}

Json error_json(const hosts::HostCommandError& e) {
  return Json(e.to_json());
}
Json error_json(const pairing::PairingError& e) {
  return error_json(pairing::pairing_error_to_command_error(e));
}

// The service of the managed state, or the call's rejection.
std::expected<std::pair<pairing::PairingState*, std::shared_ptr<pairing::PairingService>>, Json>
service_of(CommandCall& call) {
  ZELTO_TRY(state, call.state<pairing::PairingState>("state"));
  auto service = pairing::pairing_or_error(state.get());
  if (!service) return std::unexpected(error_json(service.error()));
  return std::pair{&state.get(), *service};
}

CommandResult answer(const pairing::PairingResult<>& result) {
  if (!result) return std::unexpected(error_json(result.error()));
  return Json(nullptr);
}

// The commands' arguments.
struct AnswerArgs {
  std::uint64_t id = 0;
  bool confirmed = false;
  static constexpr auto fields = std::tuple{json::field("id", &AnswerArgs::id),
                                            json::field("confirmed", &AnswerArgs::confirmed)};
};
// A paired machine, named by its endpoint id.
struct MachineArgs {
  std::string id;
  static constexpr auto fields = std::tuple{json::field("id", &MachineArgs::id)};
};
struct RenameArgs {
  std::string id;
  std::string name;
  static constexpr auto fields =
      std::tuple{json::field("id", &RenameArgs::id), json::field("name", &RenameArgs::name)};
};
struct EnableArgs {
  std::optional<std::string> relay;
  static constexpr auto fields = std::tuple{json::field("relay", &EnableArgs::relay)};
};
struct SetOpenArgs {
  bool open = false;
  static constexpr auto fields = std::tuple{json::field("open", &SetOpenArgs::open)};
};

CommandResult pairing_state(CommandCall& call) {
  ZELTO_TRY(service, service_of(call));
  auto view = pairing::pairing_view(*service.second);
  if (!view) return std::unexpected(error_json(view.error()));
  return Json(pairing::to_json(*view));
}

CommandResult pairing_answer(CommandCall& call) {
  ZELTO_TRY(a, read_args<AnswerArgs>(call));
  ZELTO_TRY(service, service_of(call));
  pairing::answer_pairing_request(*service.second, a.id, a.confirmed);
  return Json(nullptr);
}

CommandResult pairing_rename(CommandCall& call) {
  ZELTO_TRY(a, read_args<RenameArgs>(call));
  ZELTO_TRY(service, service_of(call));
  return answer(pairing::rename_paired_machine(*service.second, a.id, a.name));
}

CommandResult pairing_enable(CommandCall& call) {
  ZELTO_TRY(a, read_args<EnableArgs>(call));
  ZELTO_TRY(service, service_of(call));
  return answer(run_to_completion(call.app(), pairing::pairing_enable(service.second, a.relay)));
}

CommandResult pairing_disable(CommandCall& call) {
  ZELTO_TRY(state, call.state<pairing::PairingState>("state"));
  if (auto service = state.get().service)
    run_to_completion(call.app(), pairing::disable_pairing(service));
  return Json(nullptr);
}

CommandResult pairing_set_open(CommandCall& call) {
  ZELTO_TRY(a, read_args<SetOpenArgs>(call));
  ZELTO_TRY(service, service_of(call));
  return answer(run_to_completion(
      call.app(), pairing::set_pairing_window(service.first->window_holders, service.second,
                                              call.calling_window().label, a.open)));
}

Json paired_machine_json(const pairing::PairedMachine& machine) {
  return Json{{"name", machine.name}, {"endpointId", p2p::endpoint_id_to_hex(machine.endpoint_id)}};
}

CommandResult pairing_pair(CommandCall& call) {
  ZELTO_TRY(a, read_args<MachineArgs>(call));
  ZELTO_TRY(channel, call.channel_arg("onRequest"));
  ZELTO_TRY(service, service_of(call));
  // The check code goes once on the channel; a page that is gone does not stop the exchange.
  auto sink = [channel = std::move(channel)](const pairing::PairRequest& r) {
    (void)channel.send_json(Json{{"id", r.id}, {"name", r.name}, {"check", r.check}});
  };
  auto outcome =
      run_to_completion(call.app(), pairing::pair_with_machine(service.second, a.id, sink));
  if (!outcome) return std::unexpected(error_json(outcome.error()));
  return paired_machine_json(*outcome);
}

CommandResult pairing_remove(CommandCall& call) {
  ZELTO_TRY(a, read_args<MachineArgs>(call));
  ZELTO_TRY(service, service_of(call));
  auto told = run_to_completion(call.app(), pairing::remove_paired_machine(service.second, a.id));
  if (!told) return std::unexpected(error_json(told.error()));
  return Json(*told);
}

}  // namespace

void register_pairing_commands(app::CommandRegistry& registry) {
  registry.add("pairing_state", pairing_state);
  registry.add("pairing_enable", pairing_enable);
  registry.add("pairing_disable", pairing_disable);
  registry.add("pairing_set_open", pairing_set_open);
  registry.add("pairing_answer", pairing_answer);
  registry.add("pairing_rename", pairing_rename);
  registry.add("pairing_pair", pairing_pair);
  registry.add("pairing_remove", pairing_remove);
}

std::shared_ptr<pairing::PairingEvents> make_pairing_events(window::App app) {
  return std::make_shared<AppPairingEvents>(std::move(app));
}

void manage_pairing_state(window::App& app, std::shared_ptr<host::HostShared> local_host,
                          std::shared_ptr<pairing::PairingTransport> transport) {
  auto state = std::make_shared<pairing::PairingState>();
  auto folder = pairing::pairing_folder();
  if (local_host && folder) {
    pairing::PairingServiceConfig config;
    config.folder = std::move(*folder);
    config.local_host = std::move(local_host);
    config.events = make_pairing_events(app);
    config.transport = transport ? std::move(transport) : pairing::quic_pairing_transport();
    config.executor = app.runtime().io().get_executor();
    config.run_blocking = [app](std::function<void()> work) {
      app.runtime().post_blocking(std::move(work));
    };
    state->service = pairing::PairingService::create(std::move(config));
  } else if (!folder) {
    log::target("pairing")->warn("pairing is not available: {}", folder.error());
  }
  app.manage(state);
  // host_connect's dial; without a service it refuses with the "Pairing does not work" text.
  std::weak_ptr<hosts::HostState> host_state;
  if (auto* h = app.try_state<hosts::HostState>()) host_state = h->weak_from_this();
  app.manage(pairing::make_paired_host_dial(std::move(host_state), state->service));
  if (auto* steps = app.try_state<WindowDestroyedSteps>()) {
    std::weak_ptr<pairing::PairingState> weak = state;
    steps->close_pairing_window = [weak, app](const std::string& label) {
      auto s = weak.lock();
      if (!s || !s->service) return;
      pairing::spawn_task(app.runtime().io().get_executor(),
                          pairing::close_window_pairing_task(label, s->service, s->window_holders),
                          asio::detached);
    };
  }
}

void disable_pairing_at_exit(window::App& app) {
  auto* state = app.try_state<pairing::PairingState>();
  if (!state || !state->service) return;
  run_to_completion(app, pairing::disable_pairing(state->service));
}

}  // namespace zelto::commands
