/*
 * Keeps one process-wide registry of loggers by name, the sinks they write to and the level rules,
 * all behind one mutex. A logger is made on first request with the current sinks and the level its
 * name resolves to. Later changes to sinks or rules are pushed into the existing loggers as well,
 * so a logger may be requested before or after set-up.
 */
#include "platform/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks{
      std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::map<std::string, spdlog::level::level_enum, std::less<>> levels;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may log during exit
  return *r;
}

// The level of the nearest rule at or above `name` in the "a::b::c" hierarchy. Caller holds the
// lock.
spdlog::level::level_enum level_for(const Registry& r, std::string_view name) {
  // Drops one "::" part per round: "window::gtk::menu" tries itself, then "window::gtk", then
  // "window", and then falls back to the default.
  for (;;) {
    if (auto it = r.levels.find(name); it != r.levels.end()) return it->second;
    auto cut = name.rfind("::");
    if (cut == std::string_view::npos) return default_level();
    name = name.substr(0, cut);
  }
}

}  // namespace

spdlog::level::level_enum parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return spdlog::level::off;
  if (lower == "error") return spdlog::level::err;
  if (lower == "warn") return spdlog::level::warn;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "trace") return spdlog::level::trace;
  return spdlog::level::info;
}

spdlog::level::level_enum default_level() {
  // Read from the environment once, on first use; changing the variable later has no effect.
  static const spdlog::level::level_enum level = [] {
    const char* v = std::getenv("ZELTO_LOG_LEVEL");
    return parse_level(v ? v : "info");
  }();
  return level;
}

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
  // The logger copies the list of sinks, so a change to r.sinks alone does not reach it; add_sink
  // and set_sinks therefore walk the loggers too.
  auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
  logger->set_level(level_for(r, name));
  r.loggers.emplace(std::string(name), logger);
  return logger;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(sink);
  for (auto& [_, logger] : r.loggers) logger->sinks().push_back(sink);
}

void set_target_level(std::string_view name, spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.levels[std::string(name)] = level;
  // Each logger is resolved again instead of being given the new level directly, so a nearer rule
  // still holds: with "window::gtk" at warn, setting "window" to debug leaves "window::gtk" at
  // warn.
  for (auto& [logger_name, logger] : r.loggers) logger->set_level(level_for(r, logger_name));
}

void set_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
  for (auto& [_, logger] : r.loggers) logger->sinks() = r.sinks;
}

}  // namespace zelto::log
