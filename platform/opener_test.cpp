#include "platform/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder with a stand-in xdg-open that writes its arguments, one a line, and the descriptors its
// shell has open; PATH is that folder alone while the test runs.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir =
        fs::temp_directory_path() / ("zelto-opener-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "bin");
    // The arguments go to a temporary name that is moved into place as the last step, so once
    // "args" exists "fds" has been written too. The tools are called by full path because PATH
    // holds only this folder.
    std::ofstream(dir / "bin" / "xdg-open")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        << (dir / "args").string() << ".tmp'\n/bin/ls /proc/$$/fd > '" << (dir / "fds").string()
        << "'\n/bin/mv '" << (dir / "args").string() << ".tmp' '" << (dir / "args").string()
        << "'\n";
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    old_path = std::getenv("PATH");
    setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // open_url does not wait for the program, so this polls for its last file; it does not return if
  // the script never ran.
  std::string recorded() {
    while (!fs::exists(dir / "args")) std::this_thread::sleep_for(5ms);
    return slurp(dir / "args");
  }

  fs::path dir;
  std::string old_path;
};

TEST_F(Opener, GivesTheAddressAsOneArgumentAndKeepsOurDescriptors) {
  // A descriptor of ours that would be inherited if nothing closed it.
  int kept = open("/dev/null", O_RDONLY);
  ASSERT_GE(kept, 3);
  // A shell would split this address and run the command in it, leaving a file "pwned".
  const std::string address = "https://forge.test/a?x=1&y='$(touch pwned)' \"z\";w";
  ASSERT_TRUE(open_url(address));
  EXPECT_EQ(recorded(), address + "\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  std::istringstream fds(slurp(dir / "fds"));
  // The script's shell may hold descriptors of its own, so only the number of ours is looked for.
  for (std::string fd; fds >> fd;) EXPECT_NE(std::stoi(fd), kept) << "our descriptor was inherited";
  close(kept);
}

TEST_F(Opener, WithoutTheProgramOnPathTheStartFails) {
  fs::remove(dir / "bin" / "xdg-open");
  auto opened = open_url("https://forge.test/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "The browser could not be opened: xdg-open could not be started (No such file or "
            "directory).");
}

}  // namespace
}  // namespace zelto::platform
