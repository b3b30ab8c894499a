/*
 * Checks that BufferedStream hands on the bytes of a MemoryStream complete and in order, and that
 * it turns to that stream only when its own buffer is empty. The input comes from pattern(), and
 * remaining() on the inner stream shows how much has been taken from it.
 */
#include "platform/byte_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelto::platform {
namespace {

// i * 7 alone would repeat every 26 bytes; i / 251 moves the letters on by one at index 251, which
// gives 'q' instead of 'p', so misplaced blocks are easier to notice.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST(BufferedStream, ReadsOfAnySizeGiveTheBytesInOrder) {
  const std::string input = pattern(3 * BufferedStream::kCapacity + 123);
  // A chunk of 1000 leaves each fill of the buffer partial; the other two never cut a read short,
  // as none asks for more than kCapacity.
  for (std::size_t chunk : {std::size_t{1000}, BufferedStream::kCapacity + 9, SIZE_MAX}) {
    MemoryStream inner(input, chunk);
    BufferedStream buffered(inner);
    std::string got;
    const std::size_t sizes[] = {1, 4, 17, 5000, BufferedStream::kCapacity, 3};
    std::vector<char> buf(BufferedStream::kCapacity + 1);
    for (std::size_t k = 0;; ++k) {
      const std::size_t want = sizes[k % std::size(sizes)];
      auto n = buffered.read_some(std::span<char>(buf.data(), want));
      ASSERT_TRUE(n);
      if (*n == 0) break;
      ASSERT_LE(*n, want);
      got.append(buf.data(), *n);
    }
    EXPECT_EQ(got, input) << "chunk " << chunk;
  }
}

TEST(BufferedStream, TakesNoMoreThanAskedOfWhatIsNotBufferedAndPassesWritesOn) {
  auto owned = std::make_unique<MemoryStream>(pattern(3 * BufferedStream::kCapacity));
  MemoryStream& inner = *owned;
  BufferedStream buffered(std::move(owned));

  std::vector<char> buf(BufferedStream::kCapacity);
  ASSERT_EQ(buffered.read_some(std::span<char>(buf.data(), 0)), 0u);  // an empty read reads nothing
  EXPECT_EQ(inner.remaining(), 3 * BufferedStream::kCapacity);

  // A read as large as the buffer goes straight through.
  ASSERT_EQ(buffered.read_some(buf), BufferedStream::kCapacity);
  EXPECT_EQ(inner.remaining(), 2 * BufferedStream::kCapacity);

  // A small one fills the buffer; what it holds is given out before the next read of `inner`.
  ASSERT_EQ(buffered.read_some(std::span<char>(buf.data(), 10)), 10u);
  EXPECT_EQ(inner.remaining(), BufferedStream::kCapacity);
  // The buffer still holds kCapacity - 10 bytes, so even this full-size read is served from it and
  // comes back short.
  ASSERT_EQ(buffered.read_some(buf), BufferedStream::kCapacity - 10);
  EXPECT_EQ(inner.remaining(), BufferedStream::kCapacity);

  ASSERT_TRUE(buffered.write_all("out"));
  ASSERT_TRUE(buffered.flush());
  EXPECT_EQ(inner.output(), "out");
}

}  // namespace
}  // namespace zelto::platform
