// Pasted clipboard images through the whole native path: the real executable with the browser
// window backend, a page calling the bridge as the front end does, the owner-only files in the
// user's own folder, and the clean-up of the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/e2e_page.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zelto::e2e::Page;

class PastedImagesEndToEnd : public zelto::e2e::BrowserAppTest {
 protected:
  PastedImagesEndToEnd() : BrowserAppTest("zelto-paste-e2e-") {}
  fs::path folder() const { return home_ / "run" / "quarv.zelto" / "pasted-images"; }
};

TEST_F(PastedImagesEndToEnd, SavesOwnerOnlyFilesAndTheNextStartRemovesThem) {
  auto urls = windows(1);
  Page page(urls["main"]);
  auto save = [&](const std::string& data, const std::string& extension) {
    return page.call("save_clipboard_image_to_file",
                     {{"base64Data", data}, {"extension", extension}});
  };

  std::vector<fs::path> saved;
  for (const auto& [extension, given] : std::vector<std::pair<std::string, std::string>>{
           {"JPG", "png"}, {"jpeg", "jpg"}, {"JPG", "png"}}) {
    auto answer = save("aGk=", extension);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    fs::path path = answer["value"].get<std::string>();
    EXPECT_EQ(path.parent_path(), folder());
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("zelto_paste_[0-9a-f]{32}\\." + given)))
        << path;
    EXPECT_EQ(zelto::e2e::slurp(path), "hi");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    saved.push_back(path);
  }
  EXPECT_NE(saved[0], saved[2]) << "the same data twice: two files";

  for (const auto& [data, why] : std::vector<std::pair<std::string, std::string>>{
           {"aGk", "Invalid input length: 3"},
           {"aG k=", "Invalid symbol 32, offset 2."},
           {"aGl=", "Invalid last symbol 108, offset 2."}}) {
    auto refused = save(data, "png");
    EXPECT_EQ(refused["ok"], false) << data;
    EXPECT_EQ(refused["error"], "Failed to decode image data: " + why) << data;
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, saved.size()) << "nothing written for refused data";

  // At the next start every such file of the folder goes; one in the shared temporary folder is
  // not the application's and stays.
  stop_app();
  std::ofstream(folder() / "zelto_paste_x") << "left over";
  const auto shared =
      fs::temp_directory_path() / ("zelto_paste_" + zelto::random::uuid_v4_simple() + ".png");
  std::ofstream(shared) << "another program's";
  start_app();
  bool emptied = false;
  for (int i = 0; i < 1000 && !emptied; ++i) {
    emptied = fs::is_empty(folder());
    if (!emptied) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(fs::exists(shared));
  fs::remove(shared);
}

}  // namespace
