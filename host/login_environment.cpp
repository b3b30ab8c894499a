/*
 * Works out the environment and the PATH a login would give, from a machine-wide file of
 * NAME=value lines and the user's environment.d folder. Both go through parse_assignment, but only
 * the user's values have their $ references expanded, against a map that grows with each
 * assignment. starting_environment lays the results over a given environment, while login_path
 * follows PATH alone and joins it with the host's own. The machine file has to be read first,
 * since user files may refer to its values and override them. A file or folder that cannot be
 * opened counts as empty and is not reported.
 */
#include "host/login_environment.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/utf8.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/process_environment.h"

namespace zelto::host {
namespace {

// Plain ASCII ranges keep the answer independent of the locale and of whether char is signed.
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_variable_name(std::string_view name) {
  return !name.empty() && is_name_start(name[0]) &&
         std::all_of(name.begin(), name.end(), is_name_char);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return is removed only at the end, which lets files with CRLF line ends parse like
  // the others.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  // Moving the line out is fine because getline clears the string before it fills it again.
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// One "NAME=value" line, or none for blank lines, comments and lines that assign nothing.
struct Assignment {
  std::string name;
  std::string value;
  char quote = 0;  // the quote that enclosed the value, if any
};

std::optional<Assignment> parse_assignment(std::string_view line) {
  line = trim_blanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.starts_with("export ") || line.starts_with("export\t"))
    line = trim_blanks(line.substr(7));
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = trim_blanks(line.substr(0, eq));
  if (!is_variable_name(name)) return std::nullopt;
  auto value = trim_blanks(line.substr(eq + 1));
  Assignment out{std::string(name), {}, 0};
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one. The quote is remembered because it decides later whether references are expanded.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    out.quote = value.front();
    value = value.substr(1, value.size() - 2);
  }
  out.value = std::string(value);
  return out;
}

// Inside double quotes a backslash takes the next character literally.
std::string unescape_double_quoted(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Before any other character the backslash stays, so \n remains two characters. A backslash at
    // the very end stays as well.
    if (s[i] == '\\' && i + 1 < s.size() &&
        (s[i + 1] == '"' || s[i + 1] == '\\' || s[i + 1] == '$' || s[i + 1] == '`')) {
      ++i;
    }
    out += s[i];
  }
  return out;
}

// Decodes one UTF-8 sequence at s[i]; an invalid byte counts as itself (never white space).
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 110 for two bytes, 1110 for three, 11110 for four. A stray
  // continuation byte gets length 1 and is reported as U+FFFD.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b < 0x80 ? b : 0xFFFD;
  }
  // Keeps the payload bits of the first byte, then each further byte adds six. For E3 80 80 that
  // is 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t cp = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) {
      // Moves on by one byte only, so the byte that broke the sequence is decoded again as a
      // possible start.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

// An empty piece counts as blank too, so the doubled colon in "/a::/b" adds no entry to a merged
// PATH.
bool blank_piece(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size();) {
    if (!utf8::is_white_space(decode_at(piece, i))) return false;
  }
  return true;
}

std::optional<std::string> host_path_value() {
  return platform::env_value("PATH");
}

}  // namespace

LoginEnvironmentRoots LoginEnvironmentRoots::system() {
  LoginEnvironmentRoots roots;
  auto xdg = platform::env_value("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and the home folder is used instead. If there is no home
  // folder either, user_folder stays unset and callers skip that step.
  if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    roots.user_folder = std::filesystem::path(*xdg) / "environment.d";
  } else if (auto home = platform::profile_folder()) {
    roots.user_folder = *home / ".config" / "environment.d";
  }
  return roots;
}

// Values are taken literally, with no expansion of references. Repeated names stay in file order,
// so the last one wins when a caller applies the list.
EnvironmentList read_machine_environment(const std::filesystem::path& file) {
  EnvironmentList out;
  for (const auto& line : read_lines(file)) {
    if (auto a = parse_assignment(line)) out.emplace_back(std::move(a->name), std::move(a->value));
  }
  return out;
}

std::string expand_environment_references(std::string_view text, const EnvironmentMap& vars) {
  auto lookup = [&vars](std::string_view name) -> const std::string* {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? nullptr : &it->second;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    if (text[i + 1] == '{') {
      auto close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += text.substr(i);
        break;
      }
      std::string_view inner = text.substr(i + 2, close - i - 2);
      std::string_view name = inner;
      std::string_view op, word;
      if (auto colon = inner.find(':'); colon != std::string_view::npos) {
        name = inner.substr(0, colon);
        op = inner.substr(colon, 2);
        // The min keeps substr from throwing when the colon is the last character, as in "${A:}".
        // There op is just ":", which is no known operator, so the text is kept as written.
        word = inner.substr(std::min(colon + 2, inner.size()));
      }
      if (!is_variable_name(name) || (!op.empty() && op != ":-" && op != ":+")) {
        out += text.substr(i, close - i + 1);  // not a reference we know: kept as written
      } else {
        const std::string* value = lookup(name);
        // An empty value counts as unset for both operators. With A empty, "${A:-x}" gives x and
        // "${A:+x}" gives nothing.
        const bool set = value != nullptr && !value->empty();
        if (op == ":-") {
          out += set ? *value : expand_environment_references(word, vars);
        } else if (op == ":+") {
          if (set) out += expand_environment_references(word, vars);
        } else if (value) {
          out += *value;
        }
      }
      i = close + 1;
      continue;
    }
    std::size_t end = i + 1;
    // A dollar sign not followed by a name, as in "$5", is output by itself, and scanning goes on
    // with the next character.
    if (!is_name_start(text[end])) {
      out += text[i++];
      continue;
    }
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (const std::string* value = lookup(text.substr(i + 1, end - i - 1))) out += *value;
    i = end;
  }
  return out;
}

