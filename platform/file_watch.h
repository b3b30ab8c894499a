#pragma once
// A recursive watch of a folder tree (or of one file): every creation, removal, data change or
// rename below it calls the handler, on the watch's own thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::platform {

// The name one change touched, as the folder it happened in holds it (empty for the watched path
// itself or when changes were lost). A rename reports its two sides as two changes.
using FileChangeHandler = std::function<void(const std::string& name)>;

class FileWatch {
 public:
  // Starts watching `path` and every folder below it; folders created later are watched too.
  // Metadata-only changes are not reported. The error is the system's text.
  static std::expected<std::unique_ptr<FileWatch>, std::string> start(const std::string& path,
                                                                      FileChangeHandler handler);
  // Stops the watch; the handler is not called after this returns.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  struct State;

 private:
  explicit FileWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelto::platform
