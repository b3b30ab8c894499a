#include "host/dispatch.h"

#include <fmt/format.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/overloaded.h"
#include "host/host_shared.h"
#include "host/line_editor.h"
#include "host/offered_profiles.h"
#include "host/processes.h"
#include "host/runner.h"
#include "host/session_files.h"
#include "host/sessions.h"
#include "host/sharing.h"
#include "host/shell_discovery.h"
#include "host/shell_start.h"
#include "host/status_delivery.h"
#include "platform/log.h"

namespace zelto::host {

namespace {

auto logger() {
  return log::target("host");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Requests

bool runs_on_worker(const Request& request) {
  return request_kind(request).runs_on == RunsOn::worker;
}

void handle_request(RequestWork work) {
  Reply result = work.host->dispatcher
                     ? work.host->dispatcher(*work.host, work.sender, work.request)
                     : dispatch_request(*work.host, work.sender, work.request);
  if (work.id) {
    work.sender.sink->send_reply(*work.id, result);  // refused only when the client is gone
  } else if (!result) {
    logger()->debug("a posted request failed: {}", result.error().message);
  }
  if (work.counts_in_flight) work.in_flight->fetch_sub(1);
}

namespace {

Reply done() {
  return Response{resp::Done{}};
}

std::unexpected<HostError> fail(HostErrorCode code, std::string message) {
  return std::unexpected(HostError{code, std::move(message)});
}

constexpr std::string_view kNotForPaired = "This is not for a Zelto on another machine to ask";
// How long a question for this machine waits for connections that are still opening.
constexpr auto kOpeningWait = std::chrono::seconds(2);

// ----- Sessions: lookups of the session table
// ------------------------------------------------------

HostError session_not_found(std::string_view terminal_id) {
  return HostError{HostErrorCode::sessionNotFound,
                   fmt::format("No session runs under {}", terminal_id)};
}

std::expected<std::shared_ptr<SessionEntry>, HostError> find_session(HostShared& host,
                                                                     const std::string& id) {
  std::lock_guard lock(host.sessions.mutex);
  auto it = host.sessions.sessions.find(id);
  if (it == host.sessions.sessions.end()) return std::unexpected(session_not_found(id));
  return it->second;
}

// ----- Handler families
// --------------------------------------------------------------------------- Each family answers
// every kind it owns. Where the table holds a session, the work belongs to the sessions, readers,
// processes and files modules; they take the found entry from here.

struct SessionRequests {
  HostShared& host;
  const ClientRef& sender;

  WindowKey key(const std::string& window) const { return WindowKey{window, sender.client_id}; }

  Reply operator()(const req::PtySpawn& r) const {
    auto folder = check_integration_version(host.data_dir, r.options.integration_version);
    if (!folder) return std::unexpected(folder.error());
    SpawnRequester requester{sender, make_reader(sender, r.window, r.stream)};
    auto spawned = spawn_shell(host, r.options, *folder, requester, host.endpoint_file);
    if (!spawned) return std::unexpected(spawned.error());
    if (auto* s = std::get_if<SpawnStarted>(&*spawned)) {
      return Response{resp::Spawned{s->process_id}};
    }
    return Response{resp::ShellAlreadyRuns{}};
  }
  Reply operator()(const req::PtyAttach& r) const {
    auto info = pty_attach(host, sender, r);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Attached{std::move(*info)}};
  }
  Reply operator()(const req::PtyWatch& r) const {
    auto info = pty_watch(host, sender, r);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Attached{std::move(*info)}};
  }
  Reply operator()(const req::PtyUnwatch& r) const {
    pty_unwatch(host, sender, r);
    return done();
  }
  Reply operator()(const req::PtyStopReadAlong& r) const {
    return done_or(pty_stop_read_along(host, sender, r));
  }
  Reply operator()(const req::PtyFollow& r) const {
    auto view = pty_follow(host, sender, r);
    if (!view) return std::unexpected(view.error());
    return Response{resp::Following{std::move(*view)}};
  }
  Reply operator()(const req::PtyPlace& r) const { return done_or(pty_place(host, sender, r)); }
  Reply operator()(const req::PtyWrite& r) const {
    return done_or(pty_write(host, sender, r.terminal_id, r.data));
  }
  Reply operator()(const req::PtyLineEditorAction& r) const {
    return done_or(line_editor_action(host, sender, r.terminal_id, r.action, r.payload_json));
  }
  Reply operator()(const req::PtyResize& r) const {
    return done_or(pty_resize(host, sender, r.terminal_id, r.size));
  }
  Reply operator()(const req::PtyKill& r) const {
    return done_or(pty_kill(host, sender, r.terminal_id));
  }
  Reply operator()(const req::PtyAck& r) const {
    pty_ack(host, sender, r.terminal_id, r.stream, r.seq);
    return done();
  }
  Reply operator()(const req::PtyReplayed& r) const {
    pty_replayed(host, sender, r);
    return done();
  }
  Reply operator()(const req::PaneClosed& r) const {
    pane_closed(host, sender, r);
    return done();
  }
  Reply operator()(const req::GetSession& r) const {
    auto info = get_session(host, sender, r.terminal_id);
    if (!info) return std::unexpected(info.error());
    return Response{resp::Session{std::move(*info)}};
  }
  Reply operator()(const req::WindowClosed& r) const {
    forget_window(host, departure::WindowClosed{key(r.window)});
    return done();
  }
  Reply operator()(const req::ListSessions&) const {
    return Response{resp::Sessions{list_sessions(host, sender)}};
  }

  static Reply done_or(const std::expected<void, HostError>& result) {
    if (!result) return std::unexpected(result.error());
    return done();
  }
};

struct ProcessRequests {
  HostShared& host;
  const Request& request;
  // Only the table lock and the entry's shell lock, briefly; the walk and the kills run unlocked.
  std::expected<std::uint32_t, HostError> shell_pid(const std::string& terminal_id) const {
    auto s = find_session(host, terminal_id);
    if (!s) return std::unexpected(s.error());
    std::lock_guard lock((*s)->shell_mutex);
    if (!(*s)->shell || !(*s)->shell->process_id) {
      return std::unexpected(shell_without_process_id(terminal_id));
    }
    return *(*s)->shell->process_id;
  }
  Reply operator()(const req::ProcessTree& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    auto tree = process_tree_of(*pid);
    if (!tree) return std::unexpected(tree.error());
    return Response{resp::ProcessTree{std::move(*tree)}};
  }
  Reply operator()(const req::TerminateProcess& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    if (auto ok = terminate_process_under(*pid, r.process_id); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::TerminateForegroundJob& r) const {
    auto pid = shell_pid(r.terminal_id);
    if (!pid) return std::unexpected(pid.error());
    if (auto ok = terminate_foreground_job_of(r.terminal_id, *pid); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
};

struct FileRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::ReadTextFile& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    auto file = read_text_file(r.path, r.max_bytes);
    if (!file) return std::unexpected(file.error());
    return Response{std::move(*file)};
  }
  Reply operator()(const req::ListDir& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    auto entries = list_dir(r.path, r.query, r.kind);
    if (!entries) return std::unexpected(entries.error());
    return Response{resp::Dir{std::move(*entries)}};
  }
  Reply operator()(const req::WatchPath& r) const {
    if (auto s = find_session(host, r.terminal_id); !s) return std::unexpected(s.error());
    if (auto ok = watch_path(host, sender, r.path, r.watch); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::UnwatchPath& r) const {
    unwatch_path(host, sender.client_id, r.watch);
    return done();
  }
};

struct ShellRequests {
  HostShared& host;
  const ClientRef& sender;
  const Request& request;
  Reply operator()(const req::ListShells&) const {
    return Response{resp::Shells{find_installed_shells()}};
  }
  Reply operator()(const req::InstallShellIntegration& r) const {
    if (auto ok = install_shell_integration(host.data_dir, r.version, r.files); !ok) {
      return std::unexpected(ok.error());
    }
    return done();
  }
  Reply operator()(const req::OfferProfiles& r) const {
    offer_profiles(host, sender.client_id, r.profiles, r.default_profile);
    return done();
  }
  Reply operator()(const req::StartShell& r) const {
    auto started = start_offered_shell(host, sender, r);
    if (!started) return std::unexpected(started.error());
    return Response{std::move(*started)};
  }
};

struct StatusRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::FollowStatus&) const {
    {
      std::lock_guard lock(host.status.mutex);
      host.status.followers[sender.client_id] = sender;
    }
    send_status_snapshot(host, sender);
    return done();
  }
  Reply operator()(const req::Statuses&) const {
    return Response{resp::Statuses{current_statuses(host, sender)}};
  }
  Reply operator()(const req::ShareStatus& r) const {
    std::vector<ClientRef> paired;
    {
      std::lock_guard lock(host.status.mutex);
      const bool was_on = host.status.sharing != 0;
      host.status.sharing = r.on ? sender.client_id : 0;
      if (was_on != r.on) {
        for (const auto& [id, follower] : host.status.followers) {
          if (follower.machine) paired.push_back(follower);
        }
      }
    }
    for (const auto& follower : paired) send_status_snapshot(host, follower);
    return done();
  }
};

struct QuestionRequests {
  HostShared& host;
  const ClientRef& sender;
  Reply operator()(const req::Ask&) const {
    return fail(HostErrorCode::invalidRequest,
                "A question is a request with an id: its answer comes under it");
  }
  Reply operator()(const req::Run&) const {
    return fail(HostErrorCode::invalidRequest,
                "A run is a request with an id: its result comes under it");
  }
  Reply operator()(const req::Answer& r) const {
    std::shared_ptr<ClientSink> asker;
    std::uint64_t request_id = 0;
    {
      std::lock_guard lock(host.clients.mutex);
      auto& reg = host.clients;
      auto it = reg.pending_asks.find(r.relay);
      if (it == reg.pending_asks.end() || it->second.answering_client != sender.client_id) {
        logger()->debug("an answer to no question of the client: RelayId({})", r.relay);
        return done();
      }
      request_id = it->second.request_id;
      if (auto c = reg.clients.find(it->second.asking_client); c != reg.clients.end()) {
        asker = c->second.sink;
      }
      reg.pending_asks.erase(it);
    }
    if (asker) asker->send_reply(request_id, Response{resp::Answered{r.answer}});
    return done();
  }
  Reply operator()(const req::OwnPrompts& r) const {
    std::lock_guard lock(host.clients.mutex);
    host.clients.prompt_owners[r.session] = sender.client_id;
    return done();
  }
  Reply operator()(const req::DisownPrompts& r) const {
    std::lock_guard lock(host.clients.mutex);
    auto it = host.clients.prompt_owners.find(r.session);
    if (it != host.clients.prompt_owners.end() && it->second == sender.client_id) {
      host.clients.prompt_owners.erase(it);
    }
    return done();
  }
};

}  // namespace

Reply dispatch_request(HostShared& host, const ClientRef& sender, const Request& request) {
  if (sender.machine && request_kind(request).from_paired == FromPaired::refused) {
    return fail(HostErrorCode::invalidRequest, std::string(kNotForPaired));
  }
  return std::visit(
      [&](const auto& r) -> Reply {
        // The group of the kind's table entry answers it; a group without a handler for the kind
        // does not compile.
        constexpr RequestGroup group = request_kind_of<std::decay_t<decltype(r)>>().group;
        if constexpr (group == RequestGroup::sessions) {
          return SessionRequests{host, sender}(r);
        } else if constexpr (group == RequestGroup::processes) {
          return ProcessRequests{host, request}(r);
        } else if constexpr (group == RequestGroup::files) {
          return FileRequests{host, sender}(r);
        } else if constexpr (group == RequestGroup::shells) {
          return ShellRequests{host, sender, request}(r);
        } else if constexpr (group == RequestGroup::status) {
          return StatusRequests{host, sender}(r);
        } else if constexpr (group == RequestGroup::questions) {
          return QuestionRequests{host, sender}(r);
        } else {
          return fail(HostErrorCode::unknownRequest, "A request this host does not know");
        }
      },
      request);
}

// ---------------------------------------------------------------------------------------------------
// Question routing

namespace {

// The client whose window owns or whose home is the session, read from the session's own state.
// `terminal`: the client whose window owns the session now; `terminalOwner`: the client of its home
// window, or for a shell started from a paired machine the client that offers the profiles.
std::optional<std::uint64_t> session_answerer(HostShared& host, const std::string& terminal_id,
                                              bool home) {
  std::shared_ptr<SharedSession> session;
  {
    std::lock_guard lock(host.sessions.mutex);
    auto it = host.sessions.sessions.find(terminal_id);
    if (it == host.sessions.sessions.end()) return std::nullopt;
    session = it->second->session;
  }
  std::optional<MachineHome> machine_home;
  {
    std::lock_guard lock(session->mutex);
    if (!home) {
      if (!session->state.owner) return std::nullopt;
      return session->state.owner->client_id;
    }
    if (auto* window = std::get_if<WindowKey>(&session->state.home)) return window->client_id;
    machine_home = std::get<MachineHome>(session->state.home);
  }
  std::lock_guard lock(host.offered.mutex);
  if (!host.offered.offer) return std::nullopt;
  return host.offered.offer->offering_client;
}

}  // namespace

void route_ask(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Ask& ask) {
  auto refuse = [&](HostErrorCode code, std::string text) {
    sender.sink->send_reply(request_id, std::unexpected(HostError{code, std::move(text)}));
  };
  if (sender.machine) return refuse(HostErrorCode::invalidRequest, std::string(kNotForPaired));

  std::optional<std::uint64_t> answerer;
  std::optional<std::string> prompt_session;
  bool unknown = false;
  std::visit(
      Overloaded{
          [&](const to::Terminal& t) { answerer = session_answerer(host, t.terminal_id, false); },
          [&](const to::TerminalOwner& t) {
            answerer = session_answerer(host, t.terminal_id, true);
          },
          [&](const to::PromptSession& p) {
            prompt_session = p.session;
            std::lock_guard lock(host.clients.mutex);
            auto it = host.clients.prompt_owners.find(p.session);
            if (it != host.clients.prompt_owners.end()) answerer = it->second;
          },
          [&](const to::ThisMachine&) {
            std::unique_lock lock(host.clients.mutex);
            // A connection that is opening may be the application whose hello was sent before
            // this question: wait for those that were opening when it came, within a bound, so
            // that one whose client never says hello holds no question for long.
            const std::set<std::uint64_t> earlier = host.clients.opening;
            host.clients.opened.wait_for(lock, kOpeningWait, [&] {
              for (auto id : earlier) {
                if (host.clients.opening.contains(id)) return false;
              }
              return true;
            });
            for (const auto& [id, c] : host.clients.clients) {
              if (!c.machine && c.zelto) answerer = id;  // the map is in id order
            }
          },
          [&](const json::Unknown&) { unknown = true; },
      },
      ask.to);
  if (unknown) return refuse(HostErrorCode::invalidRequest, "An addressee this host does not know");

  constexpr std::string_view kNoAddressee = "No Zelto shows that terminal or answers those prompts";
  if (!answerer) return refuse(HostErrorCode::noAddressee, std::string(kNoAddressee));
  std::shared_ptr<ClientSink> sink;
  std::uint64_t relay = 0;
  {
    std::lock_guard lock(host.clients.mutex);
    auto& reg = host.clients;
    auto it = reg.clients.find(*answerer);
    if (it != reg.clients.end()) {
      relay = ++reg.relay_counter;
      reg.pending_asks[relay] = PendingAsk{prompt_session, sender.client_id, *answerer, request_id};
      sink = it->second.sink;
    }
  }
  if (!sink) return refuse(HostErrorCode::noAddressee, std::string(kNoAddressee));
  sink->send_item(ev::Asked{relay, ask.to, ask.question});
}

void start_run(HostShared& host, const ClientRef& sender, std::uint64_t request_id,
               const req::Run& run) {
  if (auto s = find_session(host, run.terminal_id); !s) {
    sender.sink->send_reply(request_id, std::unexpected(s.error()));
    return;
  }
  // Running a program is opening a shell by other means: a paired machine may only while this
  // machine lets it open new shells.
  if (sender.machine && !paired_may_run(host)) {
    sender.sink->send_reply(
        request_id, std::unexpected(HostError{HostErrorCode::newShellsOff,
                                              "This machine lets others open no new shells"}));
    return;
  }
  // Not joined, not counted against the client's requests in flight: a run ends on its own.
  std::thread([host = host.shared_from_this(), sender, request_id, run] {
    auto result = run_command(*host, sender, run.terminal_id, run.run);
    if (result) {
      sender.sink->send_reply(request_id, Response{std::move(*result)});
    } else {
      sender.sink->send_reply(request_id, std::unexpected(std::move(result.error())));
    }
  }).detach();
}

}  // namespace zelto::host
