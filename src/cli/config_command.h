#pragma once
// `zelto config path|show|get`: the command-line view of the configuration sources. Nothing here
// writes a file.
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "src/cli/cli.h"

namespace zelto::config {

// The whole file as UTF-8 text, or the reason it could not be read.
std::expected<std::string, std::string> read_text_file(const std::string& path);

// Runs one `config` subcommand with the command line's --set values; gives the exit code.
int run_config_command(const cli::ConfigCommand& command,
                       const std::vector<std::string>& set_values, std::ostream& out,
                       std::ostream& err);

}  // namespace zelto::config
