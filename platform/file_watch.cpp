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

struct FileWatch::State {
  int inotify = -1;
  int stop = -1;
  FileChangeHandler handler;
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
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) add_one(it->path());
    }
  }
  int add_one(const std::filesystem::path& path) {
    int wd = ::inotify_add_watch(inotify, path.c_str(), kMask);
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
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      auto got = ::read(inotify, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (char* p = buffer; p < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      handler("");
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders.erase(event.wd);
      return;
    }
    std::string name = event.len ? std::string(event.name) : std::string();
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
      auto it = folders.find(event.wd);
      if (it != folders.end()) add_tree(it->second / name);
    }
    if (event.mask & kMask) handler(name);
  }
};

FileWatch::FileWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatch::~FileWatch() {
  std::uint64_t one = 1;
  (void)!::write(state_->stop, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

std::expected<std::unique_ptr<FileWatch>, std::string> FileWatch::start(const std::string& path,
                                                                        FileChangeHandler handler) {
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify < 0) return std::unexpected(std::string(std::strerror(errno)));
  state->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (state->add_one(path) < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec) && !std::filesystem::is_symlink(path, ec)) {
    state->add_tree(path);
  }
  auto* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FileWatch>(new FileWatch(std::move(state)));
}

}  // namespace zelto::platform
