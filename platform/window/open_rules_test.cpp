// The opener's refusal of programs, on real files: modes, ".desktop" names and links to both.
#include "platform/window/open_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform_test_support.h"

namespace fs = std::filesystem;
using zelto::window::refusal_to_open;

namespace {

fs::path make_file(const fs::path& p, fs::perms mode) {
  std::ofstream(p) << "#!/bin/sh\necho ran\n";
  fs::permissions(p, mode);
  return p;
}

}  // namespace

TEST(OpenRules, ProgramsAreRefusedAndEverythingElseOpens) {
  zelto::test_support::TempFolder dir("open-rules");
  using P = fs::perms;
  auto text = make_file(dir / "notes.txt", P::owner_read | P::owner_write);
  auto script = make_file(dir / "run.sh", P::owner_read | P::owner_write | P::owner_exec);
  auto others = make_file(dir / "tool", P::owner_read | P::others_exec);
  auto launcher = make_file(dir / "App.Desktop", P::owner_read | P::owner_write);
  fs::create_directory(dir / "folder");
  fs::permissions(dir / "folder", P::owner_all);
  fs::create_symlink(script, dir / "harmless.txt");
  fs::create_symlink(launcher, dir / "link");
  fs::create_symlink(dir / "folder", dir / "folder-link");

  struct Case {
    fs::path path;
    bool refused;
  } cases[] = {
      {text, false},
      {script, true},
      {others, true},
      {launcher, true},
      {dir / "folder", false},
      {dir / "harmless.txt", true},
      {dir / "link", true},
      {dir / "folder-link", false},
      {dir / "missing", false},
  };
  for (const auto& c : cases) {
    auto refusal = refusal_to_open(c.path.string());
    EXPECT_EQ(refusal.has_value(), c.refused) << c.path;
    if (refusal) {
      EXPECT_EQ(*refusal, "Not allowed to open " + c.path.string() + ": it is a program");
    }
  }
}
