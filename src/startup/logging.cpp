#include "src/startup/logging.h"

#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <system_error>

#include "platform/log.h"
#include "platform/private_folder.h"

namespace zelto::app {

spdlog::level::level_enum max_level(spdlog::level::level_enum level) {
  // spdlog counts trace as 0 and off as 6: the more verbose, the smaller.
  return std::min(level, spdlog::level::warn);
}

void apply_target_levels() {
  // The windowing layer's own loggers; the bare "window" target carries the application's
  // quit and session-end records, which must not be swallowed by this floor.
  for (auto name : {"window::app", "window::bridge", "window::browser", "window::gtk"})
    log::set_target_level(name, spdlog::level::err);
  log::set_target_level("p2p", spdlog::level::warn);
  log::set_target_level("p2p::discovery", spdlog::level::warn);
  log::set_target_level("p2p::bridge", spdlog::level::warn);
}

KeepOneFileSink::KeepOneFileSink(std::filesystem::path path, std::size_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  reopen(!ec && size >= max_bytes_);
}

void KeepOneFileSink::reopen(bool truncate) {
  out_.close();
  out_.clear();
  // The records can hold what the user typed: the file is the owner's alone, also when an earlier
  // build left it readable by others.
  (void)platform::make_owner_only_file(path_);
  out_.open(path_, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : static_cast<std::size_t>(size);
}

void KeepOneFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::size_t n = std::min(formatted.size(), max_bytes_);
  if (size_ + n > max_bytes_) reopen(true);
  if (!out_) return;
  out_.write(formatted.data(), static_cast<std::streamsize>(n));
  out_.flush();
  size_ += n;
}

void KeepOneFileSink::flush_() {
  out_.flush();
}

std::shared_ptr<KeepOneFileSink> start_logging() {
  apply_target_levels();
  std::shared_ptr<KeepOneFileSink> file;
  if (auto path = log_file_path()) {
    if (platform::create_private_folder(path->parent_path())) {
      file = std::make_shared<KeepOneFileSink>(*path);
      file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    }
  }
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (file) sinks.push_back(file);
  log::set_sinks(std::move(sinks));
  return file;
}

}  // namespace zelto::app
