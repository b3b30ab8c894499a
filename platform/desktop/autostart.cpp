#include "platform/desktop/autostart.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/owner_only_file.h"
#include "platform/process.h"
#include "platform/process_environment.h"

namespace zelto::desktop {

std::string desktop_entry_exec_argument(std::string_view argument) {
  // First the quoting of the Exec key, then the string escapes of the file, which a reader undoes
  // first: so a backslash of the quoting is itself written as two.
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string autostart_entry(const std::filesystem::path& executable) {
  // GLib checks that the program of an Exec line exists before it expands the field codes, so a
  // path holding `%` (written `%%`) would make the entry unusable there; env runs it instead.
  const bool through_env = executable.string().find('%') != std::string::npos;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zelto\n"
      "Terminal=false\n"
      "Exec={}{} --background\n",
      through_env ? "/usr/bin/env " : "", desktop_entry_exec_argument(executable.string()));
}

std::expected<std::filesystem::path, std::string> autostart_file() {
  if (auto config = platform::env_value("XDG_CONFIG_HOME");
      config && std::filesystem::path(*config).is_absolute()) {
    return std::filesystem::path(*config) / "autostart" / kAutostartFileName;
  }
  auto home = platform::profile_folder();
  if (!home) return std::unexpected(std::string("no home folder is known"));
  return *home / ".config" / "autostart" / kAutostartFileName;
}

std::expected<void, std::string> StartAtLogin::enable() const {
  auto exe = platform::executable_path();
  if (!exe) return std::unexpected(std::string("the path of the running executable is unknown"));
  return enable_for(*exe);
}

std::expected<void, std::string> StartAtLogin::enable_for(
    const std::filesystem::path& executable) const {
  if (auto written = write_owner_only_file(file_, autostart_entry(executable)); !written) {
    return std::unexpected(fmt::format("{}: {}", file_.string(), written.error().message()));
  }
  return {};
}

std::expected<void, std::string> StartAtLogin::disable() const {
  std::error_code ec;
  std::filesystem::remove(file_, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", file_.string(), ec.message()));
  return {};
}

bool StartAtLogin::is_enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(file_, ec);
}

}  // namespace zelto::desktop
