#pragma once
// Terminal routes: which window owns each terminal on this side, on which host and through which
// connection it was reached, and which output stream carries its output; the watch routes of
// watching windows; the terminals whose route was given up because another client shows them; and
// the pending claims of spawns and attaches still waiting for their reply.
//
// Lock order: routes, then terminals shown elsewhere or pending claims. Claim, commit and roll-back
// hold the routes lock throughout. The watch routes lock is taken alone.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire_requests.h"
#include "src/host_client/command_error.h"

namespace zelto::hosts {

struct TerminalRoute {
  std::string window_label;
  std::optional<std::string> machine_id;  // none: this machine's host
  std::uint64_t connection_identity = 0;
  std::uint64_t stream_id = 0;
  friend bool operator==(const TerminalRoute&, const TerminalRoute&) = default;
};

struct WatchRoute {
  std::string terminal_id;
  std::string window_label;
  std::optional<std::string> machine_id;
  std::uint64_t connection_identity = 0;
  std::uint64_t stream_id = 0;
  friend bool operator==(const WatchRoute&, const WatchRoute&) = default;
};

class ClientTables;

// A claim not yet decided. Dropping it without `commit` rolls it back.
class ClaimGuard {
 public:
  ClaimGuard(std::shared_ptr<ClientTables> tables, std::string terminal_id, std::uint64_t stream)
      : tables_(std::move(tables)), terminal_id_(std::move(terminal_id)), stream_(stream) {}
  ClaimGuard(ClaimGuard&& o) noexcept
      : tables_(std::move(o.tables_)),
        terminal_id_(std::move(o.terminal_id_)),
        stream_(o.stream_) {}
  ClaimGuard& operator=(ClaimGuard&&) = delete;
  ~ClaimGuard() { roll_back(); }

  void commit();
  void roll_back();
  std::uint64_t stream_id() const { return stream_; }

 private:
  std::shared_ptr<ClientTables> tables_;
  std::string terminal_id_;
  std::uint64_t stream_;
};

class ClientTables : public std::enable_shared_from_this<ClientTables> {
 public:
  // Fails with unexpectedReply when another machine's terminal holds the id here; nothing changes
  // then. Otherwise the new route is in place and the one it displaced is kept for a roll-back.
  std::expected<ClaimGuard, HostCommandError> claim_terminal_route(std::string terminal_id,
                                                                   TerminalRoute route);

  std::optional<TerminalRoute> find_route(std::string_view terminal_id) const;
  // sessionNotFound, as the host words it, unless the route names that window.
  std::expected<TerminalRoute, HostCommandError> route_for_window(
      std::string_view terminal_id, std::string_view window_label) const;
  std::optional<std::string> terminal_window_label(std::string_view terminal_id) const;
  std::optional<TerminalRoute> take_route(std::string_view terminal_id);
  // The route when it leads to `machine`'s host, removed with the terminal's entry among the
  // terminals shown elsewhere (a killed session); a route to another host stays.
  std::optional<TerminalRoute> take_route_of_machine(std::string_view terminal_id,
                                                     const std::optional<std::string>& machine);
  // Another client shows the terminal: its route is given up when it names that window and no
  // claim is pending for its stream; the route removed, if any.
  std::optional<TerminalRoute> give_up_route_of_window(std::string_view terminal_id,
                                                       std::string_view window_label);
  // Every route of a connection, removed; with the terminal ids.
  std::vector<std::pair<std::string, TerminalRoute>> take_routes_of_connection(
      std::uint64_t identity);
  // Every route naming a window, removed (the window was destroyed).
  std::vector<std::pair<std::string, TerminalRoute>> take_routes_of_window(
      std::string_view window_label);
  bool claim_pending(std::uint64_t stream_id) const;

  // Watch routes.
  void insert_watch(WatchRoute watch);
  // Under one lock: the window's older watch route of the same terminal is removed (and returned)
  // and the new one inserted, so two watches of one window and terminal never both stay.
  std::optional<WatchRoute> replace_watch_for_window(WatchRoute watch);
  std::optional<WatchRoute> find_watch_for_window(std::string_view window_label,
                                                  std::string_view terminal_id) const;
  std::optional<WatchRoute> take_watcher_by_stream(std::uint64_t stream_id);
  std::vector<WatchRoute> take_watches_of_connection(std::uint64_t identity);
  std::vector<WatchRoute> take_watches_of_window(std::string_view window_label);

  // Terminals shown elsewhere (this machine's terminals another client of the host now shows).
  void set_shown_elsewhere(std::string terminal_id, std::string window_label);
  std::optional<std::string> shown_elsewhere(std::string_view terminal_id) const;
  void remove_shown_elsewhere(std::string_view terminal_id);
  void remove_shown_elsewhere_of_window(std::string_view window_label);

  // For ClaimGuard.
  void commit_claim(std::uint64_t stream_id);
  void roll_back_claim(std::string_view terminal_id, std::uint64_t stream_id);

 private:
  template <class Pred>
  std::vector<std::pair<std::string, TerminalRoute>> take_routes_if(Pred pred);
  template <class Pred>
  std::vector<WatchRoute> take_watches_if(Pred pred);

  mutable std::mutex routes_mutex_;
  std::map<std::string, TerminalRoute, std::less<>> routes_;
  mutable std::mutex shown_mutex_;
  std::map<std::string, std::string, std::less<>> shown_elsewhere_;
  mutable std::mutex claims_mutex_;
  std::map<std::uint64_t, std::optional<TerminalRoute>> pending_claims_;
  mutable std::mutex watch_mutex_;
  std::map<std::uint64_t, WatchRoute> watch_routes_;
};

// The terminal id a request carries; internal for a kind that names no terminal.
std::expected<std::string, HostCommandError> terminal_id_of_request(const host::Request& request);

}  // namespace zelto::hosts
