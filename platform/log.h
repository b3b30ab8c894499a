#pragma once
// One logging facility for the whole process: a named logger per module or area ("host", "pty",
// "zelto_host::wire"), all writing to the same sinks. The level comes from ZELTO_LOG_LEVEL (off,
// error, warn, info, debug, trace; any case), info by default. Start-up may add sinks and
// per-target levels.
#include <spdlog/logger.h>

#include <memory>
#include <string_view>
#include <vector>

namespace zelto::log {

// The logger of a target, made on first use. Cheap enough to call at each use site, but callers
// that log often keep the pointer.
std::shared_ptr<spdlog::logger> target(std::string_view name);

// Adds a sink to every existing and future logger. Called during start-up, before other threads
// log.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// A level name as ZELTO_LOG_LEVEL gives it: the whole text in any case; anything else is info.
spdlog::level::level_enum parse_level(std::string_view text);

// The level every logger starts at, from ZELTO_LOG_LEVEL.
spdlog::level::level_enum default_level();

// Sets the level of a target and of every target below it ("window" also rules "window::gtk"), now
// and for loggers made later. The rule of the nearest named ancestor wins.
void set_target_level(std::string_view name, spdlog::level::level_enum level);

// Replaces every sink (the console one included) of every existing and future logger. The
// application calls it once at start-up: its records go to its own outputs, not the console.
void set_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks);

}  // namespace zelto::log
