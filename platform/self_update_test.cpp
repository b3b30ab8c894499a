#include "platform/self_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-self-update-" + zelto::random::uuid_v4_simple());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(SelfUpdate, ReplacesTheFileAtomicallyWithAnExecutableMode) {
  auto exe = dir_ / "zelto";
  std::ofstream(exe, std::ios::binary) << "old build";
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  // A process running the old file keeps it: the new one is another file, not an overwrite.
  int old_fd = ::open(exe.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(old_fd, &before), 0);

  mode_t saved = ::umask(077);  // the mode must not come from the umask
  std::string package(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31);
  auto replaced = zelto::platform::replace_executable(exe, package);
  ::umask(saved);
  ASSERT_TRUE(replaced) << replaced.error();

  EXPECT_EQ(read(exe), package);
  struct stat after {};
  ASSERT_EQ(::stat(exe.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);
  char head[9] = {};
  ASSERT_EQ(::pread(old_fd, head, 9, 0), 9);
  EXPECT_EQ(std::string(head, 9), "old build");
  ::close(old_fd);
  EXPECT_EQ(names(), std::vector<std::string>{"zelto"}) << "nothing but the executable is left";
}

TEST_F(SelfUpdate, AFailureLeavesNoNewFileBehind) {
  // A folder with content in the executable's place cannot be renamed over.
  auto exe = dir_ / "zelto";
  fs::create_directories(exe / "inside");
  auto replaced = zelto::platform::replace_executable(exe, "new build");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("cannot put the new executable in place: "), std::string::npos)
      << replaced.error();
  EXPECT_EQ(names(), std::vector<std::string>{"zelto"});
  EXPECT_TRUE(fs::is_directory(exe / "inside"));

  auto missing = zelto::platform::replace_executable(dir_ / "gone" / "zelto", "new build");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot create the new executable: No such file or directory");
}

TEST(SelfUpdateStart, TheStartupPathIsTheRunningExecutable) {
  const auto& path = zelto::platform::startup_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe"));
}

}  // namespace
