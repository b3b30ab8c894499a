#include "host/status_delivery.h"

#include <memory>
#include <optional>
#include <vector>

#include "host/processes.h"
#include "host/sessions.h"
#include "host/shared_session.h"

namespace zelto::host {
namespace {

struct Candidate {
  std::shared_ptr<SessionEntry> entry;
  std::uint32_t shell_pid = 0;
};

void deliver_changed(HostShared& host, const ProgramStatus& status,
                     const std::shared_ptr<ClientSink>& owner_sink, std::uint64_t owner_id) {
  if (owner_sink) owner_sink->queue_program_status(status, false);
  std::vector<ClientRef> followers;
  {
    std::lock_guard lock(host.status.mutex);
    for (const auto& [id, f] : host.status.followers) {
      if (owner_sink && id == owner_id) continue;
      if (!f.machine || host.status.sharing != 0) followers.push_back(f);
    }
  }
  for (const auto& f : followers) f.sink->queue_program_status(status, false);
}

// What sees shared statuses: a client of this machine, or any client while sharing is on.
bool sees_shared(const StatusHub& hub, const ClientRef& client) {
  return !client.machine || hub.sharing != 0;
}

}  // namespace

void refresh_program_statuses_once(HostShared& host) {
  std::vector<std::shared_ptr<SessionEntry>> entries;
  {
    std::lock_guard lock(host.sessions.mutex);
    for (const auto& [id, entry] : host.sessions.sessions) entries.push_back(entry);
  }
  // The state and shell locks are taken one at a time, never with the table lock.
  std::vector<Candidate> running;
  for (const auto& entry : entries) {
    {
      std::lock_guard lock(entry->session->mutex);
      if (!entry->session->state.program.running()) continue;
    }
    std::lock_guard lock(entry->shell_mutex);
    if (entry->shell && entry->shell->process_id) {
      running.push_back({entry, *entry->shell->process_id});
    }
  }
  if (running.empty()) return;

  const auto table = platform::read_process_table();
  for (const auto& c : running) {
    if (!descendants(table, c.shell_pid).empty()) continue;
    auto& session = *c.entry->session;
    std::optional<ProgramStatus> status;
    std::shared_ptr<ClientSink> owner_sink;
    std::uint64_t owner_id = 0;
    {
      std::lock_guard lock(session.mutex);
      if (session.ending.load()) continue;
      session.state.program.programs_ended();
      status = build_program_status(session.terminal_id, session.state.program);
      if (session.state.owner) {
        owner_sink = session.state.owner->sink;
        owner_id = session.state.owner->client_id;
      }
    }
    deliver_changed(host, *status, owner_sink, owner_id);
  }
}

void replay_session_statuses(HostShared& host, const ClientRef& client) {
  std::vector<std::shared_ptr<SessionEntry>> entries;
  {
    std::lock_guard lock(host.sessions.mutex);
    for (const auto& [id, entry] : host.sessions.sessions) entries.push_back(entry);
  }
  for (const auto& entry : entries) {
    auto& session = *entry->session;
    if (session.owner_client_id.load() == client.client_id) continue;
    std::optional<ProgramStatus> status;
    {
      std::lock_guard lock(session.mutex);
      if (session.state.program.empty()) continue;
      status = build_program_status(session.terminal_id, session.state.program);
    }
    client.sink->queue_program_status(*status, true);
  }
}

std::vector<ProgramStatus> current_statuses(HostShared& host, const ClientRef& client) {
  bool sees = false;
  {
    std::lock_guard lock(host.status.mutex);
    sees = sees_shared(host.status, client);
  }
  std::vector<std::shared_ptr<SessionEntry>> entries;
  {
    std::lock_guard lock(host.sessions.mutex);
    for (const auto& [id, entry] : host.sessions.sessions) entries.push_back(entry);
  }
  // The table lock is let go before any session's state lock is taken.
  std::vector<ProgramStatus> out;
  for (const auto& entry : entries) {
    auto& session = *entry->session;
    if (!sees && session.owner_client_id.load() != client.client_id) continue;
    std::lock_guard lock(session.mutex);
    if (session.state.program.empty()) continue;
    out.push_back(build_program_status(session.terminal_id, session.state.program));
  }
  return out;
}

void send_status_snapshot(HostShared& host, const ClientRef& client) {
  bool sees = false;
  {
    std::lock_guard lock(host.status.mutex);
    sees = sees_shared(host.status, client);
  }
  if (client.machine) client.sink->send_item(ev::StatusShared{sees});
  if (!sees) return;
  replay_session_statuses(host, client);
}

}  // namespace zelto::host
