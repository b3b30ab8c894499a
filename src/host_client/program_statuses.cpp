#include "src/host_client/program_statuses.h"

#include <exception>
#include <thread>
#include <vector>

#include "src/host_client/events.h"

namespace zelto::hosts {

namespace {

// What one host gave: its statuses, or nothing (late, failed, another kind of reply).
std::vector<host::ProgramStatus> ask_statuses(HostConnection& connection,
                                              std::chrono::milliseconds limit) {
  auto sent = connection.send_request(host::req::Statuses{});
  if (!sent) return {};
  auto reply = sent->second.wait_for(limit);
  if (!reply) {
    // Its reply, should it still come, finds no waiter and is dropped by the reader.
    connection.forget_request(sent->first);
    return {};
  }
  if (!*reply) return {};
  if (auto* statuses = std::get_if<host::resp::Statuses>(&**reply))
    return std::move(statuses->statuses);
  return {};
}

}  // namespace

std::expected<Json, HostCommandError> program_statuses_for_window(HostState& state,
                                                                  std::string_view window_label,
                                                                  std::chrono::milliseconds limit) {
  auto connections = state.list_connections();
  struct Outcome {
    std::vector<host::ProgramStatus> statuses;
    std::exception_ptr failure;
  };
  std::vector<Outcome> outcomes(connections.size());
  try {
    std::vector<std::jthread> askers;  // joined when the scope ends, whatever happens
    askers.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      askers.emplace_back([&outcome = outcomes[i], connection = connections[i].second, limit] {
        try {
          outcome.statuses = ask_statuses(*connection, limit);
        } catch (...) {
          outcome.failure = std::current_exception();
        }
      });
    }
  } catch (const std::exception& e) {
    return std::unexpected(internal_error_from(e.what()));
  }

  Json kept = Json::array();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (outcomes[i].failure) {
      try {
        std::rethrow_exception(outcomes[i].failure);
      } catch (const std::exception& e) {
        return std::unexpected(internal_error_from(e.what()));
      } catch (...) {
        return std::unexpected(internal_error_from("a status request ended abnormally"));
      }
    }
    const auto& machine = connections[i].first;
    for (const auto& status : outcomes[i].statuses) {
      if (!machine) {
        auto target = window_of_terminal(state.tables(), machine, status.terminal_id);
        auto* label = std::get_if<std::string>(&target);
        if (!label || *label != window_label) continue;
      }
      kept.push_back(record_messages_of(status, true, machine));
    }
  }
  return kept;
}

}  // namespace zelto::hosts
