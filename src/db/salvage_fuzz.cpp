// A damaged database file is whatever is left on disk: no page, cell or record header of it may
// crash the salvage or make it loop. The input's first byte says where the rest is cut into the
// database file and its WAL file; the last part, up to the first NUL, is also read as a table
// declaration.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/db/salvage.h"

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("zelto-salvage-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // 0: no WAL file; otherwise the WAL starts at that share of the input.
  const std::size_t cut = data[0] == 0 ? input.size() : input.size() * (data[0] % 16) / 16;
  const auto file = scratch() / "z.db";
  const auto wal = scratch() / "z.db-wal";
  write(file, input.substr(0, cut));
  std::error_code ignored;
  if (cut < input.size())
    write(wal, input.substr(cut));
  else
    std::filesystem::remove(wal, ignored);

  const auto declaration = input.substr(cut).substr(0, input.substr(cut).find('\0'));
  (void)zelto::db::columns_of(std::string(declaration));

  std::map<std::string, std::vector<zelto::db::SalvagedColumn>> shapes;
  shapes["command"] = {{"id", "INTEGER", false, true}, {"command_text", "TEXT", true, false}};
  (void)zelto::db::salvage_tables(file, shapes);
  return 0;
}
