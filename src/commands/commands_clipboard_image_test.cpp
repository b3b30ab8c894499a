// Pasted clipboard images: strict decoding, the name rule, the owner-only file and the clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/process_environment.h"
#include "platform/random.h"
#include "src/commands/clipboard_image.h"
#include "src/commands/command_list.h"
#include "src/dispatcher/dispatcher_test_support.h"

namespace zelto::commands {
namespace {

namespace fs = std::filesystem;
using app::Json;

// Opened in binary mode so that the bytes are compared unchanged. A file that cannot be opened
// reads as empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a root folder with a random name, so that runs side by side do not meet. folder_
// is only named here, two levels further down, and not created: making it is part of what the
// tests check.
class PastedImages : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelto-paste-" + random::uuid_v4_simple());
    fs::create_directories(root_);
    // Sets the mode to exactly 0700 whatever the umask is, since one test uses this root as the
    // runtime folder.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
    folder_ = root_ / "quarv.zelto" / "pasted-images";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path folder_;
};

TEST(Base64Strict, AcceptsOnlyCanonicalStandardBase64) {
  // The last entry covers both special symbols: '+', '/', '8' and 'A' are 62, 63, 60 and 0, whose
  // 24 bits split into the bytes FB FF 00. The explicit length of 3 keeps the zero byte in the
  // expected string.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"+/8A", std::string("\xfb\xff\x00", 3)}};
  for (const auto& [text, bytes] : good) {
    auto decoded = decode_base64_strict(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << text;
  }
  // Symbols are reported as decimal character codes and offsets count from zero. For the leftover
  // bits: 'Q' is 16, binary 010000, and after "Y" its lower four bits are zero, so "YQ==" is
  // canonical. 'R' is 17, binary 010001, which would also decode to "a" but leaves a one behind.
  // In the same way 'J' (001001) is refused where 'I' (001000) is accepted in "YWI=".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"YQ=", "Invalid padding"},                     // a padding character missing
      {"YQ", "Invalid input length: 2"},              // no padding at all
      {"YW\nJj", "Invalid symbol 10, offset 2."},     // a line break inside
      {"YW Jj", "Invalid symbol 32, offset 2."},      // a blank inside
      {"YR==", "Invalid last symbol 82, offset 1."},  // leftover bits in the last symbol
      {"YWJ=", "Invalid last symbol 74, offset 2."},
      {"Y===", "Invalid symbol 61, offset 1."},      // three padding characters
      {"YQ==YQ==", "Invalid symbol 61, offset 2."},  // padding in the middle
      {"YQ=a", "Invalid symbol 97, offset 3."},
      {"YW-j", "Invalid symbol 45, offset 2."},  // the URL-safe alphabet
  };
  for (const auto& [text, why] : bad) {
    auto decoded = decode_base64_strict(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), why) << text;
  }
}

