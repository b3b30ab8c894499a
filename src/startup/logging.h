#pragma once
// The application's logging: the level rules (ZELTO_LOG_LEVEL, quieter windowing and peer-to-peer
// layers), the log folder and the one log file of at most 40,000 bytes. Nothing goes to the
// console once the application runs; the windows get every record as "log://log".
#include <spdlog/common.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/config/log_paths.h"

namespace zelto::app {

inline constexpr std::size_t kLogFileMaxBytes = 40'000;

// The most verbose level any target may reach under `level`: the per-target rules keep warnings
// of the peer-to-peer layer, so never less than warn.
spdlog::level::level_enum max_level(spdlog::level::level_enum level);

// The per-target rules: the windowing layer from error up, the peer-to-peer transport, its
// discovery and its diagnostics bridge from warn up, whatever the general level.
void apply_target_levels();

// A file sink that keeps one file: when a record would take the file past `max_bytes`, the file is
// emptied first and the old content is dropped, so the file never exceeds the limit and no second
// file appears. A file already at the limit when the sink opens is emptied.
class KeepOneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit KeepOneFileSink(std::filesystem::path path, std::size_t max_bytes = kLogFileMaxBytes);
  const std::filesystem::path& path() const { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void reopen(bool truncate);
  std::filesystem::path path_;
  std::size_t max_bytes_;
  std::size_t size_ = 0;
  std::ofstream out_;
};

// Routes the whole process's logging to the log file (when its folder can be made) and applies the
// level rules. Gives the file sink, or none when there is no file.
std::shared_ptr<KeepOneFileSink> start_logging();

}  // namespace zelto::app
