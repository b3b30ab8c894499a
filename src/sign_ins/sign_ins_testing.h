/*
 * Lets a test observe a store through what it logs, writes to disk and reports as changed. The log
 * record is one sink for the whole process, while folders and change recorders belong to a single
 * test. Log records and change events may arrive from other threads, so both are stored under a
 * mutex.
 */
#pragma once
// Test support of the sign-in tests: a temporary folder, the records logged meanwhile, and a
// store whose change events are counted.
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "src/sign_ins/store.h"

namespace zelto::sign_ins {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignInStatus.
inline void PrintTo(const SignInStatus& s, std::ostream* out) {
  *out << to_json(s).dump();
}
}  // namespace zelto::sign_ins

namespace zelto::sign_ins::testing {

struct Record {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> records() {
    // Takes the mutex of the base class, the one spdlog holds while it calls sink_it_. The list is
    // returned as a copy, so callers can walk it while logging goes on.
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Records of a target whose text holds `part`.
  std::vector<Record> matching(const std::string& target, const std::string& part) {
    // Takes no lock here, because records() does so and a std::mutex can't be locked twice by one
    // thread.
    std::vector<Record> out;
    for (auto& r : records())
      if (r.target == target && r.text.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // Runs with the mutex already held by base_sink. The message only views its text, so name and
  // payload are copied into strings.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                        std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

inline std::shared_ptr<RecordingSink> recorded_log() {
  // Registered once, on the first call; what was logged before that is not recorded.
  static auto sink = [] {
    auto s = std::make_shared<RecordingSink>();
    log::add_sink(s);
    return s;
  }();
  return sink;
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zelto-sign-ins-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // With an error code the removal doesn't throw, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  // A file that can't be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  // Zero stands for a failed stat. The mask below drops the file type and keeps the permission
  // bits.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The change events a store sent, each the list it was given.
struct Changes {
  std::mutex mutex;
  std::vector<std::vector<SignInStatus>> seen;
  // The callback holds a pointer to this object, which must outlive the store that gets it.
  SignIns::ChangeCallback callback() {
    return [this](const std::vector<SignInStatus>& list) {
      std::lock_guard lock(mutex);
      seen.push_back(list);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

// The token address is a parameter so that tests can point it at a local endpoint.
inline Provider test_provider(std::string token_url = "https://forge.test/oauth/token") {
  return Provider{"https://forge.test/oauth/authorize",
                  std::move(token_url),
                  "client-1",
                  std::nullopt,
                  {"repo", "read:user"},
                  "oauth2"};
}

}  // namespace zelto::sign_ins::testing
