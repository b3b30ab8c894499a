#pragma once
// Reading the start of a file without ever blocking on one that is not a regular file.
#include <cstddef>
#include <expected>
#include <string>

namespace zelto::platform {

// At most `max_bytes` bytes from the start of the file at `path`. The file is opened without
// blocking and must be a regular file: a FIFO, socket or device fails at once instead of waiting
// for a writer. The error is the system's text ("No such file or directory", "Is a directory",
// "Not a regular file").
std::expected<std::string, std::string> read_file_prefix(const std::string& path,
                                                         std::size_t max_bytes);

}  // namespace zelto::platform
