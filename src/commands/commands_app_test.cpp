// The application's immediate fact commands through the real dispatcher and command list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/keyboard_layout.h"
#include "platform/platform_test_support.h"
#include "platform/process.h"
#include "src/commands/app.h"
#include "src/commands/command_list.h"
#include "src/config/defaults.h"
#include "src/dispatcher/dispatcher_test_support.h"

namespace zelto::commands {
namespace {

namespace fs = std::filesystem;
using app::Json;
using app::testing::in_app;

using test_support::ScopedEnv;

// Runs one command against the full command list. An unknown name fails the test but still yields
// an empty Answer, so the checks of the caller go on without reading an empty optional.
app::testing::Answer call(window::App& a, const std::string& name, Json args = Json::object()) {
  auto answer = app::testing::call(app::command_registry(), a, name, std::move(args));
  EXPECT_TRUE(answer) << name << " is not registered";
  return answer.value_or(app::testing::Answer{});
}

TEST(CommandsApp, PathsOfTheDataFolder) {
  ScopedEnv env;
  // The blank in the home folder shows that paths come back as plain text, neither quoted nor
  // escaped.
  env.set("HOME", "/home/u v");
  env.unset("ZELTO_CONFIG_PATH");
  env.unset("XDG_STATE_HOME");
  in_app([](window::App& a) {
    EXPECT_EQ(call(a, "get_zelto_home_dir", {{"devMode", false}}).value, "/home/u v/.zelto");
    EXPECT_EQ(call(a, "get_zelto_home_dir", {{"devMode", true}}).value, "/home/u v/.zelto-dev");
    EXPECT_EQ(call(a, "get_zelto_config_file_path", {{"devMode", true}}).value,
              "/home/u v/.zelto-dev/zelto.config");
    EXPECT_EQ(call(a, "get_zelto_db_file_path", {{"devMode", false}}).value,
              "/home/u v/.zelto/zelto.db");
    // Without XDG_STATE_HOME the log lies below $HOME/.local/state. The command takes no devMode,
    // so there is one log path for both modes.
    EXPECT_EQ(call(a, "get_zelto_log_file_path").value,
              "/home/u v/.local/state/zelto/logs/zelto.log");
    auto missing = call(a, "get_zelto_db_file_path");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `devMode` for command `get_zelto_db_file_path`: command "
              "get_zelto_db_file_path missing required key devMode");
    // The text "false" is not converted to a boolean but refused.
    EXPECT_FALSE(call(a, "get_zelto_home_dir", {{"devMode", "false"}}).ok);
  });
  EXPECT_FALSE(fs::exists("/home/u v")) << "nothing is created";
}

TEST(CommandsApp, ConfigFilePathFromTheEnvironment) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  // Unset, empty and blank-only values lead to the default path. Otherwise the white space around
  // the value is cut off and a relative path is returned as it stands, so "  rel/my.config " gives
  // "rel/my.config".
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/home/u/.zelto/zelto.config"}, {"", "/home/u/.zelto/zelto.config"},
      {" \t\n", "/home/u/.zelto/zelto.config"},      {"  rel/my.config ", "rel/my.config"},
      {"\xff/bad", "/home/u/.zelto/zelto.config"},  // not text: as if unset
  };
  in_app([&](window::App& a) {
    for (const auto& [value, expected] : cases) {
      if (value) {
        env.set("ZELTO_CONFIG_PATH", *value);
      } else {
        env.unset("ZELTO_CONFIG_PATH");
      }
      EXPECT_EQ(call(a, "get_zelto_config_file_path", {{"devMode", false}}).value, expected)
          << value.value_or("(unset)");
    }
  });
}

TEST(CommandsApp, OverridesDefaultConfigAndStarter) {
  ScopedEnv env;
  in_app([&](window::App& a) {
    // Here, unlike for the config path, empty differs from unset: unset answers null, while an
    // empty value answers the empty string. The lone 0xC3 further down opens a two-byte UTF-8
    // sequence that is never completed, so that value counts as unset.
    env.unset("ZELTO_CONFIG_SET_OVERRIDES");
    EXPECT_EQ(call(a, "get_cli_config_set_overrides").value, Json());
    env.set("ZELTO_CONFIG_SET_OVERRIDES", "");
    EXPECT_EQ(call(a, "get_cli_config_set_overrides").value, "");
    env.set("ZELTO_CONFIG_SET_OVERRIDES", "a=1\nb=2");
    EXPECT_EQ(call(a, "get_cli_config_set_overrides").value, "a=1\nb=2");
    env.set("ZELTO_CONFIG_SET_OVERRIDES", "a=\xc3");
    EXPECT_EQ(call(a, "get_cli_config_set_overrides").value, Json());

    EXPECT_EQ(call(a, "get_default_config").value, std::string(config::default_config_text()));
    EXPECT_EQ(call(a, "zelto_starter_path").value, platform::executable_path()->string());
    // The layout depends on the machine that runs the test, so only the kind of the answer can be
    // checked: text, or null when none is known.
    auto layout = call(a, "get_keyboard_layout");
    EXPECT_TRUE(layout.ok);
    EXPECT_TRUE(layout.value.is_null() || layout.value.is_string());
  });
}

// Each byte that cannot be part of UTF-8 is replaced on its own by U+FFFD (EF BF BD), so FF FE
// becomes two of them, while the valid pair C3 A9 is kept.
TEST(CommandsApp, DisplayTextReplacesBytesThatAreNoText) {
  EXPECT_EQ(display_text("/home/\xff\xfe/x"), "/home/\xEF\xBF\xBD\xEF\xBF\xBD/x");
  EXPECT_EQ(display_text("/home/\xc3\xa9"), "/home/\xc3\xa9");
}

TEST(CommandsApp, KeyboardLayoutFromTheKeyboardFile) {
  auto file = fs::temp_directory_path() / ("zelto-keyboard-" + std::to_string(::getpid()));
  // The variant follows the layout after a colon, but only when it is not empty: "us,ru" with
  // 'dvorak,' gives "us,ru:dvorak,", the trailing comma included. Quotes of either kind, leading
  // blanks and a carriage return are dropped. A commented-out or empty layout gives nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"XKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"\"\n", "de"},
      {"XKBLAYOUT=us,ru\nXKBVARIANT='dvorak,'\n", "us,ru:dvorak,"},
      {"  XKBLAYOUT=\"fr\"\r\n", "fr"},
      {"# XKBLAYOUT=\"fr\"\nXKBMODEL=pc105\n", std::nullopt},
      {"XKBLAYOUT=\"\"\n", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the next line reads it. Opening it also empties the file of the case before.
    std::ofstream(file) << content;
    EXPECT_EQ(platform::keyboard_layout_from_file(file), expected) << content;
  }
  fs::remove(file);
  EXPECT_EQ(platform::keyboard_layout_from_file(file), std::nullopt);
}

}  // namespace
}  // namespace zelto::commands
