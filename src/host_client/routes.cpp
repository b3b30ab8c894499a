#include "src/host_client/routes.h"

namespace zelto::hosts {

void ClaimGuard::commit() {
  if (!tables_) return;
  tables_->commit_claim(stream_);
  tables_.reset();
}

void ClaimGuard::roll_back() {
  if (!tables_) return;
  tables_->roll_back_claim(terminal_id_, stream_);
  tables_.reset();
}

std::expected<ClaimGuard, HostCommandError> ClientTables::claim_terminal_route(
    std::string terminal_id, TerminalRoute route) {
  std::lock_guard routes(routes_mutex_);
  auto it = routes_.find(terminal_id);
  if (it != routes_.end() && it->second.machine_id != route.machine_id) {
    return std::unexpected(HostCommandError(OwnCode::unexpectedReply,
                                            "A terminal of another machine has this id here"));
  }
  {
    std::lock_guard shown(shown_mutex_);
    if (auto s = shown_elsewhere_.find(terminal_id); s != shown_elsewhere_.end())
      shown_elsewhere_.erase(s);
  }
  const std::uint64_t stream = route.stream_id;
  std::optional<TerminalRoute> displaced;
  if (it != routes_.end()) {
    displaced = std::move(it->second);
    it->second = std::move(route);
  } else {
    routes_.emplace(terminal_id, std::move(route));
  }
  {
    std::lock_guard claims(claims_mutex_);
    pending_claims_.insert_or_assign(stream, std::move(displaced));
  }
  return ClaimGuard(shared_from_this(), std::move(terminal_id), stream);
}

void ClientTables::commit_claim(std::uint64_t stream_id) {
  std::lock_guard routes(routes_mutex_);
  std::lock_guard claims(claims_mutex_);
  pending_claims_.erase(stream_id);
}

void ClientTables::roll_back_claim(std::string_view terminal_id, std::uint64_t stream_id) {
  std::lock_guard routes(routes_mutex_);
  std::lock_guard claims(claims_mutex_);
  auto claim = pending_claims_.find(stream_id);
  if (claim == pending_claims_.end()) return;  // committed
  std::optional<TerminalRoute> displaced = std::move(claim->second);
  pending_claims_.erase(claim);

  auto current = routes_.find(terminal_id);
  if (current != routes_.end() && current->second.stream_id == stream_id) {
    // Nobody claimed the terminal since: what stood before comes back.
    if (displaced) {
      current->second = std::move(*displaced);
    } else {
      routes_.erase(current);
    }
    return;
  }
  // A later claim displaced this one: hand it what this claim displaced, so that its own roll-back
  // restores what stood before both.
  for (auto& [other_stream, other_displaced] : pending_claims_) {
    if (other_displaced && other_displaced->stream_id == stream_id) {
      other_displaced = std::move(displaced);
      break;
    }
  }
}

std::optional<TerminalRoute> ClientTables::find_route(std::string_view terminal_id) const {
  std::lock_guard lock(routes_mutex_);
  auto it = routes_.find(terminal_id);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

std::expected<TerminalRoute, HostCommandError> ClientTables::route_for_window(
    std::string_view terminal_id, std::string_view window_label) const {
  auto route = find_route(terminal_id);
  if (!route || route->window_label != window_label)
    return std::unexpected(session_not_found_error(terminal_id));
  return std::move(*route);
}

std::optional<std::string> ClientTables::terminal_window_label(std::string_view terminal_id) const {
  auto route = find_route(terminal_id);
  if (!route) return std::nullopt;
  return std::move(route->window_label);
}

std::optional<TerminalRoute> ClientTables::take_route(std::string_view terminal_id) {
  std::lock_guard lock(routes_mutex_);
  auto it = routes_.find(terminal_id);
  if (it == routes_.end()) return std::nullopt;
  auto route = std::move(it->second);
  routes_.erase(it);
  return route;
}

std::optional<TerminalRoute> ClientTables::take_route_of_machine(
    std::string_view terminal_id, const std::optional<std::string>& machine) {
  std::lock_guard lock(routes_mutex_);
  auto it = routes_.find(terminal_id);
  if (it == routes_.end() || it->second.machine_id != machine) return std::nullopt;
  {
    std::lock_guard shown(shown_mutex_);
    if (auto s = shown_elsewhere_.find(terminal_id); s != shown_elsewhere_.end())
      shown_elsewhere_.erase(s);
  }
  auto route = std::move(it->second);
  routes_.erase(it);
  return route;
}

std::optional<TerminalRoute> ClientTables::give_up_route_of_window(std::string_view terminal_id,
                                                                   std::string_view window_label) {
  std::lock_guard lock(routes_mutex_);
  auto it = routes_.find(terminal_id);
  if (it == routes_.end() || it->second.window_label != window_label) return std::nullopt;
  {
    std::lock_guard claims(claims_mutex_);
    if (pending_claims_.contains(it->second.stream_id)) return std::nullopt;
  }
  auto route = std::move(it->second);
  routes_.erase(it);
  return route;
}

template <class Pred>
std::vector<std::pair<std::string, TerminalRoute>> ClientTables::take_routes_if(Pred pred) {
  std::vector<std::pair<std::string, TerminalRoute>> taken;
  std::lock_guard lock(routes_mutex_);
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (pred(it->second)) {
      taken.emplace_back(it->first, std::move(it->second));
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::vector<std::pair<std::string, TerminalRoute>> ClientTables::take_routes_of_connection(
    std::uint64_t identity) {
  return take_routes_if([&](const TerminalRoute& r) { return r.connection_identity == identity; });
}

std::vector<std::pair<std::string, TerminalRoute>> ClientTables::take_routes_of_window(
    std::string_view window_label) {
  return take_routes_if([&](const TerminalRoute& r) { return r.window_label == window_label; });
}

bool ClientTables::claim_pending(std::uint64_t stream_id) const {
  std::lock_guard lock(claims_mutex_);
  return pending_claims_.contains(stream_id);
}

void ClientTables::insert_watch(WatchRoute watch) {
  std::lock_guard lock(watch_mutex_);
  const auto stream = watch.stream_id;
  watch_routes_.insert_or_assign(stream, std::move(watch));
}

std::optional<WatchRoute> ClientTables::replace_watch_for_window(WatchRoute watch) {
  std::lock_guard lock(watch_mutex_);
  std::optional<WatchRoute> older;
  for (auto it = watch_routes_.begin(); it != watch_routes_.end(); ++it) {
    if (it->second.window_label == watch.window_label &&
        it->second.terminal_id == watch.terminal_id) {
      older = std::move(it->second);
      watch_routes_.erase(it);
      break;
    }
  }
  const auto stream = watch.stream_id;
  watch_routes_.insert_or_assign(stream, std::move(watch));
  return older;
}

std::optional<WatchRoute> ClientTables::find_watch_for_window(std::string_view window_label,
                                                              std::string_view terminal_id) const {
  std::lock_guard lock(watch_mutex_);
  for (const auto& [stream, watch] : watch_routes_) {
    if (watch.window_label == window_label && watch.terminal_id == terminal_id) return watch;
  }
  return std::nullopt;
}

std::optional<WatchRoute> ClientTables::take_watcher_by_stream(std::uint64_t stream_id) {
  std::lock_guard lock(watch_mutex_);
  auto it = watch_routes_.find(stream_id);
  if (it == watch_routes_.end()) return std::nullopt;
  auto watch = std::move(it->second);
  watch_routes_.erase(it);
  return watch;
}

template <class Pred>
std::vector<WatchRoute> ClientTables::take_watches_if(Pred pred) {
  std::vector<WatchRoute> taken;
  std::lock_guard lock(watch_mutex_);
  for (auto it = watch_routes_.begin(); it != watch_routes_.end();) {
    if (pred(it->second)) {
      taken.push_back(std::move(it->second));
      it = watch_routes_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::vector<WatchRoute> ClientTables::take_watches_of_connection(std::uint64_t identity) {
  return take_watches_if([&](const WatchRoute& w) { return w.connection_identity == identity; });
}

std::vector<WatchRoute> ClientTables::take_watches_of_window(std::string_view window_label) {
  return take_watches_if([&](const WatchRoute& w) { return w.window_label == window_label; });
}

void ClientTables::set_shown_elsewhere(std::string terminal_id, std::string window_label) {
  std::lock_guard lock(shown_mutex_);
  shown_elsewhere_.insert_or_assign(std::move(terminal_id), std::move(window_label));
}

std::optional<std::string> ClientTables::shown_elsewhere(std::string_view terminal_id) const {
  std::lock_guard lock(shown_mutex_);
  auto it = shown_elsewhere_.find(terminal_id);
  if (it == shown_elsewhere_.end()) return std::nullopt;
  return it->second;
}

void ClientTables::remove_shown_elsewhere(std::string_view terminal_id) {
  std::lock_guard lock(shown_mutex_);
  if (auto it = shown_elsewhere_.find(terminal_id); it != shown_elsewhere_.end())
    shown_elsewhere_.erase(it);
}

void ClientTables::remove_shown_elsewhere_of_window(std::string_view window_label) {
  std::lock_guard lock(shown_mutex_);
  std::erase_if(shown_elsewhere_, [&](const auto& entry) { return entry.second == window_label; });
}

std::expected<std::string, HostCommandError> terminal_id_of_request(const host::Request& request) {
  return std::visit(
      [](const auto& r) -> std::expected<std::string, HostCommandError> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, host::req::PtySpawn>) {
          return r.options.terminal_id;
        } else if constexpr (requires { r.terminal_id; }) {
          return r.terminal_id;
        } else {
          return std::unexpected(
              internal_error_from("A request about no terminal took a terminal's route"));
        }
      },
      request);
}

}  // namespace zelto::hosts
