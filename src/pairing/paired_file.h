#pragma once
// The machines this machine is paired with, kept in `paired.json` in the pairing folder, and the
// pairing service's copy of that list. The list decides whether the endpoint stays open, which
// incoming host connections are served, what the pairing view shows and which machines may be
// dialed.
//
// The cache is filled by the first read and from then on changed only by the change cycle after a
// successful save: a change made to the file by another process while this one runs is not seen,
// and the next save overwrites it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/p2p/p2p.h"

namespace zelto::pairing {

using IoError = platform::IoError;
using IoErrorKind = platform::IoErrorKind;

struct PairedMachine {
  std::string name;  // how this machine shows the other one; any text, also empty
  p2p::EndpointId endpoint_id{};
  friend bool operator==(const PairedMachine&, const PairedMachine&) = default;
};

// In the order the machines were added; a lookup by id takes the first match.
using PairedList = std::vector<PairedMachine>;

struct PairedFile {
  std::uint32_t version = 0;
  PairedList machines;
};

// The version this program writes; a stored version above it refuses every change.
inline constexpr std::uint32_t kPairedFileVersion = 1;
inline constexpr std::string_view kPairedFileName = "paired.json";
inline constexpr std::string_view kLaterVersionText =
    "The paired machines were saved by a later Zelto: update this one";

// The pairing folder: the data folder of the ordinary variant, also in development mode.
std::expected<std::filesystem::path, std::string> pairing_folder();

// The whole file, read strictly: "version" and "machines" required, and in each machine "name" and
// "endpointId"; a member given twice fails; other members are skipped at both levels; only white
// space may follow; every id must be an endpoint id text. Invalid data with the reader's text.
std::expected<PairedFile, IoError> parse_paired_file(std::string_view bytes);
// Only "version" of a stored file (every other member is skipped unread).
std::expected<std::uint32_t, IoError> parse_paired_version(std::string_view bytes);
// The file as this program writes it: pretty JSON with an indent of two, "version" 1, ids as 64
// lowercase hexadecimal digits, no final line break. Invalid input when a name is not UTF-8.
std::expected<std::string, IoError> format_paired_file(const PairedList& machines);

// The cached list: none while the file has not been read.
using PairedCache = std::optional<PairedList>;

// The pairing service's `paired_store`: the folder, and one plain lock around the cache. Every
// operation below blocks on the file; the lock is held only across one read or one change cycle.
class PairedStore {
 public:
  explicit PairedStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / kPairedFileName; }

  // Runs `f` with the cache, holding the lock.
  template <class F>
  decltype(auto) with_cache(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(cache_);
  }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  PairedCache cache_;
};

// The cached list, reading the file first while the cache is unread. A missing file is the empty
// list (nothing is written); any failure leaves the cache unread. The caller holds the lock.
std::expected<const PairedList*, IoError> read_paired_file(const PairedStore& store,
                                                           PairedCache& cache);
// A copy of the list, for callers that only look.
std::expected<PairedList, IoError> load_paired_machines(PairedStore& store);
// Writes the list, after checking the stored version: a stored version of 2 or more refuses with
// kLaterVersionText and writes nothing. Neither reads nor changes the cache.
std::expected<void, IoError> save_paired_file(const PairedStore& store, const PairedList& machines);
bool paired_lists_differ(const PairedList& a, const PairedList& b);
// The change cycle every change goes through, holding the lock throughout: read the list, apply
// `change` to a copy, and when the copy differs save it and only then make it the cache. True when
// the file was written.
std::expected<bool, IoError> change_paired_machines(PairedStore& store,
                                                    const std::function<void(PairedList&)>& change);

}  // namespace zelto::pairing
