/*
 * Checks write_owner_only_file against real files in the system's temporary folder, and the text
 * form of the random ids it is tested with. Each fixture test works in a folder with a fresh
 * random name, which TearDown removes with all it holds, so runs do not see each other's files.
 */
#include "platform/owner_only_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/random.h"

namespace fs = std::filesystem;

namespace {

class OwnerOnlyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the name is chosen here. CreatesFoldersAndWritesOwnerOnly needs the folder to be
    // missing; the other tests create it themselves.
    dir_ = fs::temp_directory_path() / ("zelto-owner-only-" + zelto::random::uuid_v4_simple());
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type but keeps setuid, setgid and sticky, so a stray special bit would also
    // fail a comparison with 0600.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(OwnerOnlyFile, CreatesFoldersAndWritesOwnerOnly) {
  ::umask(0);  // the file must not take its mode from a permissive umask
  auto target = dir_ / "a" / "b" / "host.json";
  ASSERT_TRUE(zelto::write_owner_only_file(target, R"({"port":1,"token":"x"})"));
  EXPECT_EQ(read(target), R"({"port":1,"token":"x"})");
  EXPECT_EQ(mode(target), 0600u);
  ::umask(022);
}

TEST_F(OwnerOnlyFile, ReplacesTargetAndLeavesNoTemporaryFiles) {
  auto target = dir_ / "host.json";
  fs::create_directories(dir_);
  { std::ofstream(target) << "old content that is longer"; }
  // Opens the old file to everyone, so a 0600 result shows that its mode was not carried over.
  fs::permissions(target, fs::perms::all);
  // A stale temporary file from an earlier run does not block the write.
  { std::ofstream(dir_ / "host.json.00000000000000000000000000000000.new") << "stale"; }
  ASSERT_TRUE(zelto::write_owner_only_file(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(mode(target), 0600u);
  int fresh_temps = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    auto name = e.path().filename().string();
    // The stale file planted above matches the pattern too, hence its exclusion by name.
    if (std::regex_match(name, std::regex(R"(host\.json\.[0-9a-f]{32}\.new)")) &&
        name != "host.json.00000000000000000000000000000000.new")
      ++fresh_temps;
  }
  EXPECT_EQ(fresh_temps, 0);
}

TEST_F(OwnerOnlyFile, FailureLeavesTargetUntouched) {
  fs::create_directories(dir_);
  auto target = dir_ / "sub";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be replaced by a file
  auto r = zelto::write_owner_only_file(target, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "sub");
}

TEST(Random, UuidForms) {
  auto a = zelto::random::uuid_v4();
  EXPECT_TRUE(std::regex_match(
      a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  auto t = zelto::random::uuid_v4_simple();
  // Without dashes the version digit stands at index 12 and the variant digit at 16: 12 + 1 + 3 +
  // 1 + 15 = 32 digits.
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << t;
  EXPECT_NE(t, zelto::random::uuid_v4_simple());
}

}  // namespace