EnvironmentList read_user_environment(const std::filesystem::path& folder,
                                      const EnvironmentMap& base) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A missing folder sets ec at once, so the loop is never entered and the list comes back empty.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() == ".conf" && std::filesystem::is_regular_file(path, ec)) {
      files.push_back(path);
    }
  }
  // Directory order is arbitrary, so the files are sorted by name: 10-a.conf is applied before
  // 20-b.conf, which can then override it.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
  EnvironmentMap vars = base;
  EnvironmentList out;
  for (const auto& file : files) {
    for (const auto& line : read_lines(file)) {
      auto a = parse_assignment(line);
      if (!a) continue;
      std::string value =
          a->quote == '\''  ? a->value
          : a->quote == '"' ? expand_environment_references(unescape_double_quoted(a->value), vars)
                            : expand_environment_references(a->value, vars);
      // Later lines and files see this value at once, so PATH=/x:$PATH builds on the PATH set
      // before it. The caller's map is not touched.
      vars[a->name] = value;
      out.emplace_back(std::move(a->name), std::move(value));
    }
  }
  return out;
}

EnvironmentMap starting_environment(const LoginEnvironmentRoots& roots, EnvironmentMap host) {
  for (auto& [name, value] : read_machine_environment(roots.machine_file)) host[name] = value;
  if (roots.user_folder) {
    // The reader takes its own copy of host and finishes before the loop starts, so writing to
    // host here cannot change how the references were expanded.
    for (auto& [name, value] : read_user_environment(*roots.user_folder, host)) host[name] = value;
  }
  return host;
}

EnvironmentMap starting_environment(const LoginEnvironmentRoots& roots) {
  return starting_environment(roots, platform::environment_map());
}

std::optional<std::string> merge_path_sources(
    const std::vector<std::optional<std::string>>& sources) {
  // The views point into the caller's strings, which outlive this call. The first occurrence of a
  // piece keeps its place and later ones are dropped.
  std::vector<std::string_view> kept;
  std::set<std::string_view> seen;
  for (const auto& source : sources) {
    if (!source) continue;
    std::string_view rest = *source;
    while (true) {
      auto colon = rest.find(':');
      std::string_view piece = rest.substr(0, colon);
      if (!blank_piece(piece) && seen.insert(piece).second) kept.push_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (auto piece : kept) {
    if (!out.empty()) out += ':';
    out += piece;
  }
  return out;
}

std::optional<std::string> login_path(const LoginEnvironmentRoots& roots,
                                      const std::optional<std::string>& host_path) {
  // The PATH the login files give; a user's "$PATH" starts from the machine's PATH, else the
  // host's.
  EnvironmentMap vars;
  if (host_path) vars["PATH"] = *host_path;
  std::optional<std::string> fresh;
  for (auto& [name, value] : read_machine_environment(roots.machine_file)) {
    if (name == "PATH") fresh = value;
    vars[name] = std::move(value);
  }
  if (roots.user_folder) {
    for (auto& [name, value] : read_user_environment(*roots.user_folder, vars)) {
      if (name == "PATH") fresh = value;
      vars[name] = std::move(value);
    }
  }
  // The login PATH comes first and the host's adds what is missing. With /usr/bin from the machine
  // file, PATH=/opt/x:$PATH from the user and /usr/bin:/bin from the host, the result is
  // /opt/x:/usr/bin:/bin.
  return merge_path_sources({fresh, host_path});
}

std::optional<std::string> login_path() {
  return login_path(LoginEnvironmentRoots::system(), host_path_value());
}

LoginEnvironment login_environment_new(const LoginEnvironmentRoots& roots) {
  return LoginEnvironment{login_path(roots, host_path_value())};
}

LoginEnvironment login_environment_new() {
  return login_environment_new(LoginEnvironmentRoots::system());
}

std::optional<std::string> fallback_lang() {
  static std::once_flag once;
  static std::optional<std::string> value;
  std::call_once(once, [] {
    value = std::nullopt;
    log::target("login_environment")
        ->info("fallback lang={}", value ? "Some(\"" + *value + "\")" : "None");
  });
  return value;
}

void spawn_login_environment_warmup() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { (void)fallback_lang(); }).detach(); });
}

std::vector<std::string> inherited_zelto_names(const EnvironmentList& block) {
  std::vector<std::string> out;
  for (const auto& [name, value] : block) {
    // The upper-case copy serves only the comparison; the name is returned as it was spelled, so a
    // caller can address that very variable. ZELTO and zelto_x match, ZELTOX does not.
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "ZELTO" || upper.starts_with("ZELTO_")) out.push_back(name);
  }
  return out;
}

std::vector<std::string> inherited_zelto_names() {
  return inherited_zelto_names(platform::environment_block());
}

}  // namespace zelto::host
