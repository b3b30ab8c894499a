// Feeds arbitrary bytes to the pairing frame reader (as a stream of frames, in small pieces) and to
// the paired machines file reader. Whatever reads must write and read back equal; a frame reader
// must never take more than one header and one body of at most 4096 bytes per message.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/pairing/frame.h"
#include "src/pairing/paired_file.h"
#include "src/pairing/pairing_test_support.h"

namespace {

using namespace zelto::pairing;

void frames(std::string_view input) {
  boost::asio::io_context io;
  testing::ScriptedRecv recv;
  // Small pieces make the reader loop over partial headers and bodies.
  const std::size_t piece = input.empty() ? 1 : static_cast<unsigned char>(input[0]) % 7 + 1;
  std::size_t fed = 0;
  for (;;) {
    const std::size_t before = recv.consumed();
    auto read = testing::start(io, read_frame(recv));
    testing::settle(io);
    while (!read->finished && fed < input.size()) {
      recv.feed(input.substr(fed, piece));
      fed += std::min(piece, input.size() - fed);
      testing::settle(io);
    }
    if (!read->finished) {
      recv.end();
      testing::settle(io);
    }
    if (!read->finished || !read->result) std::abort();
    if (recv.consumed() - before > 4 + kMaxMessageBytes) std::abort();
    if (!read->result->has_value()) return;
    const Message& m = **read->result;
    const std::string body = encode_message(m);
    auto again = decode_message(body);
    if (!again || !(*again == m) || encode_message(*again) != body) std::abort();
  }
}

void paired(std::string_view input) {
  auto file = parse_paired_file(input);
  if (!file) return;
  if (!parse_paired_version(input)) std::abort();  // a readable file always has a readable version
  auto text = format_paired_file(file->machines);
  if (!text) std::abort();  // names that were read are text
  auto again = parse_paired_file(*text);
  if (!again || again->machines != file->machines || again->version != kPairedFileVersion)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  frames(input);
  paired(input);
  return 0;
}