TEST_F(PastedImages, WritesExactlyTheBytesToANewOwnerOnlyFile) {
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {"jpeg", "jpg"}, {"jpg", "jpg"}, {"JPG", "png"}, {"png", "png"}, {"gif", "png"}, {"", "png"}};
  // The first round finds no folder and has it made, the later ones reuse it. The requested
  // extension is compared with its case, so "JPG" is not taken for a JPEG and becomes png.
  for (const auto& [requested, given] : extensions) {
    // Bytes that are no image at all are written as given.
    auto saved = save_pasted_image(folder_, "bm90IGFuIGltYWdl", requested);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->parent_path(), folder_);
    EXPECT_TRUE(std::regex_match(saved->filename().string(),
                                 std::regex("zelto_paste_[0-9a-f]{32}\\." + given)))
        << *saved;
    EXPECT_EQ(read_file(*saved), "not an image");
    // The mask leaves the nine permission bits, which must be exactly 0600: a looser mode
    // inherited from the umask would fail here.
    EXPECT_EQ(fs::status(*saved).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  // Two calls with the same data: two files.
  auto a = save_pasted_image(folder_, "YQ==", "png");
  auto b = save_pasted_image(folder_, "YQ==", "png");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(PastedImages, RefusesBadDataAndForeignFoldersWritingNothing) {
  auto bad = save_pasted_image(folder_, "YQ=", "png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to decode image data: Invalid padding");
  // The data is decoded before the folder is touched, so bad data does not even leave an empty
  // folder behind.
  EXPECT_FALSE(fs::exists(folder_));
  // A link where the folder should be is not followed.
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(folder_.parent_path());
  fs::create_directory_symlink(root_ / "elsewhere", folder_);
  auto linked = save_pasted_image(folder_, "YQ==", "png");
  ASSERT_FALSE(linked);
  // Only the start of the message is fixed by this test; what follows describes the cause.
  EXPECT_TRUE(linked.error().starts_with("Failed to write image to temp file: ")) << linked.error();
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(PastedImages, CleanUpRemovesEveryPrefixedRegularFileAndNothingElse) {
  fs::create_directories(folder_);
  auto ours = save_pasted_image(folder_, "YQ==", "png");
  ASSERT_TRUE(ours);
  // The prefix alone decides, not the extension or who wrote the file, so this one goes. The
  // comparison heeds case, so the next one, with its capital Z, stays.
  std::ofstream(folder_ / "zelto_paste_made_by_someone_else.txt") << "x";
  std::ofstream(folder_ / "Zelto_paste_x.png") << "x";
  std::ofstream(folder_ / "keep.png") << "x";
  fs::create_directory(folder_ / "zelto_paste_dir");
  std::ofstream(root_ / "target") << "x";
  // The link carries the prefix and points to a regular file, yet it stays: an entry is judged by
  // what it is itself, not by what it leads to.
  fs::create_symlink(root_ / "target", folder_ / "zelto_paste_link");
  prune_pasted_images(folder_);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Zelto_paste_x.png", "keep.png", "zelto_paste_dir",
                                         "zelto_paste_link"}));
  EXPECT_TRUE(fs::exists(root_ / "target"));
}

TEST_F(PastedImages, CleanUpLeavesAFolderThatIsNotPrivateAlone) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "zelto_paste_a.png") << "x";
  fs::create_directories(root_ / "other");
  std::ofstream(root_ / "other" / "zelto_paste_b.png") << "x";
  auto linked = root_ / "linked";
  fs::create_directory_symlink(root_ / "other", linked);
  prune_pasted_images(linked / "pasted");
  EXPECT_TRUE(fs::exists(root_ / "other" / "zelto_paste_b.png"));
}

TEST_F(PastedImages, TheCommandAnswersThePathInTheRuntimeFolder) {
  // The environment belongs to the whole process, so the old value is kept for later, and whether
  // there was one at all.
  auto saved_runtime = platform::env_value("XDG_RUNTIME_DIR");
  // With the runtime folder set to root_, the images belong in quarv.zelto/pasted-images below it,
  // which is the path SetUp put into folder_.
  platform::set_env("XDG_RUNTIME_DIR", root_.string());
  EXPECT_EQ(pasted_images_folder(), folder_);
  app::testing::in_app([&](window::App& a) {
    auto answer = app::testing::call(app::command_registry(), a, "save_clipboard_image_to_file",
                                     {{"base64Data", "YWJj"}, {"extension", "jpeg"}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->value;
    fs::path path = answer->value.get<std::string>();
    EXPECT_EQ(path.parent_path(), folder_);
    EXPECT_EQ(read_file(path), "abc");
    // The blank stands after "YWJ", hence offset 3. The command puts its own prefix before the
    // decoder's text and answers both as one plain string.
    auto refused = app::testing::call(app::command_registry(), a, "save_clipboard_image_to_file",
                                      {{"base64Data", "YWJ j"}, {"extension", "png"}});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "Failed to decode image data: Invalid symbol 32, offset 3.");
  });
  // Reached also after a failed ASSERT above, because that leaves only the lambda and not the
  // test.
  if (saved_runtime)
    platform::set_env("XDG_RUNTIME_DIR", *saved_runtime);
  else
    platform::unset_env("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zelto::commands
