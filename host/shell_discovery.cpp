#include "host/shell_discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "host/json_record.h"
#include "platform/process.h"
#include "platform/process_environment.h"

namespace zelto::host {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  std::string_view name;
  std::string_view program;
  ShellType type;
};

constexpr Candidate kCandidates[] = {
    {"Bash", "bash", ShellType::Bash},
    {"Zsh", "zsh", ShellType::ZSH},
    {"PowerShell", "pwsh", ShellType::PowerShell},
};

bool is_executable_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto perms = fs::status(path, ec).permissions();
  return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                          fs::perms::others_exec)) != fs::perms::none;
}

std::vector<fs::path> login_shells(const fs::path& shells_file) {
  std::vector<fs::path> out;
  std::ifstream in(shells_file);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.pop_back();
    }
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    out.emplace_back(line.substr(start));
  }
  return out;
}

std::string system_error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

HostError io_error(const fs::path& path, const std::string& text) {
  return HostError{HostErrorCode::io, path.string() + ": " + text};
}

std::expected<void, HostError> write_file(const fs::path& path, std::string_view content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::unexpected(io_error(path, system_error_text(errno)));
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return std::unexpected(io_error(path, system_error_text(err)));
  return {};
}

std::string_view trim_white(std::string_view s) {
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

ShellSearch ShellSearch::system() {
  ShellSearch search;
  search.path = platform::env_value("PATH");
  return search;
}

std::vector<ShellInfo> find_installed_shells(const ShellSearch& search) {
  std::vector<ShellInfo> out;
  std::set<std::string> seen;
  auto offer = [&](const Candidate& c, const fs::path& path) {
    std::error_code ec;
    auto key = fs::canonical(path, ec);
    if (ec) return;
    if (!seen.insert(key.string()).second) return;
    out.push_back(ShellInfo{std::string(c.name), path.string(), c.type});
  };
  const auto shells = login_shells(search.shells_file);
  for (const auto& c : kCandidates) {
    if (search.path) {
      auto found = platform::resolve_program(std::string(c.program), {{"PATH", *search.path}});
      if (found.has_parent_path() && is_executable_file(found)) offer(c, found);
    }
    for (const auto& shell : shells) {
      if (shell.is_absolute() && shell.filename() == c.program && is_executable_file(shell)) {
        offer(c, shell);
      }
    }
  }
  return out;
}

std::vector<ShellInfo> find_installed_shells() {
  return find_installed_shells(ShellSearch::system());
}

std::string quoted_for_message(std::string_view text) {
  return json::debug_quoted(text);
}

bool is_integration_version(std::string_view version) {
  if (version.empty() || version == "." || version == "..") return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  });
}

std::expected<fs::path, HostError> check_integration_version(const fs::path& data_folder,
                                                             std::string_view version) {
  if (!is_integration_version(version)) {
    return std::unexpected(
        HostError{HostErrorCode::invalidRequest,
                  "Not a version of the shell integration: " + quoted_for_message(version)});
  }
  return data_folder / "shell-integration" / std::string(version);
}

std::optional<fs::path> integration_target(const fs::path& folder, std::string_view relative_path) {
  if (relative_path.empty() || relative_path.find('\\') != std::string_view::npos)
    return std::nullopt;
  if (relative_path.front() == '/') return std::nullopt;
  // A drive prefix ("C:") means another place on the system that shares these files; refuse it here
  // too so that the same request is good or bad everywhere.
  if (relative_path.size() >= 2 && relative_path[1] == ':' &&
      ((relative_path[0] >= 'a' && relative_path[0] <= 'z') ||
       (relative_path[0] >= 'A' && relative_path[0] <= 'Z'))) {
    return std::nullopt;
  }
  fs::path target = folder;
  bool first = true;
  std::string_view rest = relative_path;
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (part == "." && first) return std::nullopt;
    if (!part.empty() && part != ".") target /= std::string(part);
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Only separators and "." after the first part: nothing is named.
  if (target == folder) return std::nullopt;
  return target;
}

std::expected<void, HostError> install_shell_integration(
    const fs::path& data_folder, std::string_view version,
    const std::vector<IntegrationFile>& files) {
  auto folder = check_integration_version(data_folder, version);
  if (!folder) return std::unexpected(folder.error());
  std::vector<fs::path> targets;
  targets.reserve(files.size());
  for (const auto& file : files) {
    auto target = integration_target(*folder, file.relative_path);
    if (!target) {
      return std::unexpected(HostError{
          HostErrorCode::invalidRequest,
          "Not a path below the shell integration: " + quoted_for_message(file.relative_path)});
    }
    targets.push_back(std::move(*target));
  }

  const fs::path version_file = *folder / "VERSION";
  bool up_to_date = false;
  {
    std::ifstream in(version_file, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::error_code ec;
      up_to_date = trim_white(text) == version &&
                   std::all_of(targets.begin(), targets.end(),
                               [&ec](const fs::path& t) { return fs::is_regular_file(t, ec); });
    }
  }
  if (!up_to_date) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::error_code ec;
      fs::create_directories(targets[i].parent_path(), ec);
      if (ec) return std::unexpected(io_error(targets[i].parent_path(), ec.message()));
      if (auto written = write_file(targets[i], files[i].content); !written) return written;
    }
    if (auto written = write_file(version_file, version); !written) return written;
  }
  std::error_code ignored;
  fs::remove_all(data_folder / "shell-integration" / "logs", ignored);
  return {};
}

}  // namespace zelto::host
