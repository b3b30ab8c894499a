/*
 * Answers the config subcommands by printing the resolved path, the configuration text or the
 * value of one key. run_config_command picks the handler, which writes its result to out and
 * returns 0, or a message to err and returns 1. Showing prints the sources as text one after the
 * other, while getting merges them into one map. Both take the file's contents from
 * read_text_file, which returns a failure as a value, so each caller decides whether it is fatal.
 */
#include "src/cli/config_command.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/overloaded.h"
#include "base/utf8.h"
#include "src/cli/set_overrides.h"
#include "src/config/defaults.h"
#include "src/config/overrides.h"
#include "src/config/paths.h"

namespace zelto::config {
namespace {

int config_path(std::ostream& out, std::ostream& err) {
  auto path = resolve_config_path();
  if (!path) {
    err << path.error() << '\n';
    return 1;
  }
  out << *path << '\n';
  return 0;
}

int config_show(const cli::ConfigShow& show, const std::vector<std::string>& set_values,
                std::ostream& out, std::ostream& err) {
  // Returns before the path is resolved, so the defaults can be shown even when no path is found;
  // --set values are not appended here.
  if (show.defaults) {
    out << default_config_text() << '\n';
    return 0;
  }
  auto path = resolve_config_path();
  if (!path) {
    err << path.error() << '\n';
    return 1;
  }
  auto text = read_text_file(*path);
  if (!text) {
    err << fmt::format("Error reading config file at {}: {}\n", *path, text.error());
    return 1;
  }
  out << *text << '\n';
  // The entry has already refused a malformed --set value, so an error here cannot happen.
  if (auto overrides = cli::join_set_overrides(set_values); overrides && !overrides->empty()) {
    out << "\n# CLI overrides\n" << *overrides << '\n';
  }
  return 0;
}

int config_get(const cli::ConfigGet& get, const std::vector<std::string>& set_values,
               std::ostream& out, std::ostream& err) {
  // An unresolved path ends the lookup, although an unreadable file at a resolved path does not.
  auto path = resolve_config_path();
  if (!path) {
    err << path.error() << '\n';
    return 1;
  }
  // The order of the three layers sets precedence, since each later one replaces equal keys: with
  // 1 in the defaults, 2 in the file and 3 from --set, 3 is printed.
  ConfigMap map = parse_override_lines(default_config_text());
  // A missing or unreadable file counts as empty: the defaults and --set still answer.
  for (auto& [key, value] : parse_override_lines(read_text_file(*path).value_or(std::string()))) {
    map.insert_or_assign(key, std::move(value));
  }
  auto pairs = cli::parse_set_arguments(set_values);
  if (!pairs) {
    err << pairs.error() << '\n';
    return 1;
  }
  for (auto& [key, value] : *pairs) map.insert_or_assign(std::move(key), std::move(value));

  auto it = map.find(get.key);
  if (it == map.end()) {
    err << fmt::format("Config key not found: {}\n", get.key);
    return 1;
  }
  out << it->second << '\n';
  return 0;
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return std::unexpected(std::generic_category().message(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, n);
    // A short read means end of file or an error, which ferror tells apart below. A file of
    // exactly 65536 bytes takes a second read that gives 0.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
  if (!utf8::is_valid(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

int run_config_command(const cli::ConfigCommand& command,
                       const std::vector<std::string>& set_values, std::ostream& out,
                       std::ostream& err) {
  // std::visit needs a handler for every alternative, so a new subcommand without one does not
  // compile.
  return std::visit(
      Overloaded{
          [&](const cli::ConfigPath&) { return config_path(out, err); },
          [&](const cli::ConfigShow& show) { return config_show(show, set_values, out, err); },
          [&](const cli::ConfigGet& get) { return config_get(get, set_values, out, err); }},
      command);
}

}  // namespace zelto::config
