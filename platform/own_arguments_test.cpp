// The process's own arguments, as a restart needs them to start the same program again.
#include "platform/own_arguments.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

int g_argc = 0;
char** g_argv = nullptr;

TEST(OwnArguments, AreTheArgumentsOfMainByteForByte) {
  auto args = zelto::platform::own_arguments();
  ASSERT_EQ(args.size(), static_cast<std::size_t>(g_argc));
  for (int i = 0; i < g_argc; ++i) EXPECT_EQ(args[i], g_argv[i]);
  EXPECT_EQ(std::filesystem::path(args.front()).filename(), "own_arguments_test");
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
