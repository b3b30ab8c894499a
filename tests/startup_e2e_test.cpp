// The real executable started as `zelto run` with a home folder of its own and the browser window
// backend: what setup leaves on disk, the exit on SIGTERM, and commands called over the bridge as a
// page calls them.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/random.h"
#include "tests/e2e_support.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace net = boost::asio;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using zelto::e2e::BridgeClient;
using zelto::e2e::slurp;
using zelto::url::percent_decode;
using namespace std::chrono_literals;

const fs::path kZelto = fs::path(ZELTO_BINARY_DIR) / "zelto";
const fs::path kProbe = fs::path(ZELTO_BINARY_DIR) / "hostprobe";

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One GET of `target` from the bridge's port, as a program other than the page would send it: with
// the Host and Sec-Fetch-Site a page of ours has. Gives the status and the body.
std::pair<int, std::string> http_get(std::uint16_t port, const std::string& target) {
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  net::ip::tcp::resolver resolver(ioc);
  net::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set("Sec-Fetch-Site", "same-origin");
  beast::http::write(socket, req);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(socket, buffer, res);
  return {static_cast<int>(res.result_int()), res.body()};
}

class StartupEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() / ("zelto-startup-" + zelto::random::uuid_v4_simple());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    if (app) {
      (void)app->child.kill();
      (void)app->child.wait();
    }
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  fs::path data() const { return home / ".zelto"; }
  fs::path logs() const { return home / ".local" / "state" / "zelto" / "logs"; }

  // Starts `zelto run --background` and waits until its window "main" is built.
  void start(std::map<std::string, std::string> extra = {}) {
    fs::remove(home / "urls");
    zelto::platform::Command command;
    command.program = kZelto.string();
    command.args = {"run", "--background"};
    command.env = {{"HOME", home.string()},
                   {"PATH", "/usr/bin:/bin"},
                   {"ZELTO_WINDOW_BACKEND", "browser"},
                   {"ZELTO_BROWSER_URLS", (home / "urls").string()},
                   // One instance per user: each test's instance is alone in its runtime folder.
                   {"XDG_RUNTIME_DIR", (home / "run").string()}};
    for (auto& [k, v] : extra) command.env[k] = v;
    auto started = zelto::platform::spawn_piped(command, zelto::platform::StdinMode::null_device);
    ASSERT_TRUE(started) << started.error().text();
    app.emplace(std::move(*started));
    for (int i = 0; i < 1000 && slurp(home / "urls").find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::istringstream line(slurp(home / "urls"));
    std::string label, url;
    line >> label >> url;
    ASSERT_EQ(label, "main");
    port = static_cast<std::uint16_t>(std::stoi(url.substr(url.find(':', 5) + 1)));
    auto handoff = Json::parse(percent_decode(url.substr(url.find("zelto-bridge=") + 13)));
    secret = handoff["secret"];
    asset_key = handoff.value("assetKey", "");
  }

  // Sends the signal (SIGTERM or SIGINT) and gives the exit code.
  int terminate(int signal_number = SIGTERM) {
    EXPECT_TRUE(app->child.killer().signal(signal_number));
    auto code = app->child.wait();
    app.reset();
    return code.value_or(-1);
  }

  static bool alive(std::uint32_t pid) {
    auto stat = zelto::platform::read_process_stat(pid);
    return stat && !stat->gone();
  }

  // Starts one shell through the host for each script, as a window would, with a client that
  // stays connected (a client that leaves ends its window's shells itself). Gives the shells' ids.
  std::vector<std::uint32_t> spawn_shells(const std::vector<std::string>& scripts) {
    const fs::path request = home / "spawn.jsonl";
    {
      std::ofstream out(request);
      for (std::size_t i = 0; i < scripts.size(); ++i) {
        Json spawn = {{"type", "ptySpawn"},
                      {"window", "main"},
                      {"stream", i + 1},
                      {"options",
                       {{"terminal_id", fmt::format("t{}", i + 1)},
                        {"size", {{"cols", 80}, {"rows", 24}}},
                        {"integration_version", "1"},
                        {"profile",
                         {{"shell_type", "Bash"},
                          {"path", "/bin/sh"},
                          {"args", {"-c", scripts[i]}},
                          {"enable_shell_integration", false}}}}}};
        out << spawn.dump() << "\n";
      }
    }
    const fs::path spawned = home / "spawned.jsonl";
    // The probe waits for events until the host hangs up.
    const std::string cmd = "'" + kProbe.string() + "' send --endpoint '" +
                            (data() / "host.json").string() +
                            "' --wait-events 100000 --timeout 60 < '" + request.string() + "' > '" +
                            spawned.string() + "' 2>/dev/null &";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::uint32_t> shells;
    for (int i = 0; i < 1000 && shells.size() < scripts.size(); ++i) {
      shells.clear();
      std::istringstream lines(slurp(spawned));
      for (std::string line; std::getline(lines, line);) {
        auto message = Json::parse(line, nullptr, false);
        if (message.is_object() && message.contains("reply"))
          shells.push_back(message["reply"]["Ok"]["shell_process_id"].get<std::uint32_t>());
      }
      if (shells.size() < scripts.size()) std::this_thread::sleep_for(10ms);
    }
    return shells;
  }

  // The application's session watchdog: its child that runs this executable.
  std::optional<std::uint32_t> watchdog_of_app() const {
    for (int i = 0; i < 500; ++i) {
      for (auto pid : zelto::platform::list_process_ids()) {
        auto stat = zelto::platform::read_process_stat(pid);
        if (stat && stat->parent_pid == app->child.pid() && stat->name == "zelto" &&
            slurp(fs::path("/proc") / std::to_string(pid) / "cmdline").find("__session-watchdog") !=
                std::string::npos) {
          return pid;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  fs::path home;
  std::optional<zelto::platform::PipedProcess> app;
  std::uint16_t port = 0;
  std::string secret;
  std::string asset_key;
};

TEST_F(StartupEndToEnd, BackgroundStartWritesTheEndpointAndStarterAndSigtermRemovesIt) {
  start();
  const fs::path endpoint = data() / "host.json";
  ASSERT_TRUE(fs::exists(endpoint));
  EXPECT_EQ(mode_of(endpoint), 0600u);
  auto record = Json::parse(slurp(endpoint));
  EXPECT_GT(record["port"].get<int>(), 0);
  EXPECT_EQ(record["token"].get<std::string>().size(), 32u);
  EXPECT_EQ(mode_of(data() / "bin" / "zelto"), 0755u);
  EXPECT_THAT(slurp(data() / "bin" / "zelto"), HasSubstr(fs::canonical(kZelto).string()));
  // Nothing on the console: the records go to the log file.
  EXPECT_EQ(terminate(), 0);
  EXPECT_FALSE(fs::exists(endpoint));
  EXPECT_THAT(slurp(logs() / "zelto.log"), HasSubstr("exiting with code 0"));
  EXPECT_FALSE(fs::exists(logs() / "shell-bootstrap")) << "info level keeps no start-up logs";
}

TEST_F(StartupEndToEnd, CommandsOverTheBridge) {
  start();
  BridgeClient page(port, secret);
  struct Case {
    std::string command;
    Json args;
    Json reply;
  };
  const std::vector<Case> cases = {
      {"nope", {}, {{"ok", false}, {"error", "Command nope not found"}}},
      {"Get_default_config",
       {},
       {{"ok", false}, {"error", "Command Get_default_config not found"}}},
      {"get_zelto_home_dir",
       {},
       {{"ok", false},
        {"error",
         "invalid args `devMode` for command `get_zelto_home_dir`: command get_zelto_home_dir "
         "missing required key devMode"}}},
      {"get_zelto_home_dir",
       {{"devMode", true}},
       {{"ok", true}, {"value", (home / ".zelto-dev").string()}}},
      {"get_zelto_log_file_path", {}, {{"ok", true}, {"value", (logs() / "zelto.log").string()}}},
      {"get_cli_config_set_overrides", {}, {{"ok", true}, {"value", nullptr}}},
      {"db_open",
       {{"devMode", false}, {"migrations", Json::array()}},
       {{"ok", true},
        {"value",
         {{"path", (data() / "zelto-v2.db").string()},
          {"recovery", nullptr},
          {"appliedMigrations", Json::array()},
          {"legacyErrors", Json::array()}}}}},
      {"db_execute",
       {{"statement", {{"sql", "CREATE TABLE t (x INTEGER)"}, {"params", Json::array()}}}},
       {{"ok", true}}},
  };
  for (const auto& c : cases) {
    auto reply = page.call(c.command, c.args);
    reply.erase("t");
    reply.erase("id");
    if (c.command == "db_execute") {
      EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
      continue;
    }
    EXPECT_EQ(reply, c.reply) << c.command;
  }
  // Log records reach the page as events.
  bool opened_logged = false;
  for (const auto& e : page.events) {
    if (e["event"] == "log://log" &&
        e["payload"]["message"].get<std::string>().find("[db] opened") != std::string::npos) {
      opened_logged = true;
      EXPECT_EQ(e["payload"]["level"], 3);
    }
  }
  EXPECT_TRUE(opened_logged);
  EXPECT_EQ(terminate(), 0);
  // The database was checkpointed and closed at the exit.
  EXPECT_THAT(slurp(logs() / "zelto.log"), HasSubstr("[db] closed"));
  EXPECT_FALSE(fs::exists(data() / "zelto-v2.db-wal") &&
               fs::file_size(data() / "zelto-v2.db-wal") > 0);
}

TEST_F(StartupEndToEnd, TheLocalFileRouteOpensOnlyWithThePagesKey) {
  start({{"ZELTO_LOG_LEVEL", "trace"}});
  // A picture of the user's, and the file another program would be after: the host's token, which
  // the route never serves, not even with the key.
  const fs::path file = home / "picture.png";
  std::ofstream(file) << "not really a picture";
  ASSERT_TRUE(fs::exists(data() / "host.json"));
  auto encode = [](const fs::path& p) {
    std::string out;
    for (unsigned char c : p.string()) out += fmt::format("%{:02X}", c);
    return out;
  };
  const std::string encoded = encode(file);
  ASSERT_EQ(asset_key.size(), 64u);
  std::string other = asset_key;
  other[10] = other[10] == '0' ? '1' : '0';
  struct Case {
    std::string what, target;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key", "/__asset/" + encoded, 403},
      {"an empty key", "/__asset//" + encoded, 403},
      {"another key", "/__asset/" + other + "/" + encoded, 403},
      {"a prefix of the key", "/__asset/" + asset_key.substr(0, 32) + "/" + encoded, 403},
      {"the key", "/__asset/" + asset_key + "/" + encoded, 200},
      {"the key, a missing file", "/__asset/" + asset_key + "/%2Fno%2Fsuch%2Ffile", 404},
      {"the key, the endpoint file", "/__asset/" + asset_key + "/" + encode(data() / "host.json"),
       404},
  };
  for (const auto& c : cases) {
    auto [status, body] = http_get(port, c.target);
    EXPECT_EQ(status, c.status) << c.what;
    if (status == 200) {
      EXPECT_EQ(body, slurp(file)) << c.what;
    } else {
      EXPECT_THAT(body, ::testing::Not(HasSubstr("token"))) << c.what;
    }
  }
  EXPECT_EQ(terminate(), 0);
  // Not even the most verbose log holds the key.
  EXPECT_THAT(slurp(logs() / "zelto.log"), HasSubstr("exiting with code 0"));
  EXPECT_THAT(slurp(logs() / "zelto.log"), ::testing::Not(HasSubstr(asset_key)));
}

TEST_F(StartupEndToEnd, HistoryAndLogsAreTheOwnersAlone) {
  // With the usual umask, what this build creates is still for the owner only.
  const mode_t umask_before = ::umask(022);
  auto open_database = [&] {
    BridgeClient page(port, secret);
    EXPECT_TRUE(page.call("db_open", {{"devMode", false}, {"migrations", Json::array()}})["ok"]);
    auto created = page.call(
        "db_execute",
        {{"statement", {{"sql", "CREATE TABLE IF NOT EXISTS t (x)"}, {"params", Json::array()}}}});
    EXPECT_TRUE(created["ok"]) << created.dump();
  };
  const fs::path db = data() / "zelto-v2.db";
  const std::vector<fs::path> private_files = {db, db.string() + "-wal", db.string() + "-shm",
                                               logs() / "zelto.log"};
  start({{"ZELTO_LOG_LEVEL", "debug"}});
  open_database();
  EXPECT_EQ(mode_of(data()), 0700u);
  for (const auto& folder : {logs(), logs() / "shell-bootstrap", logs().parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const auto& file : private_files) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(terminate(), 0);

  // What an earlier build left readable: the data folder's mode is the user's and stays, the
  // files and the log folder become the owner's again.
  fs::permissions(data(), fs::perms(0755));
  fs::permissions(logs(), fs::perms(0755));
  // An empty write-ahead log as a crash may leave it, and no shared-memory file.
  std::ofstream(db.string() + "-wal", std::ios::trunc).close();
  fs::remove(db.string() + "-shm");
  for (const auto& file : {db, fs::path(db.string() + "-wal"), logs() / "zelto.log"}) {
    fs::permissions(file, fs::perms(0644));
  }
  start();
  open_database();
  EXPECT_EQ(mode_of(data()), 0755u);
  EXPECT_EQ(mode_of(logs()), 0700u);
  for (const auto& file : private_files) EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_EQ(terminate(), 0);
  ::umask(umask_before);
}

TEST_F(StartupEndToEnd, AnotherInstancesEndpointFileIsLeftInPlace) {
  start();
  const std::string theirs = R"({"port":1,"token":"0123456789abcdef0123456789abcdef"})";
  std::ofstream(data() / "host.json", std::ios::trunc) << theirs;
  EXPECT_EQ(terminate(SIGINT), 0);  // an interrupt runs the same exit
  EXPECT_EQ(slurp(data() / "host.json"), theirs);
}

TEST_F(StartupEndToEnd, DebugLevelKeepsStartUpLogsAndPrunesOldOnesAtTheNextStart) {
  start({{"ZELTO_LOG_LEVEL", "DeBuG"}});
  const fs::path folder = logs() / "shell-bootstrap";
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(terminate(), 0);
  std::ofstream(folder / "old.log") << "x";
  std::ofstream(folder / "recent.log") << "x";
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(folder / "old.log", now - 24h * 7 - 10s);
  fs::last_write_time(folder / "recent.log", now - 24h * 6);
  start({{"ZELTO_LOG_LEVEL", "debug"}});
  for (int i = 0; i < 200 && fs::exists(folder / "old.log"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(folder / "old.log"));
  EXPECT_TRUE(fs::exists(folder / "recent.log"));
  EXPECT_EQ(terminate(), 0);
}

TEST_F(StartupEndToEnd, TheExitEndsTheShellsOfThisMachinesHost) {
  start();
  // The shell ignores the hang-up the closing terminal would send, so only the exit's ending of
  // the sessions stops it.
  auto shells = spawn_shells({"trap '' HUP; exec sleep 300"});
  ASSERT_EQ(shells.size(), 1u);
  const auto watchdog = watchdog_of_app();
  ASSERT_TRUE(watchdog);
  ASSERT_TRUE(alive(shells[0]));
  EXPECT_EQ(terminate(), 0);
  for (int i = 0; i < 200 && alive(shells[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(shells[0]));
  if (alive(shells[0])) ::kill(static_cast<pid_t>(shells[0]), SIGKILL);
  // Told of the orderly exit, the watchdog ends too.
  for (int i = 0; i < 1000 && alive(*watchdog); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(*watchdog));
}

TEST_F(StartupEndToEnd, AKilledApplicationLeavesNoProcessOfItsShells) {
  start();
  // Two shells, each with a background job; shell and job ignore the hang-up and the termination
  // request, so nothing but a kill ends them once their terminal is gone.
  auto shells = spawn_shells({"trap '' HUP TERM; sleep 300 & exec sleep 301",
                              "trap '' HUP TERM; sleep 302 & exec sleep 303"});
  ASSERT_EQ(shells.size(), 2u);
  for (auto shell : shells) {
    for (int i = 0; i < 500 && zelto::platform::session_members(shell).size() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(zelto::platform::session_members(shell).size(), 2u) << shell;
  }
  const auto watchdog = watchdog_of_app();
  ASSERT_TRUE(watchdog);
  ASSERT_TRUE(app->child.kill());
  (void)app->child.wait();
  app.reset();
  auto left = [&] {
    std::size_t n = 0;
    for (auto shell : shells) n += zelto::platform::session_members(shell).size();
    return n;
  };
  for (int i = 0; i < 2000 && (left() > 0 || alive(*watchdog)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(left(), 0u);
  EXPECT_FALSE(alive(*watchdog));
  for (auto shell : shells) zelto::platform::kill_session(shell);
}

TEST_F(StartupEndToEnd, WithoutAHostTheWindowStillOpens) {
  // A file where the data folder should be: the endpoint file cannot be written.
  std::ofstream(data()) << "in the way";
  start();
  BridgeClient page(port, secret);
  EXPECT_EQ(page.call("get_zelto_home_dir", {{"devMode", false}})["value"], data().string());
  EXPECT_EQ(terminate(), 0);
  EXPECT_THAT(slurp(logs() / "zelto.log"), HasSubstr("this machine's host could not be opened: "));
}

}  // namespace
