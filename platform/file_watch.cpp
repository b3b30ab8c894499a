/*
 * Turns inotify events into FileChange calls on a dedicated thread. Starting a watch registers the
 * path and, if asked, the folders below it, and then launches the thread, which polls the inotify
 * descriptor next to an eventfd. The map from watch descriptor to path gives each event its folder
 * and grows as new folders appear. Destroying the FileWatch signals the eventfd and joins the
 * thread before the descriptors close.
 */
#include "platform/file_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace zelto::platform {

namespace {
constexpr std::uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}

// Shared by the starting thread and the watch thread in turn: start fills it completely before
// launching the thread. Its destructor closes whatever was opened, which also covers early
// failures in start.
struct FileWatch::State {
  int inotify = -1;
  int stop = -1;
  FileChangeDetailHandler handler;
  bool recursive = true;
  int root = -1;  // the watch of the path itself
  bool root_is_folder = false;
  std::map<int, std::filesystem::path> folders;  // touched by the watch thread only, once started
  std::thread thread;

  ~State() {
    if (inotify >= 0) ::close(inotify);
    if (stop >= 0) ::close(stop);
  }

  // Watches `folder` and the folders below it; those that cannot be watched are skipped.
  void add_tree(const std::filesystem::path& folder) {
    add_one(folder);
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // Links to folders are left out, so the watch does not leave the tree through them.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) add_one(it->path());
    }
  }
  int add_one(const std::filesystem::path& path) {
    int wd = ::inotify_add_watch(inotify, path.c_str(), kMask);
    // inotify returns the same descriptor for a folder already watched, so adding one twice, as
    // start does with the root, just rewrites its entry.
    if (wd >= 0) folders[wd] = path;
    return wd;
  }

  void run() {
    alignas(inotify_event) char buffer[16384];
    pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the inotify descriptor, so a stop request wins over events still queued.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      auto got = ::read(inotify, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Records vary in length: len counts the padded name after the header, and is 0 when the
        // event has no name.
        p += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    // The kernel's queue was full and events are gone. This event belongs to no watch, so it is
    // handled before any lookup and reported without folder or name.
    if (event.mask & IN_Q_OVERFLOW) {
      handler(FileChange{FileChangeKind::lost, {}, {}, false});
      return;
    }
    // The kernel has dropped this watch, for instance because its folder was deleted, so the entry
    // would be stale.
    if (event.mask & IN_IGNORED) {
      folders.erase(event.wd);
      return;
    }
    if (!(event.mask & kMask)) return;
    std::string name = event.len ? std::string(event.name) : std::string();
    auto it = folders.find(event.wd);
    if (recursive && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) &&
        it != folders.end()) {
      // Runs before the handler hears of the folder, so a handler that reacts by creating files
      // inside it finds it already watched.
      add_tree(it->second / name);
    }
    FileChange change;
    change.folder = it != folders.end() ? it->second.string() : std::string();
    change.name = std::move(name);
    const bool self = event.mask & (IN_DELETE_SELF | IN_MOVE_SELF);
    // For an event about the watched item itself, the descriptor decides: all watches but the root
    // come from add_tree, which adds folders, while the root may be a file. Deleting /w/d under a
    // recursive watch of /w can thus be told twice: as name "d" in /w, and as an empty name in
    // /w/d, both marked as a folder.
    change.is_folder = (event.mask & IN_ISDIR) || (self && (event.wd != root || root_is_folder));
    if (event.mask & IN_CREATE) {
      change.kind = FileChangeKind::created;
    } else if (event.mask & (IN_DELETE | IN_DELETE_SELF)) {
      change.kind = FileChangeKind::removed;
    } else if (event.mask & (IN_MOVED_FROM | IN_MOVE_SELF)) {
      change.kind = FileChangeKind::renamed_from;
    } else if (event.mask & IN_MOVED_TO) {
      change.kind = FileChangeKind::renamed_to;
    } else {
      change.kind = FileChangeKind::modified;
    }
    handler(change);
  }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  std::uint64_t one = 1;
  (void)!::write(state_->stop, &one, sizeof one);
  // The join must come before state_ is destroyed, as the thread uses its descriptors, map and
  // handler. It also means the handler must not destroy its own watch: a thread cannot join
  // itself.
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(const std::string& path,
                                                                        FileChangeHandler handler) {
  // Wraps the name-only handler in a detailed one and uses the default options, which are
  // recursive.
  return start(
      path, [handler = std::move(handler)](const FileChange& change) { handler(change.name); },
      FileWatchOptions{});
}

std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(
    const std::string& path, FileChangeDetailHandler handler, FileWatchOptions options) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->recursive = options.recursive;
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return std::unexpected(std::string(std::strerror(errno)));
  state->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The root has to be watchable or the start fails, unlike folders below it, which add_tree
  // skips. Its descriptor is kept for telling the root's own events apart.
  state->root = state->add_one(path);
  if (state->root < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::error_code ec;
  state->root_is_folder = std::filesystem::is_directory(path, ec);
  if (options.recursive && std::filesystem::is_directory(path, ec) &&
      !std::filesystem::is_symlink(path, ec)) {
    state->add_tree(path);
  }
  // The State stays at this address when its unique_ptr moves into the FileWatch, so the thread
  // can keep a raw pointer.
  auto* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

}  // namespace zelto::platform
