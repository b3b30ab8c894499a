#pragma once
// Test helpers shared by the suites: temporary folders that are unique to each use, so that two
// runs at once never meet, and removed again; environment variables changed for one test.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process_environment.h"
#include "platform/random.h"

namespace zelto::test_support {

// A new folder under the system's temporary folder, named by `label` and a random part.
inline std::filesystem::path make_temp_folder(const std::string& label) {
  auto path =
      std::filesystem::temp_directory_path() / ("zelto-" + label + "-" + random::uuid_v4_simple());
  std::filesystem::create_directories(path);
  return path;
}

inline void remove_temp_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A folder of its own, removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& label = "test") : path_(make_temp_folder(label)) {}
  ~TempFolder() { remove_temp_folder(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

// One folder for the whole test process, made at its first use and removed when the process
// exits; a child made by fork that exits leaves it to its parent.
inline const std::filesystem::path& process_temp_folder(const std::string& label) {
  struct Owned {
    std::filesystem::path path;
    pid_t owner = ::getpid();
    ~Owned() {
      if (::getpid() == owner) remove_temp_folder(path);
    }
  };
  static Owned owned{make_temp_folder(label)};
  return owned.path;
}

// Sets or removes variables for one test and puts the old values back when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    platform::set_env(name, value);
  }
  void unset(const std::string& name) {
    save(name);
    platform::unset_env(name);
  }

 private:
  void save(const std::string& name) {
    if (!saved_.contains(name)) saved_[name] = platform::env_value(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zelto::test_support
