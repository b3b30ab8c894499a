// The process's own arguments, as a restart needs them to start the same program again.
#include "platform/own_arguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_main_args;  // copied before the test library takes its flags out

TEST(OwnArguments, AreTheArgumentsOfMainByteForByte) {
  auto args = zelto::platform::own_arguments();
  EXPECT_EQ(args, g_main_args);
  EXPECT_EQ(std::filesystem::path(args.front()).filename(), "own_arguments_test");
}

}  // namespace

int main(int argc, char** argv) {
  g_main_args.assign(argv, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
