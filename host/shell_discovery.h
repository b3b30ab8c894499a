#pragma once
// Which shells this machine has, and the shell-integration files clients install on the host: the
// check of an integration version, the folder it maps to, and the install itself.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire_records.h"
#include "host/wire_responses.h"

namespace zelto::host {

// Where shells are looked for; tests point these at fixtures.
struct ShellSearch {
  std::optional<std::string> path;  // a PATH value, ":"-separated
  std::filesystem::path shells_file = "/etc/shells";

  // This process's PATH and the system's list of login shells.
  static ShellSearch system();
};

// bash, zsh and pwsh, each found first on PATH and then among the login shells of the shells file
// (matched by file name). A program reached twice, also through links such as /bin pointing at
// /usr/bin, is listed once under the first path that reached it. Never fails.
std::vector<ShellInfo> find_installed_shells(const ShellSearch& search);
std::vector<ShellInfo> find_installed_shells();

// The text in double quotes, with quotes, backslashes and control characters escaped by a
// backslash.
std::string quoted_for_message(std::string_view text);

// A version is a non-empty text of ASCII letters, digits, "+", "-", "." and "_", other than "." and
// "..".
bool is_integration_version(std::string_view version);

// The integration folder of a version: the data folder's `shell-integration` folder joined with the
// version. Fails with `invalidRequest` "Not a version of the shell integration: {}".
std::expected<std::filesystem::path, HostError> check_integration_version(
    const std::filesystem::path& data_folder, std::string_view version);

// The file a relative path names below `folder`, or none when the path is not plainly below it
// (empty, a backslash, a root, a drive prefix, "..", or a leading ".").
std::optional<std::filesystem::path> integration_target(const std::filesystem::path& folder,
                                                        std::string_view relative_path);

// Writes the files of a version and its VERSION file, unless the version is already there with
// every file present; then removes the integration root's `logs` folder. Fails with
// `invalidRequest` for a bad version or path (before anything is written) and with `io` "{path}:
// {error}" when writing fails.
std::expected<void, HostError> install_shell_integration(const std::filesystem::path& data_folder,
                                                         std::string_view version,
                                                         const std::vector<IntegrationFile>& files);

}  // namespace zelto::host
