#include "host/starter.h"

#include <fstream>
#include <system_error>

namespace zelto::host {

namespace {

// Single quotes keep every byte as it is; a quote inside becomes '\''.
std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::string starter_script(const std::filesystem::path& executable) {
  return "#!/bin/sh\nexec " + sh_quoted(executable.string()) + " \"$@\"\n";
}

std::expected<std::filesystem::path, std::string> write_starter(
    const std::filesystem::path& data_dir, const std::filesystem::path& executable) {
  const auto bin = data_dir / "bin";
  std::error_code ec;
  std::filesystem::create_directories(bin, ec);
  if (ec) return std::unexpected(bin.string() + ": " + ec.message());
  const auto path = bin / "zelto";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << starter_script(executable);
    out.close();
    if (!out) return std::unexpected(path.string() + ": the file could not be written");
  }
  using std::filesystem::perms;
  std::filesystem::permissions(path,
                               perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  return path;
}

}  // namespace zelto::host
