#pragma once
// The sign-in's loopback callback: reading a browser's request head and telling from it whether
// the provider sent the browser back with a code, an error or neither, with the page to answer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"

namespace zelto::sign_ins {

// What one browser request yields.
struct CallbackOutcome {
  enum class Kind { code, provider_error };
  Kind kind = Kind::code;
  std::string text;
  bool operator==(const CallbackOutcome&) const = default;
};

inline constexpr std::size_t kHeadPiece = 2048;
inline constexpr std::size_t kHeadLimit = 16384;

// Reads a request head in pieces of at most 2,048 bytes until it holds CR LF CR LF, 16,384 bytes or
// more, the stream ends or a read fails; what was read is the answer in every case.
std::string read_request_head(platform::ByteStream& stream);

struct CallbackAnswer {
  std::optional<CallbackOutcome> outcome;
  std::string response;  // the whole HTTP answer, bytes as sent
};
// The outcome of a request head and the answer for the browser: the target's query must carry the
// attempt's state; then "code", else "error_description", else "error" counts.
CallbackAnswer answer_callback(std::string_view head, std::string_view state);

}  // namespace zelto::sign_ins
