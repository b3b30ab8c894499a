#pragma once
// A watch of a folder tree, of one folder, or of one file: every creation, removal, data change or
// rename in it calls the handler, on the watch's own thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::platform {

// The name one change touched, as the folder it happened in holds it (empty for the watched path
// itself or when changes were lost). A rename reports its two sides as two changes.
using FileChangeHandler = std::function<void(const std::string& name)>;

enum class FileChangeKind {
  created,
  removed,
  modified,      // the data changed
  renamed_from,  // the old name of a rename (or a move out of the watch)
  renamed_to,    // the new name (or a move into the watch)
  lost,          // the system dropped changes; anything may have changed
};

struct FileChange {
  FileChangeKind kind = FileChangeKind::modified;
  std::string folder;  // the watched folder the change happened in (the path itself for a file)
  std::string name;    // as for FileChangeHandler
  bool is_folder = false;
};
using FileChangeDetailHandler = std::function<void(const FileChange& change)>;

struct FileWatchOptions {
  // Folders below the watched one, and those made later, are watched too.
  bool recursive = true;
};

class FileWatch {
 public:
  // Starts watching `path` and every folder below it; folders created later are watched too.
  // Metadata-only changes are not reported. The error is the system's text.
  static std::expected<std::unique_ptr<FileWatch>, std::string> start(const std::string& path,
                                                                      FileChangeHandler handler);
  // The same, telling each change's kind and where it happened; not recursive on request.
  static std::expected<std::unique_ptr<FileWatch>, std::string> start(
      const std::string& path, FileChangeDetailHandler handler, FileWatchOptions options);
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
