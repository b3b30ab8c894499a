// A browser connection to the sign-in's loopback listener: the head is read in pieces whose sizes
// the input chooses, never more than 18,431 bytes, and the answer is one of the three pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "src/sign_ins/callback.h"

namespace {

// Serves the input's bytes in pieces: a leading byte b asks for 16 * b + 1 bytes.
class PieceStream final : public zelto::platform::ByteStream {
 public:
  explicit PieceStream(std::string_view input) : input_(input) {}
  std::expected<std::size_t, zelto::platform::IoError> read_some(std::span<char> buf) override {
    if (input_.empty()) return 0;
    std::size_t want = static_cast<unsigned char>(input_[0]) * 16 + 1;
    input_.remove_prefix(1);
    std::size_t n = std::min({want, buf.size(), input_.size()});
    std::memcpy(buf.data(), input_.data(), n);
    input_.remove_prefix(n);
    taken += n;
    return n;
  }
  std::expected<void, zelto::platform::IoError> write_all(std::string_view) override { return {}; }
  std::expected<void, zelto::platform::IoError> flush() override { return {}; }

  std::size_t taken = 0;

 private:
  std::string_view input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PieceStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto head = zelto::sign_ins::read_request_head(stream);
  if (stream.taken > 18431 || head.size() != stream.taken) __builtin_trap();
  const auto answer = zelto::sign_ins::answer_callback(head, "0123456789abcdef0123456789abcdef");
  if (answer.response.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
  if (answer.outcome && answer.response.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) __builtin_trap();
  if (!answer.outcome && answer.response.rfind("HTTP/1.1 404 Not Found\r\n", 0) != 0)
    __builtin_trap();
  return 0;
}
