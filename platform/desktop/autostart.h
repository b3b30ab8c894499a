#pragma once
// Start at login: an XDG autostart entry that starts this executable with `--background` when the
// user logs in. The entry is the user's own file, written owner-only and in one step.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelto::desktop {

inline constexpr std::string_view kAutostartFileName = "quarv.zelto.desktop";

// One argument of an `Exec` line as the Desktop Entry rules read it back: in double quotes, with
// `"`, `` ` ``, `$` and `\` escaped by a backslash, `%` doubled, and the string-value escapes of
// the file format applied over that (a backslash is written twice; a newline, tab or carriage
// return as \n, \t, \r).
std::string desktop_entry_exec_argument(std::string_view argument);

// The whole entry for `executable`. A path holding `%` is started through /usr/bin/env, since
// GLib looks for the program before it turns `%%` back into `%`.
std::string autostart_entry(const std::filesystem::path& executable);

// $XDG_CONFIG_HOME/autostart/quarv.zelto.desktop, ~/.config/autostart/... when it is unset or not
// absolute; an error text when neither is known.
std::expected<std::filesystem::path, std::string> autostart_file();

// The start-at-login service. Enabling writes the entry for the running executable (or the one
// given); disabling deletes it, and an entry that is not there counts as disabled.
class StartAtLogin {
 public:
  explicit StartAtLogin(std::filesystem::path file) : file_(std::move(file)) {}
  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> enable_for(const std::filesystem::path& executable) const;
  std::expected<void, std::string> disable() const;
  bool is_enabled() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace zelto::desktop
