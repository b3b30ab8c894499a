/*
 * Reads text files, lists directories and reports path changes to clients. Reads and listings run
 * on the caller's thread and return a value or a HostError. A watch has two stages: the platform
 * file watch signals a ChangeCoalescer, whose own thread merges bursts and then calls the notice
 * that sends PathChanged to the client. Live watches sit in a map in HostShared, keyed by client
 * id and watch id and guarded by its mutex. They are stopped after that mutex is released.
 */
#include "host/session_files.h"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <locale>
#include <mutex>

#include "base/utf8.h"
#include "platform/file_read.h"

namespace zelto::host {
namespace {

using Clock = std::chrono::steady_clock;

HostError io_error(const std::string& path, std::string_view text) {
  return HostError{HostErrorCode::io, fmt::format("{}: {}", path, text)};
}

// The locale is tried name by name because installed names differ between systems. A throwing
// constructor leaves the inner static uninitialised, so the next name gets a fresh attempt. Both
// statics live as long as the program, which keeps the returned facet valid. Null means none of
// the names could be loaded.
const std::ctype<wchar_t>* unicode_ctype() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        static const std::locale locale(name);
        return &std::use_facet<std::ctype<wchar_t>>(locale);
      } catch (const std::exception&) {
      }
    }
    return nullptr;
  }();
  return facet;
}

// The length test keeps a file named exactly ".lock" (5 characters) out of the match, while
// "a.lock" counts as a lock file.
bool is_lock_file(const std::string& name) {
  return name.size() > 5 && name.ends_with(".lock");
}

}  // namespace

// A byte limit can split a multi-byte character, so a cut tail is dropped when the input was
// truncated. In complete input such a tail is bad data and gets replaced instead.
std::string text_from_bytes(std::string_view bytes, bool truncated) {
  return utf8::lossy(bytes, truncated ? utf8::CutEnd::drop : utf8::CutEnd::replace);
}

std::string lower_text(std::string_view text) {
  const auto* ctype = unicode_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8::sequence_at(text, i, cp);
    // A byte that does not decode is copied unchanged, and the index still moves by one so the
    // loop ends.
    if (len == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else {
      // Without a facet, non-ASCII characters keep their case and matching on them becomes
      // case-sensitive.
      auto lowered = ctype ? static_cast<char32_t>(ctype->tolower(static_cast<wchar_t>(cp))) : cp;
      utf8::append(out, lowered);
    }
    i += len;
  }
  return out;
}

std::expected<TextFile, HostError> read_text_file(const std::string& path,
                                                  std::optional<std::uint64_t> max_bytes) {
  const std::uint64_t limit =
      max_bytes && *max_bytes < kTextFileLimit ? *max_bytes : kTextFileLimit;
  // One byte beyond the limit is requested to tell a full file from a cut one: with a limit of 10,
  // a 10-byte file yields 10 bytes and is complete, a longer one yields 11 and is cut back to 10.
  auto bytes = platform::read_file_prefix(path, static_cast<std::size_t>(limit) + 1);
  if (!bytes) return std::unexpected(io_error(path, bytes.error()));
  const bool truncated = bytes->size() > limit;
  std::string_view kept(*bytes);
  if (truncated) kept = kept.substr(0, static_cast<std::size_t>(limit));
  return TextFile{text_from_bytes(kept, truncated), truncated};
}

// Keeps entries whose name contains the query, ignoring case; an empty query matches all names.
// Results come in directory iteration order, unsorted.
std::expected<std::vector<DirEntry>, HostError> list_dir(const std::string& path,
                                                         std::string_view query,
                                                         std::optional<PathKind> kind) {
  namespace fs = std::filesystem;
  const std::string wanted = lower_text(query);
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    std::error_code exists_ec;
    (void)fs::symlink_status(path, exists_ec);
    // A path whose own status cannot be read, such as a missing one, gives an empty list. One that
    // exists but cannot be iterated, such as a regular file, gives an error.
    if (exists_ec) return std::vector<DirEntry>{};
    return std::unexpected(io_error(path, ec.message()));
  }
  std::vector<DirEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = text_from_bytes(it->path().filename().string(), false);
    if (!wanted.empty() && lower_text(name).find(wanted) == std::string::npos) continue;
    std::error_code type_ec;
    bool is_dir = false;
    bool is_file = false;
    const auto own = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_symlink(own)) {
      // Classified by what it points to; a link to another link, or to nothing, is neither.
      std::error_code target_ec;
      auto target = fs::read_symlink(it->path(), target_ec);
      if (!target_ec) {
        // A relative target is relative to the link's directory, not the process's: /a/b/link
        // pointing to ../c resolves to /a/b/../c.
        auto resolved = target.is_absolute() ? target : it->path().parent_path() / target;
        auto target_own = fs::symlink_status(resolved, target_ec);
        if (!target_ec && !fs::is_symlink(target_own)) {
          is_dir = fs::is_directory(target_own);
          is_file = !is_dir && fs::exists(target_own);
        }
      }
    } else {
      is_dir = fs::is_directory(own);
      // Whatever is neither a directory nor a link counts as a file here, including sockets and
      // pipes.
      is_file = !is_dir;
    }
    if (kind == PathKind::directory && !is_dir) continue;
    if (kind == PathKind::file && !is_file) continue;
    entries.push_back(DirEntry{name, is_dir, is_file});
    // The limit counts entries that passed the filters, not those visited.
    if (entries.size() >= kDirEntryLimit) break;
  }
  return entries;
}

