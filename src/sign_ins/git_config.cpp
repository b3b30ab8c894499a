#include "src/sign_ins/git_config.h"

#include "platform/log.h"
#include "platform/owner_only_file.h"

namespace zelto::sign_ins {

namespace {

// git unquotes this to `!"$ZELTO_GIT_CREDENTIAL" git-credential` and runs it through its shell
// with the operation appended.
constexpr std::string_view kHelperLine =
    "\thelper = \"!\\\"$ZELTO_GIT_CREDENTIAL\\\" git-credential\"\n";

// A subsection name as git reads it: `"` and `\` escaped.
std::string quoted_subsection(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::filesystem::path git_credentials_config_path(const std::filesystem::path& folder) {
  return folder / "git-credentials.gitconfig";
}

std::string git_credentials_config_text(const std::vector<SignInStatus>& sign_ins) {
  std::string text =
      "# Written by Zelto; changes are overwritten. It makes Zelto git's credential helper in its "
      "terminals; see the design notes on sign-ins.\n"
      "[credential]\n";
  text += kHelperLine;
  for (const auto& s : sign_ins) {
    if (s.username) continue;  // typed credentials need no section: the general helper serves them
    text += "[credential " + quoted_subsection(s.origin) + "]\n";
    text += "\thelper =\n";  // drops the user's own helpers for this origin
    text += kHelperLine;
  }
  return text;
}

void write_git_credentials_config(const SignIns& sign_ins) {
  auto written = write_owner_only_file(git_credentials_config_path(sign_ins.folder()),
                                       git_credentials_config_text(sign_ins.list_sign_ins()));
  if (!written)
    log::target("zelto_lib::sign_ins")
        ->error("cannot write git's config file: {}", written.error().message());
}

}  // namespace zelto::sign_ins
