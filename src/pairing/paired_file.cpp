/*
 * Reads and writes the list of paired machines as JSON and keeps the cached copy in step with the
 * file. Bytes pass through the record reader into plain stored structs, and ids are then converted
 * to the endpoint id type, so a list with a bad id never reaches the cache. Reading fills the
 * cache once. A change runs under the store's lock as read, copy, edit, compare, save and only
 * then replace the cache, so a failed save leaves the cached list as it was.
 */
#include "src/pairing/paired_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/json_record.h"
#include "host/local_host.h"
#include "platform/owner_only_file.h"

namespace zelto::pairing::stored {

// The file's JSON shape, as the record layer reads it; ids are checked after.
struct Machine {
  std::string name;
  std::string endpoint_id;
};
struct File {
  std::uint32_t version = 0;
  std::vector<Machine> machines;
};
// Read on its own when saving, so the version check does not depend on the shape of the machine
// entries.
struct Version {
  std::uint32_t version = 0;
};

}  // namespace zelto::pairing::stored

namespace zelto::json {

// These descriptions tie the JSON member names to the struct fields. The strings are the file
// format: changing "endpointId" here, without the same change in format_paired_file, would make
// files written by this program unreadable to it.
template <>
struct Describe<pairing::stored::Machine> {
  using T = pairing::stored::Machine;
  static constexpr std::string_view name = "PairedMachine";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("endpointId", &T::endpoint_id)};
};
template <>
struct Describe<pairing::stored::File> {
  using T = pairing::stored::File;
  static constexpr std::string_view name = "PairedFile";
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("machines", &T::machines)};
};
template <>
struct Describe<pairing::stored::Version> {
  static constexpr std::string_view name = "Version";
  static constexpr auto fields = std::tuple{field("version", &pairing::stored::Version::version)};
};

}  // namespace zelto::json

namespace zelto::pairing {

namespace {

IoError invalid_data(std::string message) {
  return IoError{IoErrorKind::invalid_data, std::move(message)};
}

// What is wrong with the file, for the user: the reader's own text names only the place.
IoError damaged(const std::filesystem::path& path, const IoError& reading) {
  return invalid_data(fmt::format(
      "The paired machines file {} cannot be read ({}); it is left as it is. Remove it or put it "
      "right to pair machines again.",
      path.string(), reading.message));
}

// The bytes of the file, or none when there is no file.
std::expected<std::optional<std::string>, IoError> read_bytes(const std::filesystem::path& path) {
  // Checked before opening, because on some systems a folder opens as a stream and fails only when
  // read. With the error code overload a failed check does not throw; it counts as "not a folder"
  // and the open below reports the problem.
  std::error_code is_folder;
  if (std::filesystem::is_directory(path, is_folder)) {
    return std::unexpected(damaged(path, IoError{IoErrorKind::other, "it is a folder"}));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is taken before any other call can overwrite it. Only "no such file" becomes none; a
    // file that exists but cannot be opened stays an error, so it is not mistaken for an empty
    // list.
    std::error_code ec(errno, std::generic_category());
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    return std::unexpected(
        IoError{IoErrorKind::other, fmt::format("{}: {}", path.string(), ec.message())});
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(
        IoError{IoErrorKind::other, fmt::format("{}: {}", path.string(), ec.message())});
  }
  return std::move(bytes).str();
}

}  // namespace

std::expected<std::filesystem::path, std::string> pairing_folder() {
  return host::zelto_home_dir(false);
}

std::expected<PairedFile, IoError> parse_paired_file(std::string_view bytes) {
  auto file = json::read<stored::File>(bytes);
  if (!file) return std::unexpected(invalid_data(std::move(file.error())));
  PairedFile out;
  out.version = file->version;
  out.machines.reserve(file->machines.size());
  for (std::size_t i = 0; i < file->machines.size(); ++i) {
    auto& m = file->machines[i];
    auto id = p2p::endpoint_id_from_text(m.endpoint_id);
    // One bad id rejects the whole file rather than dropping that machine, since the next save
    // would otherwise erase it. The message quotes at most 80 characters of the id and counts from
    // one: index 0 is reported as machine 1.
    if (!id)
      return std::unexpected(invalid_data(
          fmt::format("invalid value: {} in `endpointId` of machine {}, expected an endpoint id",
                      json::debug_quoted(m.endpoint_id.substr(0, 80)), i + 1)));
    out.machines.push_back(PairedMachine{std::move(m.name), *id});
  }
  return out;
}

std::expected<std::uint32_t, IoError> parse_paired_version(std::string_view bytes) {
  auto v = json::read<stored::Version>(bytes);
  if (!v) return std::unexpected(invalid_data(std::move(v.error())));
  return v->version;
}

std::expected<std::string, IoError> format_paired_file(const PairedList& machines) {
  nlohmann::ordered_json doc;
  doc["version"] = kPairedFileVersion;
  // The reference points into doc, so no further member may be added to doc while list is in use:
  // an ordered object keeps its members in a vector, which can move them.
  auto& list = doc["machines"] = nlohmann::ordered_json::array();
  for (const auto& m : machines) {
    nlohmann::ordered_json entry;
    entry["name"] = m.name;
    entry["endpointId"] = p2p::endpoint_id_to_hex(m.endpoint_id);
    list.push_back(std::move(entry));
  }
  // dump throws type_error on text that is not UTF-8. The ids are hexadecimal, so only a name can
  // cause it.
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::type_error&) {
    return std::unexpected(
        IoError{IoErrorKind::invalid_input, "the name of a paired machine is not valid text"});
  }
}

