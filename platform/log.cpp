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

spdlog::level::level_enum parse_level(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "off") return spdlog::level::off;
  if (text == "error") return spdlog::level::err;
  if (text == "warn") return spdlog::level::warn;
  if (text == "debug") return spdlog::level::debug;
  if (text == "trace") return spdlog::level::trace;
  return spdlog::level::info;
}

}  // namespace

spdlog::level::level_enum default_level() {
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
  auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks.begin(), r.sinks.end());
  auto lvl = r.levels.find(name);
  logger->set_level(lvl != r.levels.end() ? lvl->second : default_level());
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
  if (auto it = r.loggers.find(name); it != r.loggers.end()) it->second->set_level(level);
}

}  // namespace zelto::log
