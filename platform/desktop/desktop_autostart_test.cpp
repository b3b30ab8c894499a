// Start at login: the autostart entry, its quoting as the desktop reads it back (through GLib's
// own `gio launch`), and enabling and disabling the entry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/desktop/autostart.h"
#include "platform/random.h"

namespace {

namespace fs = std::filesystem;
namespace zd = zelto::desktop;
using namespace std::chrono_literals;

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a new folder with a random name, so runs side by side do not meet, and deletes
// it with its contents afterwards.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-autostart-" + zelto::random::uuid_v4_simple());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The raw strings show the bytes as they stand in the file. A `$` is written as two backslashes
// and `$`: undoing the string escapes leaves one backslash, which the quoting then takes away. A
// single backslash becomes four in the same way.
TEST(AutostartEntry, ArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* written;
  } cases[] = {
      {"/opt/zelto/zelto", R"("/opt/zelto/zelto")"},
      {"/home/a b/zelto", R"("/home/a b/zelto")"},
      {"/x/100%/z", R"("/x/100%%/z")"},
      {"/x/$HOME/z", R"("/x/\\$HOME/z")"},
      {"/x/\"q\"/z", R"("/x/\\"q\\"/z")"},
      {"/x/`id`/z", R"("/x/\\`id\\`/z")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/line\nbreak", R"("/x/line\nbreak")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zd::desktop_entry_exec_argument(c.argument), c.written) << c.argument;
  }
  EXPECT_EQ(zd::autostart_entry("/opt/zelto/zelto"),
            "[Desktop Entry]\nType=Application\nName=Zelto\nTerminal=false\n"
            "Exec=\"/opt/zelto/zelto\" --background\n");
}

TEST_F(Autostart, TheFileFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  std::string before = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  EXPECT_EQ(zd::autostart_file(), dir_ / "autostart" / "quarv.zelto.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
  auto file = zd::autostart_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->parent_path().parent_path().filename(), ".config");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(Autostart, EnablingWritesAnOwnerOnlyEntryAndDisablingDeletesIt) {
  zd::StartAtLogin service(dir_ / "autostart" / "quarv.zelto.desktop");
  EXPECT_FALSE(service.is_enabled());
  EXPECT_TRUE(service.disable());  // nothing there: already disabled
  ASSERT_TRUE(service.enable());
  EXPECT_TRUE(service.is_enabled());
  struct stat st {};
  ASSERT_EQ(::stat(service.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // enable() writes the path of the running program, here the test executable itself. The plain
  // comparison holds as long as that path has no character that needs escaping, nor a `%`, which
  // would put env in front.
  EXPECT_NE(
      slurp(service.file())
          .find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" --background\n"),
      std::string::npos)
      << slurp(service.file());
  // Only the entry is in the folder: the temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "autostart"), fs::directory_iterator()), 1);
  ASSERT_TRUE(service.disable());
  EXPECT_FALSE(service.is_enabled());
}

// The program started is a shell script that writes its argument count and then each argument on a
// line of its own. It finds its folder through $0, so each round leaves its result beside its own
// script.
TEST_F(Autostart, TheDesktopStartsTheExecutableWithTheSingleArgumentBackground) {
  // The second name holds the characters that are special to the quoting, and its `%` also takes
  // the start through env.
  for (std::string folder : {"plain", "with blank, 100% and $HOME \"`\\"}) {
    auto bin = dir_ / folder;
    fs::create_directories(bin);
    auto exe = bin / "zelto";
    std::ofstream(exe) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args\"\n";
    fs::permissions(exe, fs::perms::owner_all);
    zd::StartAtLogin service(dir_ / "autostart" / "quarv.zelto.desktop");
    ASSERT_TRUE(service.enable_for(exe));
    std::string command = "gio launch '" + service.file().string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << folder;
    // The launch may return before the script has run, so this waits up to five seconds (500 times
    // 10 ms) for its result to appear.
    for (int i = 0; i < 500 && !fs::exists(bin / "args"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(slurp(bin / "args"), "1\n--background\n") << folder;
  }
}

}  // namespace
