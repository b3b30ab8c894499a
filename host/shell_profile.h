#pragma once
// How to start a shell, as clients send it in a spawn request and the host hands it back in session
// listings. Plain values: the wire layer reads and writes them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelto::host {

// Closed: exactly these three kinds; anything else makes a message unreadable.
enum class ShellType : std::uint8_t { PowerShell, ZSH, Bash };

struct ShellProfile {
  ShellType shell_type = ShellType::Bash;
  // The shell program; a spawn without one is refused.
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> args;
  // Further environment variables. Order carries no meaning; a key given twice keeps its last
  // value.
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> working_dir;
  // The three switches below count as true when none.
  std::optional<bool> enable_shell_integration;
  // Also read under the old name `inject_path`; always written as `inject_zelto_cli`.
  std::optional<bool> inject_zelto_cli;
  std::optional<bool> load_user_rc;

  friend bool operator==(const ShellProfile&, const ShellProfile&) = default;
};

}  // namespace zelto::host
