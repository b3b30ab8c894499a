// Replacing a file's contents: through links, keeping the mode, and leaving the old file whole when
// the write fails.
#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/platform_test_support.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(ReplaceFile, NewAndOldFilesAndLinksKeepTheirModeAndNoTemporaryFileStays) {
  test_support::TempFolder dir("replace-file");
  mode_t was = ::umask(027);
  fs::create_directories(dir / "real");

  ASSERT_TRUE(replace_file_contents(dir / "fresh", "one"));
  EXPECT_EQ(read(dir / "fresh"), "one");
  EXPECT_EQ(mode_of(dir / "fresh"), 0640u);

  write(dir / "kept", "old contents, longer than the new");
  ::chmod((dir / "kept").c_str(), 0604);
  ASSERT_TRUE(replace_file_contents(dir / "kept", "new"));
  EXPECT_EQ(read(dir / "kept"), "new");
  EXPECT_EQ(mode_of(dir / "kept"), 0604u);

  // A relative link in one folder to a file in another, through a second link.
  write(dir / "real/config", "before");
  ::chmod((dir / "real/config").c_str(), 0600);
  fs::create_symlink("real/config", dir / "inner");
  fs::create_symlink(dir / "inner", dir / "outer");
  ASSERT_TRUE(replace_file_contents(dir / "outer", "after"));
  EXPECT_TRUE(fs::is_symlink(dir / "outer"));
  EXPECT_TRUE(fs::is_symlink(dir / "inner"));
  EXPECT_EQ(read(dir / "real/config"), "after");
  EXPECT_EQ(mode_of(dir / "real/config"), 0600u);

  // A link to a file not made yet: the file is made where the link points.
  fs::create_symlink("real/later", dir / "dangling");
  ASSERT_TRUE(replace_file_contents(dir / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(read(dir / "real/later"), "made");
  ::umask(was);

  EXPECT_EQ(entries(dir.path()), 6u);  // fresh, kept, inner, outer, dangling, real
  EXPECT_EQ(entries(dir / "real"), 2u);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
  test_support::TempFolder dir("replace-file");
  write(dir / "notes", "the old notes");
  // Files may not grow past 64 bytes: the write of the new contents fails as a full disk would.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto done = replace_file_contents(dir / "notes", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().value(), EFBIG);
  EXPECT_EQ(read(dir / "notes"), "the old notes");
  EXPECT_EQ(entries(dir.path()), 1u);

  fs::create_directories(dir / "folder");
  auto onto_folder = replace_file_contents(dir / "folder", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().value(), EISDIR);
  auto no_parent = replace_file_contents(dir / "missing/file", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().value(), ENOENT);
}

}  // namespace
}  // namespace zelto::platform
