#pragma once
// What the socket files of this layer share: the system's errors as I/O errors, and connecting
// with a time limit.
#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <string_view>

#include "platform/byte_stream.h"

namespace zelto::platform::detail {

// "{what}: {the system's text}", of the kind a caller can act on.
IoError os_error(std::string_view what, int err);

// Connects the non-blocking socket `fd`, giving up after `limit`; `fd` is blocking again on
// success.
std::expected<void, IoError> connect_with_deadline(int fd, const sockaddr* address, socklen_t size,
                                                   std::chrono::milliseconds limit);

}  // namespace zelto::platform::detail
