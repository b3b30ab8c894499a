#pragma once
// Files on the host's machine in a terminal's context: reading the start of a text file, listing
// a folder, and watching a path for changes with notices coalesced per burst.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host_shared.h"
#include "host/wire_records.h"
#include "host/wire_requests.h"
#include "host/wire_responses.h"
#include "platform/file_watch.h"

namespace zelto::host {

inline constexpr std::uint64_t kTextFileLimit = 0x200000;  // 2 MiB
inline constexpr std::size_t kDirEntryLimit = 5000;

// The text of `bytes`: invalid UTF-8 becomes U+FFFD, except an incomplete sequence at the end of
// a cut (`truncated`) text, which is dropped.
std::string text_from_bytes(std::string_view bytes, bool truncated);

// Full-Unicode lower-casing of UTF-8 text, code point by code point.
std::string lower_text(std::string_view text);

// `io` "{path}: {system text}" for every failure.
std::expected<TextFile, HostError> read_text_file(const std::string& path,
                                                  std::optional<std::uint64_t> max_bytes);

// A path that does not exist lists as empty; any other failure to list is `io`.
std::expected<std::vector<DirEntry>, HostError> list_dir(const std::string& path,
                                                         std::string_view query,
                                                         std::optional<PathKind> kind);

// How a burst of changes becomes one notice.
struct Coalescing {
  std::chrono::milliseconds quiet{300};
  std::chrono::milliseconds longest{2000};
};

// Turns signals into notices on its own thread: a burst ends after `quiet` without a signal, or
// `longest` after its first signal. Destroying it stops the thread; a notice under way finishes.
class ChangeCoalescer {
 public:
  explicit ChangeCoalescer(std::function<void()> notify, Coalescing timing = {});
  ~ChangeCoalescer();
  ChangeCoalescer(const ChangeCoalescer&) = delete;
  ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

  void signal();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread poller_;
};

// A recursive watch of one path with its poller thread; `notify` runs on the poller for each burst.
// Changes to files named *.lock are not counted. Destroying it stops both.
class PathWatch {
 public:
  static std::expected<std::unique_ptr<PathWatch>, HostError> start(const std::string& path,
                                                                    std::function<void()> notify,
                                                                    Coalescing timing = {});
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

 private:
  PathWatch() = default;
  std::unique_ptr<ChangeCoalescer> bursts_;
  std::unique_ptr<platform::FileWatch> files_;
};

// watchPath for a client whose session was found: the client gets `pathChanged` {watch} per burst.
std::expected<void, HostError> watch_path(HostShared& host, const ClientRef& client,
                                          const std::string& path, std::uint64_t watch);
void unwatch_path(HostShared& host, std::uint64_t client_id, std::uint64_t watch);
// A departing client's watches all stop.
void drop_client_watches(HostShared& host, std::uint64_t client_id);

}  // namespace zelto::host