// ----- Path watches

struct ChangeCoalescer::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool closed = false;

  void signal() {
    {
      std::lock_guard lock(mutex);
      signalled = true;
    }
    changed.notify_one();
  }

  // Runs on the poller thread until closed. With quiet 50 ms and longest 200 ms, signals at 0, 40
  // and 80 give one notice at about 130; signals arriving every 40 give one at about 200, so
  // steady activity cannot postpone it forever. Closing discards a burst still being gathered.
  void poll(const std::function<void()>& notify, Coalescing timing) {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return signalled || closed; });
      if (closed) return;
      signalled = false;
      const auto first = Clock::now();
      auto last = first;
      while (true) {
        const auto until = std::min(last + timing.quiet, first + timing.longest);
        if (!changed.wait_until(lock, until, [&] { return signalled || closed; })) break;
        if (closed) return;
        // Leaving signalled set makes the next outer wait return at once.
        if (Clock::now() >= first + timing.longest) break;  // this one starts the next burst
        signalled = false;
        last = Clock::now();
      }
      // The notice runs unlocked so that signal() and the destructor can take the mutex meanwhile.
      lock.unlock();
      notify();
      lock.lock();
    }
  }
};

ChangeCoalescer::ChangeCoalescer(std::function<void()> notify, Coalescing timing)
    : state_(std::make_shared<State>()) {
  // The thread shares ownership of the state because, once detached, it can outlive this object.
  poller_ = std::thread(
      [state = state_, notify = std::move(notify), timing] { state->poll(notify, timing); });
}

void ChangeCoalescer::signal() {
  state_->signal();
}

ChangeCoalescer::~ChangeCoalescer() {
  {
    // Setting closed under the mutex stops the poller from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_one();
  if (poller_.joinable()) {
    // A notice may be the last thing holding a watch dropped from its own poller.
    if (poller_.get_id() == std::this_thread::get_id()) {
      poller_.detach();
    } else {
      poller_.join();
    }
  }
}

std::expected<std::unique_ptr<PathWatch>, HostError> PathWatch::start(const std::string& path,
                                                                      std::function<void()> notify,
                                                                      Coalescing timing) {
  std::unique_ptr<PathWatch> watch(new PathWatch());
  // Must exist before the file watch starts, since the file callback holds a raw pointer to it.
  // The destructor tears down in the reverse order for the same reason.
  watch->bursts_ = std::make_unique<ChangeCoalescer>(std::move(notify), timing);
  auto files =
      platform::FileWatch::start(path, [bursts = watch->bursts_.get()](const std::string& name) {
        if (!is_lock_file(name)) bursts->signal();
      });
  if (!files) return std::unexpected(io_error(path, files.error()));
  watch->files_ = std::move(*files);
  return watch;
}

PathWatch::~PathWatch() {
  files_.reset();  // no further signals
  bursts_.reset();
}

std::expected<void, HostError> watch_path(HostShared& host, const ClientRef& client,
                                          const std::string& path, std::uint64_t watch) {
  // A weak reference keeps the watch from prolonging the client's life.
  std::weak_ptr<ClientSink> sink = client.sink;
  auto started = PathWatch::start(path, [sink, watch] {
    if (auto s = sink.lock()) s->send_item(ev::PathChanged{watch});  // a gone client drops it
  });
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<PathWatch> fresh(std::move(*started));
  std::shared_ptr<PathWatch> dropped;
  {
    std::lock_guard lock(host.path_watches.mutex);
    bool departing = false;
    {
      // Taken while the watch map's mutex is held; code needing both must keep this order to avoid
      // deadlock.
      std::lock_guard sessions(host.sessions.mutex);
      departing = host.sessions.departed_clients.contains(client.client_id);
    }
    auto& slot = host.path_watches.watches[{client.client_id, watch}];
    if (departing) {
      dropped = std::move(fresh);
      host.path_watches.watches.erase({client.client_id, watch});
    } else {
      // Reusing a watch id replaces the earlier watch, which moves into `dropped`.
      dropped = std::exchange(slot, std::move(fresh));
    }
  }
  return {};  // `dropped` stops outside the lock
}

void unwatch_path(HostShared& host, std::uint64_t client_id, std::uint64_t watch) {
  // Destroying a watch can join its poller and so wait for a running notice, which should not
  // happen while the map is locked. An unknown id is ignored.
  std::shared_ptr<PathWatch> dropped;
  std::lock_guard lock(host.path_watches.mutex);
  auto it = host.path_watches.watches.find({client_id, watch});
  if (it == host.path_watches.watches.end()) return;
  dropped = std::move(it->second);
  host.path_watches.watches.erase(it);
  // Released after the lock (declared first, destroyed last).
}

void drop_client_watches(HostShared& host, std::uint64_t client_id) {
  std::vector<std::shared_ptr<PathWatch>> dropped;
  std::lock_guard lock(host.path_watches.mutex);
  auto& watches = host.path_watches.watches;
  // Keys sort by client, then watch id, so one client's watches are adjacent. With keys (4,9),
  // (5,1), (5,7), (6,2), client 5 starts at (5,1) and stops at (6,2).
  for (auto it = watches.lower_bound({client_id, 0});
       it != watches.end() && it->first.first == client_id;) {
    dropped.push_back(std::move(it->second));
    it = watches.erase(it);
  }
}

}  // namespace zelto::host
