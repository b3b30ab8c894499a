// The shell commands against a real host: the installed shells, profiles offered to paired
// machines with the git credential variables, and shells started from the paired side; and the
// strict readers of what the front end sends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/local_host.h"
#include "platform/process.h"
#include "src/commands/commands_test_support.h"
#include "src/commands/shells.h"
#include "src/dispatcher/record_args.h"
#include "src/host_client/events.h"
#include "src/host_client/host_client_test_support.h"

namespace zelto::commands {
namespace {

using app::Json;
using testing::PairedLink;

template <class T>
std::expected<T, std::string> take(std::string_view text) {
  return app::ArgType<T>::take(Json::parse(text));
}

TEST(CommandsStrictReaders, ShellProfilesOfferedProfilesAndIntegrationFiles) {
  using Offered = std::vector<host::OfferedProfile>;
  auto offered = [](std::string profile) {
    return R"([{"name":"p","integrationVersion":"1","profile":)" + profile + "}]";
  };
  // Exact case or the object form; the old name of inject_zelto_cli; the eight-value array.
  struct Ok {
    std::string profile;
    host::ShellType type;
    std::optional<bool> inject;
  };
  for (const auto& c :
       {Ok{R"({"shell_type":"ZSH"})", host::ShellType::ZSH, {}},
        Ok{R"({"shell_type":{"Bash":null},"inject_path":true})", host::ShellType::Bash, true},
        Ok{R"({"shell_type":"PowerShell","inject_zelto_cli":false,"x":1})",
           host::ShellType::PowerShell, false},
        Ok{R"(["Bash","/bin/bash",["-l"],{"A":"1"},"/tmp",true,true,null])", host::ShellType::Bash,
           true}}) {
    auto read = take<Offered>(offered(c.profile));
    ASSERT_TRUE(read) << c.profile << ": " << read.error();
    EXPECT_EQ((*read)[0].profile.shell_type, c.type) << c.profile;
    EXPECT_EQ((*read)[0].profile.inject_zelto_cli, c.inject) << c.profile;
  }
  auto array_form = take<Offered>(R"([["p",{"shell_type":"Bash","env":{"A":"1"}},"2"]])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ((*array_form)[0].integration_version, "2");
  EXPECT_EQ((*array_form)[0].profile.env, (std::map<std::string, std::string>{{"A", "1"}}));

  struct Bad {
    std::string text;
    std::string error;
  };
  for (const auto& c : {
           Bad{offered(R"({"shell_type":"powershell"})"),
               "unknown variant `powershell`, expected one of `PowerShell`, `ZSH`, `Bash`"},
           Bad{offered(R"({"path":"/bin/bash"})"), "missing field `shell_type`"},
           Bad{offered(R"({"shell_type":"Bash","inject_path":true,"inject_zelto_cli":true})"),
               "duplicate field `inject_zelto_cli`"},
           Bad{offered(R"({"shell_type":{"Bash":null,"ZSH":null}})"), "map with a single key"},
           Bad{offered(R"(["Bash",null,null,null,null,null,null])"), "invalid length 7"},
           Bad{R"([["p",{"shell_type":"Bash"}]])", "invalid length 2"},
           Bad{R"([{"name":"p","profile":{"shell_type":"Bash"}}])",
               "missing field `integrationVersion`"},
       }) {
    auto read = take<Offered>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << ": " << read.error();
  }

  using Files = std::vector<host::IntegrationFile>;
  auto files = take<Files>(R"([{"relativePath":"a/b.sh","content":"x"}])");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ((*files)[0].relative_path, "a/b.sh");
  auto missing = take<Files>(R"([{"relativePath":"a"}])");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `content`"), std::string::npos);
}

// A profile's variables as the shell's /proc environ shows them.
std::map<std::string, std::string> environ_of(std::uint32_t pid) {
  std::map<std::string, std::string> vars;
  auto text = host::testing::read_proc_file("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    auto entry = text.substr(start, end - start);
    if (auto eq = entry.find('='); eq != std::string::npos)
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return vars;
}

class ShellsRealHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = host::testing::start_host();
    windows_ = std::make_shared<hosts::testing::RecordingWindows>();
    hosts::HostStateConfig config;
    config.windows = windows_;
    config.endpoint_file =
        [endpoint = host_.endpoint()]() -> std::expected<std::filesystem::path, std::string> {
      return endpoint;
    };
    config.event_relay = hosts::make_event_relay({});
    state_ = HostState::create(std::move(config));
  }
  void TearDown() override {
    paired_.reset();
    state_->close_all_host_connections();
    std::error_code ec;
    std::filesystem::remove_all(host_.dir, ec);
  }

  host::testing::StartedHost host_;
  std::shared_ptr<hosts::testing::RecordingWindows> windows_;
  std::shared_ptr<HostState> state_;
  std::unique_ptr<PairedLink> paired_;
};

TEST_F(ShellsRealHost, ListsTheInstalledBash) {
  auto shells = list_shells(*state_);
  ASSERT_TRUE(shells) << shells.error().message();
  bool bash = false;
  for (const auto& s : *shells) bash = bash || s.shell_type == host::ShellType::Bash;
  EXPECT_TRUE(bash);
}

TEST_F(ShellsRealHost, OfferedProfilesCarryTheGitCredentialIncludeIntoShellsStartedByThePeer) {
  auto profile = [](std::string name, std::optional<std::map<std::string, std::string>> env) {
    host::OfferedProfile p{std::move(name), host::testing::plain_bash({"--norc", "--noprofile"}),
                           "1"};
    p.profile.env = std::move(env);
    return p;
  };
  ASSERT_TRUE(offer_profiles(
      *state_,
      {profile("two", std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "2"},
                                                         {"GIT_CONFIG_KEY_0", "a.b"},
                                                         {"GIT_CONFIG_VALUE_0", "c"}}),
       profile("odd", std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "x"},
                                                         {"GIT_CONFIG_KEY_0", "mine"}}),
       profile("bare", std::nullopt)},
      "bare"));

  // What the host was handed: the bare profile holds exactly the four variables.
  auto data_dir = host::local_endpoint_file()->parent_path();
  const std::string gitconfig = (data_dir / "git-credentials.gitconfig").string();
  const std::string executable = platform::executable_path()->string();
  {
    std::lock_guard lock(host_.host.shared->offered.mutex);
    const auto& stored = host_.host.shared->offered.offer->profiles;
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].profile.env,
              (std::map<std::string, std::string>{{"GIT_CONFIG_COUNT", "1"},
                                                  {"GIT_CONFIG_KEY_0", "include.path"},
                                                  {"GIT_CONFIG_VALUE_0", gitconfig},
                                                  {"ZELTO_GIT_CREDENTIAL", executable}}));
  }

  paired_ = std::make_unique<PairedLink>(state_, host_.host.shared, "m1");
  struct Case {
    std::optional<std::string> profile;
    std::map<std::string, std::string> expected;
  };
  for (const auto& c : {
           Case{"two",
                {{"GIT_CONFIG_COUNT", "3"},
                 {"GIT_CONFIG_KEY_0", "a.b"},
                 {"GIT_CONFIG_VALUE_0", "c"},
                 {"GIT_CONFIG_KEY_2", "include.path"},
                 {"GIT_CONFIG_VALUE_2", gitconfig}}},
           Case{"odd", {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "include.path"}}},
           Case{std::nullopt,  // the default
                {{"GIT_CONFIG_COUNT", "1"}, {"ZELTO_GIT_CREDENTIAL", executable}}},
       }) {
    auto id = start_shell(*state_, "m1", c.profile, std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    auto tree = paired_->connection->request_and_wait(host::req::ProcessTree{*id});
    ASSERT_TRUE(tree) << tree.error().message();
    auto pid = std::get<host::resp::ProcessTree>(*tree).snapshot.root_process_id;
    auto vars = environ_of(pid);
    for (const auto& [name, value] : c.expected)
      EXPECT_EQ(vars[name], value) << c.profile.value_or("default") << " " << name;
    (void)paired_->connection->request_and_wait(host::req::PtyKill{*id});
  }
}

