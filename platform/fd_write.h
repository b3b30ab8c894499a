// Writing a whole buffer to a file descriptor.
#pragma once

#include <string_view>

namespace zelto::platform {

// Writes every byte, going on after short writes and interruptions. False on an error, with
// errno set by the failed write.
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace zelto::platform
