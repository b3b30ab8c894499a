// File watches on a real folder: the kind of each change in order, a watch of one folder only, the
// recursive watch the host uses, and a missing path.
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/platform_test_support.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a handler heard, and a wait for something to be heard.
template <class T>
struct Heard {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<T> items;
  void add(T item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
    cv.notify_all();
  }
  template <class P>
  bool wait(P done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return done(items); });
  }
};

struct Seen {
  FileChangeKind kind;
  std::string folder, name;
  bool is_folder;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.kind) << " " << s.folder << " " << s.name << " " << s.is_folder;
}

TEST(FileWatch, ReportsEachChangesKindInOrderAndOneFolderOnlyWhenNotRecursive) {
  test_support::TempFolder dir("file-watch");
  const std::string root = dir.path().string();
  Heard<Seen> heard;
  auto watch = FileWatch::start(
      root,
      [&](const FileChange& c) {
        heard.add({c.kind, c.folder, c.name, c.is_folder});
      },
      FileWatchOptions{.recursive = false});
  ASSERT_TRUE(watch) << watch.error();

  std::ofstream(dir / "a") << "x";
  fs::rename(dir / "a", dir / "b");
  fs::create_directory(dir / "d");
  std::ofstream(dir / "d/inner") << "y";  // below the folder: not watched
  fs::remove(dir / "d/inner");
  fs::remove(dir / "d");
  fs::remove(dir / "b");
  std::ofstream(dir / "end");
  ASSERT_TRUE(heard.wait([](auto& items) { return !items.empty() && items.back().name == "end"; }));

  using K = FileChangeKind;
  EXPECT_EQ(heard.items, (std::vector<Seen>{{K::created, root, "a", false},
                                            {K::modified, root, "a", false},
                                            {K::renamed_from, root, "a", false},
                                            {K::renamed_to, root, "b", false},
                                            {K::created, root, "d", true},
                                            {K::removed, root, "d", true},
                                            {K::removed, root, "b", false},
                                            {K::created, root, "end", false}}));
}

// The host's watch: names only, and folders made later are watched too.
TEST(FileWatch, TheRecursiveWatchFollowsNewFolders) {
  test_support::TempFolder dir("file-watch");
  Heard<std::string> names;
  auto watch = FileWatch::start(dir.path().string(), [&](const std::string& n) { names.add(n); });
  ASSERT_TRUE(watch) << watch.error();
  fs::create_directory(dir / "d");
  // The new folder is watched before its creation is reported.
  ASSERT_TRUE(names.wait([](auto& items) { return !items.empty(); }));
  std::ofstream(dir / "d/inner");
  EXPECT_TRUE(names.wait([](auto& items) { return items.back() == "inner"; }));
  EXPECT_EQ(names.items.front(), "d");

  auto missing = FileWatch::start((dir / "missing").string(), [](const std::string&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace zelto::platform
