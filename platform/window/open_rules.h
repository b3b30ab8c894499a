#pragma once
// Which paths the opener refuses: some openers run what they open, so a program named in a
// terminal's output or hidden behind a link's text must not be opened by a click.
#include <optional>
#include <string>

namespace zelto::window {

// The refusal for the user when `path`, after following its links, names a program: a regular
// file with an execute bit, or a file whose name ends in ".desktop". Folders and other files open
// (nullopt); so does a path that does not exist, which the opener itself then fails on.
std::optional<std::string> refusal_to_open(const std::string& path);

}  // namespace zelto::window