TEST_F(ShellsRealHost, StartingAShellNeedsTheMachinesLiveConnectionAndAnOfferedName) {
  auto not_connected = start_shell(*state_, "m1", std::nullopt, std::nullopt);
  ASSERT_FALSE(not_connected);
  EXPECT_EQ(not_connected.error().code_name(), "notConnected");
  EXPECT_EQ(not_connected.error().message(), "Not connected to that machine");

  paired_ = std::make_unique<PairedLink>(state_, host_.host.shared, "m1");
  auto off = start_shell(*state_, "m1", std::nullopt, std::nullopt);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().code_name(), "newShellsOff");
  ASSERT_TRUE(offer_profiles(*state_, {{"b", host::testing::plain_bash(), "1"}}, std::nullopt));
  auto unknown = start_shell(*state_, "m1", "nope", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code_name(), "invalidRequest");
  // An empty offer withdraws them all.
  ASSERT_TRUE(offer_profiles(*state_, {}, std::nullopt));
  auto withdrawn = start_shell(*state_, "m1", "b", std::nullopt);
  ASSERT_FALSE(withdrawn);
  EXPECT_EQ(withdrawn.error().code_name(), "newShellsOff");
}

TEST_F(ShellsRealHost, TheIntegrationFilesLandInTheHostsDataFolder) {
  ASSERT_TRUE(install_shell_integration(*state_, "7", {{"bash/init.sh", "echo hi\n"}}));
  bool found = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host_.dir))
    found = found || (entry.path().filename() == "init.sh" &&
                      host::testing::read_proc_file(entry.path()) == "echo hi\n");
  EXPECT_TRUE(found);
  auto refused = install_shell_integration(*state_, "7", {{"../escape.sh", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code_name(), "invalidRequest") << refused.error().message();
}

}  // namespace
}  // namespace zelto::commands
