#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zelto {
namespace {

std::expected<std::unique_ptr<int>, std::string> made(int value, int& calls) {
  ++calls;
  if (value < 0) return std::unexpected("negative " + std::to_string(value));
  return std::make_unique<int>(value);
}

// Adds two made values, returning the first failure as its own.
std::expected<long, std::string> sum(int a, int b, int& calls) {
  ZELTO_TRY(x, made(a, calls));
  ZELTO_TRY(y, made(b, calls));
  std::unique_ptr<int> taken = std::move(x);  // the value itself, movable
  return long{*taken} + *y;
}

TEST(Expected, TryGivesTheValueOrReturnsTheFirstError) {
  int calls = 0;
  EXPECT_EQ(sum(2, 3, calls), 5);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_EQ(sum(-1, 3, calls), std::unexpected(std::string("negative -1")));
  EXPECT_EQ(calls, 1);  // nothing after the failure runs
  calls = 0;
  EXPECT_EQ(sum(1, -4, calls), std::unexpected(std::string("negative -4")));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zelto