// The pointer refers into the cache, so it is good only while the caller holds the lock and the
// cache is not replaced.
std::expected<const PairedList*, IoError> read_paired_file(const PairedStore& store,
                                                           PairedCache& cache) {
  if (cache) return &*cache;
  auto bytes = read_bytes(store.file());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) {
    cache.emplace();
    return &*cache;
  }
  auto file = parse_paired_file(**bytes);
  if (!file) return std::unexpected(damaged(store.file(), file.error()));
  cache.emplace(std::move(file->machines));
  return &*cache;
}

std::expected<PairedList, IoError> load_paired_machines(PairedStore& store) {
  return store.with_cache([&](PairedCache& cache) -> std::expected<PairedList, IoError> {
    auto list = read_paired_file(store, cache);
    if (!list) return std::unexpected(std::move(list.error()));
    // Copied while the lock is still held, so the caller's list outlives later changes to the
    // cache.
    return **list;
  });
}

std::expected<void, IoError> save_paired_file(const PairedStore& store,
                                              const PairedList& machines) {
  const auto path = store.file();
  // The file is read again even when the list is cached, because the version on disk decides
  // whether it may be replaced. Stored version 2 is above 1 and refuses; 1 or 0 passes and is
  // rewritten as 1. A missing file skips the check.
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (*bytes) {
    auto version = parse_paired_version(**bytes);
    if (!version) return std::unexpected(damaged(path, version.error()));
    if (*version > kPairedFileVersion)
      return std::unexpected(IoError{IoErrorKind::other, std::string(kLaterVersionText)});
  }
  auto text = format_paired_file(machines);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = write_owner_only_file(path, *text); !written)
    return std::unexpected(IoError{
        IoErrorKind::other, fmt::format("{}: {}", path.string(), written.error().message())});
  return {};
}

bool paired_lists_differ(const PairedList& a, const PairedList& b) {
  return a != b;
}

std::expected<bool, IoError> change_paired_machines(
    PairedStore& store, const std::function<void(PairedList&)>& change) {
  return store.with_cache([&](PairedCache& cache) -> std::expected<bool, IoError> {
    auto current = read_paired_file(store, cache);
    if (!current) return std::unexpected(std::move(current.error()));
    PairedList copy = **current;
    change(copy);
    // An edit that changes nothing, such as giving a machine the name it already has, ends here:
    // no file is created or written, and the stored version is not checked.
    if (!paired_lists_differ(copy, **current)) return false;
    if (auto saved = save_paired_file(store, copy); !saved)
      return std::unexpected(std::move(saved.error()));
    cache = std::move(copy);
    return true;
  });
}

}  // namespace zelto::pairing
